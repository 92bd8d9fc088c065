#include "sheet_draw.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bytes.h"
#include "cells.h"
#include "listing_read.h"

namespace kivex {
namespace {

// The listing is read in pieces of this size: few enough calls that their
// cost vanishes, small enough to stay in cache while it is parsed.
constexpr std::size_t listingPieceBytes = std::size_t{1} << 20;
// The PNG standard's limit on either side.
constexpr std::int64_t largestSide = std::numeric_limits<std::int32_t>::max();

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Failure spoolListingFrom(int fd, SpriteSpool& spool) {
  Failure failure;
  if (!startSpool(spool, failure)) return failure;
  OwnedBytes piece(static_cast<std::uint8_t*>(std::malloc(listingPieceBytes)));
  if (!piece)
    return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(listingPieceBytes)};
  ListingReader reader;
  startListingRead(reader, spoolSink(spool));
  for (;;) {
    const ssize_t got = ::read(fd, piece.get(), listingPieceBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {.code = FailureCode::System, .osError = errno};
    if (got == 0) break;
    if (!readListingBytes(reader, reinterpret_cast<const char*>(piece.get()), static_cast<std::size_t>(got)))
      return reader.failure;
  }
  if (!endListingRead(reader)) return reader.failure;
  if (!finishSpool(spool, failure)) return failure;
  return {};
}

Failure spoolListing(const std::string& path, SpriteSpool& spool) {
  if (path == "-") return spoolListingFrom(STDIN_FILENO, spool);
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return {.code = FailureCode::System, .osError = errno};
  return spoolListingFrom(file.fd, spool);
}

Failure planSheet(std::int64_t sprites, const DrawOptions& options, SheetPlan& plan) {
  if (sprites <= 0) return {.code = FailureCode::ListingEmpty};
  const std::int64_t perBlock = std::int64_t{options.block.across} * options.block.down;
  const std::int64_t blocks = (sprites + perBlock - 1) / perBlock;
  const std::int64_t across = std::min<std::int64_t>(std::max(options.columns, 1), blocks);
  const std::int64_t down = (blocks + across - 1) / across;
  const std::int64_t width = across * options.block.across * cellSide;
  const std::int64_t height = down * options.block.down * cellSide;
  if (width > largestSide || height > largestSide)
    return {.code = FailureCode::ImageTooLarge, .value = width, .expected = height};
  plan.grid = {.block = options.block,
               .blocksAcross = static_cast<std::int32_t>(across),
               .blocksDown = static_cast<std::int32_t>(down)};
  plan.sprites = sprites;
  plan.width = static_cast<std::int32_t>(width);
  plan.height = static_cast<std::int32_t>(height);
  return {};
}

Failure drawSheet(const SpriteSpool& spool, const SheetPlan& plan, const DrawOptions& options,
                  IndexedPngWriter& writer) {
  Failure failure;
  SpoolReader reader;
  if (!startSpoolRead(reader, spool, failure)) return failure;
  // Two pixels a byte; a cell line is four bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(plan.width) / 2;
  const std::int32_t bandRows = plan.grid.block.down * cellSide;
  const std::size_t bandBytes = rowBytes * static_cast<std::size_t>(bandRows);
  OwnedBytes band(static_cast<std::uint8_t*>(std::malloc(bandBytes)));
  if (!band) return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(bandBytes)};
  const std::uint8_t fill = fillEntry(options);
  const std::int64_t bandSprites =
      std::int64_t{plan.grid.blocksAcross} * plan.grid.block.across * plan.grid.block.down;
  for (std::int32_t b = 0; b < plan.grid.blocksDown; ++b) {
    const std::int64_t first = b * bandSprites;
    const std::int64_t last = std::min(first + bandSprites, plan.sprites);
    // Only the last band has places past the last sprite.
    if (last - first < bandSprites) std::memset(band.get(), fill << 4 | fill, bandBytes);
    const std::int32_t topRow = b * plan.grid.block.down;
    for (std::int64_t n = first; n < last; ++n) {
      const std::uint8_t* sprite = spooledSprite(reader, n, failure);
      if (sprite == nullptr) return failure;
      const CellPlace place = cellPlace(plan.grid, n);
      std::uint8_t* at = band.get() + static_cast<std::size_t>(place.row - topRow) * cellSide * rowBytes +
                         static_cast<std::size_t>(place.column) * 4;
      for (std::size_t line = 0; line < cellSide; ++line)
        std::memcpy(at + line * rowBytes, sprite + 4 * line, 4);
    }
    if (Failure added = addIndexedRows(writer, band.get(), static_cast<std::int64_t>(rowBytes), bandRows))
      return added;
  }
  return {};
}

}  // namespace kivex
