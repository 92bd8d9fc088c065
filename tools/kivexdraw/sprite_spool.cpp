/*
 * Collects fixed-size sprites in a memory buffer, spills it to a temporary file when another
 * sprite finds it full, and hands the sprites back by number. The order is startSpool, spoolSprite
 * for each sprite (directly or through spoolSink), finishSpool, then startSpoolRead and
 * spooledSprite. Whether `file` holds a descriptor is the switch they share: without one the
 * spool's buffer is the whole store, with one the file is.
 */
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

Failure spoolFailed(const SpriteSpool& spool, int error) {
  return {.code = FailureCode::ListingSpoolFailed, .osError = error, .name = spool.folder};
}

// An unnamed file that goes away with its descriptor; where the file system
// has no unnamed files, a named one removed at once.
Failure openSpoolFile(SpriteSpool& spool) {
  spool.folder = temporaryFolder();
  // O_TMPFILE takes the folder itself, not a file name; whatever the reason this open fails, the
  // named file below is tried.
  spool.file.reset(::open(spool.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (spool.file.fd >= 0) return {};
  std::string name = spool.folder + "/kivexdraw-XXXXXX";
  spool.file.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (spool.file.fd < 0) return spoolFailed(spool, errno);
  ::unlink(name.c_str());
  return {};
}

Failure writeBuffer(SpriteSpool& spool) {
  if (spool.file.fd < 0)
    if (Failure opened = openSpoolFile(spool)) return opened;
  const std::uint8_t* bytes = spool.buffer.get();
  std::size_t left = spool.used;
  while (left > 0) {
    const ssize_t written = ::write(spool.file.fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as a full disk, since retrying it could loop for
    // ever.
    if (written <= 0) return spoolFailed(spool, written < 0 ? errno : ENOSPC);
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  spool.used = 0;
  return {};
}

Failure takeSprite(void* context, const std::uint8_t* sprite) {
  return spoolSprite(*static_cast<SpriteSpool*>(context), sprite);
}

}  // namespace

Failure startSpool(SpriteSpool& spool, std::size_t bufferBytes) {
  // Rounded down to whole sprites but at least one, so that `used` meets `bufferBytes` exactly: at
  // 100 bytes a sprite, 250 would give 200 and 40 would give 100.
  spool.bufferBytes = std::max(bufferBytes / spriteBytes, std::size_t{1}) * spriteBytes;
  spool.buffer.reset(static_cast<std::uint8_t*>(std::malloc(spool.bufferBytes)));
  if (!spool.buffer)
    return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(spool.bufferBytes)};
  return {};
}

Failure spoolSprite(SpriteSpool& spool, const std::uint8_t* sprite) {
  // Emptied only when one more sprite arrives, so a listing that just fills the buffer needs no
  // file.
  if (spool.used == spool.bufferBytes)
    if (Failure written = writeBuffer(spool)) return written;
  std::memcpy(spool.buffer.get() + spool.used, sprite, spriteBytes);
  spool.used += spriteBytes;
  ++spool.sprites;
  return {};
}

SpriteSink spoolSink(SpriteSpool& spool) { return {.take = takeSprite, .context = &spool}; }

Failure finishSpool(SpriteSpool& spool) {
  if (spool.file.fd < 0 || spool.used == 0) return {};
  return writeBuffer(spool);
}

Failure startSpoolRead(SpoolReader& reader, const SpriteSpool& spool) {
  reader.spool = &spool;
  reader.first = 0;
  reader.held = 0;
  // Without a file every sprite is still in the spool's own buffer.
  if (spool.file.fd < 0) return {};
  reader.buffer.reset(static_cast<std::uint8_t*>(std::malloc(spool.bufferBytes)));
  if (!reader.buffer)
    return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(spool.bufferBytes)};
  return {};
}

// `n` must be below the spool's count. With a file, `sprite` points into the reader's buffer and
// holds only until a call that refills it.
Failure spooledSprite(SpoolReader& reader, std::int64_t n, const std::uint8_t*& sprite) {
  const SpriteSpool& spool = *reader.spool;
  if (spool.file.fd < 0) {
    sprite = spool.buffer.get() + static_cast<std::size_t>(n) * spriteBytes;
    return {};
  }
  if (n < reader.first || n >= reader.first + reader.held) {
    const auto perBuffer = static_cast<std::int64_t>(spool.bufferBytes / spriteBytes);
    reader.first = n;
    // The last read is cut to what is left: of 1000 sprites at 256 a buffer, the one from 768
    // holds 232.
    reader.held = std::min(perBuffer, spool.sprites - n);
    const auto size = static_cast<std::size_t>(reader.held) * spriteBytes;
    const auto offset = static_cast<off_t>(n) * static_cast<off_t>(spriteBytes);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got =
          ::pread(spool.file.fd, reader.buffer.get() + done, size - done, offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // The buffer may be partly overwritten, so it is marked empty lest a later call serve its
        // bytes as sprites.
        reader.held = 0;
        return spoolFailed(spool, got < 0 ? errno : EIO);
      }
      done += static_cast<std::size_t>(got);
    }
  }
  sprite = reader.buffer.get() + static_cast<std::size_t>(n - reader.first) * spriteBytes;
  return {};
}

}  // namespace kivex
