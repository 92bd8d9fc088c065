#pragma once

// The sprites of a listing, kept in order until the sheet they are drawn
// into can start: its size, and so the PNG's header, follows from their
// count, known only once the listing has been read to its end. A few are
// kept in memory; past that, all of them go to an unnamed temporary file, so
// the memory taken does not grow with the listing, whether it is a file or a
// pipe.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes.h"
#include "failure.h"
#include "listing_read.h"

namespace kivex {

// The sprites held in memory before the first goes to the file, and the
// size of each write to it and read from it.
inline constexpr std::size_t spoolBufferBytes = std::size_t{256} * 1024;

struct SpriteSpool {
  OwnedBytes buffer;
  std::size_t bufferBytes = spoolBufferBytes;
  std::size_t used = 0;      // bytes waiting in the buffer
  OwnedDescriptor file;      // the temporary file, once the buffer has filled
  std::string folder;        // where it is, for messages
  std::int64_t sprites = 0;  // every sprite added so far
};

// Readies `spool`, its buffer `bufferBytes` (a multiple of spriteBytes) for
// a test to reach the file with few sprites. Fails with OutOfMemory.
[[nodiscard]] Failure startSpool(SpriteSpool& spool, std::size_t bufferBytes = spoolBufferBytes);

// Adds one sprite. Fails with ListingSpoolFailed when the temporary file
// cannot be made or written: in $TMPDIR, or /tmp.
[[nodiscard]] Failure spoolSprite(SpriteSpool& spool, const std::uint8_t* sprite);

// The reader's sink that spools each sprite, for a SpriteSpool.
SpriteSink spoolSink(SpriteSpool& spool);

// Once the last sprite is added: the rest of the buffer into the file, if
// there is one. Fails as spoolSprite does.
[[nodiscard]] Failure finishSpool(SpriteSpool& spool);

// The spooled sprites read back in order, a buffer at a time.
struct SpoolReader {
  const SpriteSpool* spool = nullptr;
  OwnedBytes buffer;
  std::int64_t first = 0;  // the first sprite in the buffer
  std::int64_t held = 0;   // sprites in the buffer
};

// Readies `reader` for a finished spool. Fails with OutOfMemory.
[[nodiscard]] Failure startSpoolRead(SpoolReader& reader, const SpriteSpool& spool);

// The bytes of sprite `n`, which is not before the one last asked for, in
// `sprite`; fails with ListingSpoolFailed when the file cannot be read back.
[[nodiscard]] Failure spooledSprite(SpoolReader& reader, std::int64_t n, const std::uint8_t*& sprite);

}  // namespace kivex
