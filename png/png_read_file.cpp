#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "bytes.h"
#include "png_read_internal.h"

namespace kivex {
namespace {

WholeFile systemFailure(int errorNumber) {
  WholeFile result;
  result.failure = {.code = FailureCode::System, .osError = errorNumber};
  return result;
}

}  // namespace

WholeFile readWholeFile(const std::string& path) {
  if (path.empty()) return systemFailure(ENOENT);
  OwnedFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return systemFailure(errno);
  // Opening a folder for reading succeeds on Linux and its seek positions
  // are meaningless, so it is refused here with the folder's own error.
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0) return systemFailure(errno);
  if (S_ISDIR(info.st_mode)) return systemFailure(EISDIR);
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return systemFailure(errno);
  const long end = std::ftell(file.get());
  if (end < 0) return systemFailure(errno);
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return systemFailure(errno);
  WholeFile result;
  if (end == 0) {
    result.failure.code = FailureCode::FileEmpty;
    return result;
  }
  const auto size = static_cast<std::size_t>(end);
  result.bytes.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
  if (!result.bytes) {
    result.failure.code = FailureCode::OutOfMemory;
    result.failure.value = static_cast<std::int64_t>(size);
    return result;
  }
  const std::size_t got = std::fread(result.bytes.get(), 1, size, file.get());
  if (got != size) {
    const bool readError = std::ferror(file.get()) != 0;
    if (readError) return systemFailure(errno != 0 ? errno : EIO);
    WholeFile shrank;
    shrank.failure.code = FailureCode::FileShrank;
    return shrank;
  }
  result.size = size;
  return result;
}

}  // namespace kivex
