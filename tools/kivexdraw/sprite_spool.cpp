#include "sprite_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kivex {
namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

bool spoolFailed(const SpriteSpool& spool, int error, Failure& failure) {
  return fail(failure, {.code = FailureCode::ListingSpoolFailed, .osError = error, .name = spool.folder});
}

// An unnamed file that goes away with its descriptor; where the file system
// has no unnamed files, a named one removed at once.
bool openSpoolFile(SpriteSpool& spool, Failure& failure) {
  spool.folder = temporaryFolder();
  spool.file.reset(::open(spool.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (spool.file.fd >= 0) return true;
  std::string name = spool.folder + "/kivexdraw-XXXXXX";
  spool.file.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (spool.file.fd < 0) return spoolFailed(spool, errno, failure);
  ::unlink(name.c_str());
  return true;
}

bool writeBuffer(SpriteSpool& spool, Failure& failure) {
  if (spool.file.fd < 0 && !openSpoolFile(spool, failure)) return false;
  const std::uint8_t* bytes = spool.buffer.get();
  std::size_t left = spool.used;
  while (left > 0) {
    const ssize_t written = ::write(spool.file.fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return spoolFailed(spool, written < 0 ? errno : ENOSPC, failure);
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  spool.used = 0;
  return true;
}

bool takeSprite(void* context, const std::uint8_t* sprite, Failure& failure) {
  return spoolSprite(*static_cast<SpriteSpool*>(context), sprite, failure);
}

}  // namespace

bool startSpool(SpriteSpool& spool, Failure& failure, std::size_t bufferBytes) {
  spool.bufferBytes = std::max(bufferBytes / spriteBytes, std::size_t{1}) * spriteBytes;
  spool.buffer.reset(static_cast<std::uint8_t*>(std::malloc(spool.bufferBytes)));
  if (!spool.buffer)
    return fail(failure,
                {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(spool.bufferBytes)});
  return true;
}

bool spoolSprite(SpriteSpool& spool, const std::uint8_t* sprite, Failure& failure) {
  if (spool.used == spool.bufferBytes && !writeBuffer(spool, failure)) return false;
  std::memcpy(spool.buffer.get() + spool.used, sprite, spriteBytes);
  spool.used += spriteBytes;
  ++spool.sprites;
  return true;
}

SpriteSink spoolSink(SpriteSpool& spool) { return {.take = takeSprite, .context = &spool}; }

bool finishSpool(SpriteSpool& spool, Failure& failure) {
  return spool.file.fd < 0 || spool.used == 0 || writeBuffer(spool, failure);
}

bool startSpoolRead(SpoolReader& reader, const SpriteSpool& spool, Failure& failure) {
  reader.spool = &spool;
  reader.first = 0;
  reader.held = 0;
  // Without a file every sprite is still in the spool's own buffer.
  if (spool.file.fd < 0) return true;
  reader.buffer.reset(static_cast<std::uint8_t*>(std::malloc(spool.bufferBytes)));
  if (!reader.buffer)
    return fail(failure,
                {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(spool.bufferBytes)});
  return true;
}

const std::uint8_t* spooledSprite(SpoolReader& reader, std::int64_t n, Failure& failure) {
  const SpriteSpool& spool = *reader.spool;
  if (spool.file.fd < 0) return spool.buffer.get() + static_cast<std::size_t>(n) * spriteBytes;
  if (n < reader.first || n >= reader.first + reader.held) {
    const auto perBuffer = static_cast<std::int64_t>(spool.bufferBytes / spriteBytes);
    reader.first = n;
    reader.held = std::min(perBuffer, spool.sprites - n);
    const auto size = static_cast<std::size_t>(reader.held) * spriteBytes;
    const auto offset = static_cast<off_t>(n) * static_cast<off_t>(spriteBytes);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got =
          ::pread(spool.file.fd, reader.buffer.get() + done, size - done, offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        reader.held = 0;
        spoolFailed(spool, got < 0 ? errno : EIO, failure);
        return nullptr;
      }
      done += static_cast<std::size_t>(got);
    }
  }
  return reader.buffer.get() + static_cast<std::size_t>(n - reader.first) * spriteBytes;
}

}  // namespace kivex
