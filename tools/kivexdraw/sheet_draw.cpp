#include "sheet_draw.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "bytes.h"
#include "cells.h"
#include "listing_read.h"

namespace kivex {
namespace {

// A regular file is read through a window of this size mapped in turn, so
// its bytes are parsed where the kernel holds them, without a copy, and no
// more of it is mapped at once; a pipe is read in pieces of pipePieceBytes.
constexpr std::size_t fileWindowBytes = std::size_t{2} << 20;
constexpr std::size_t pipePieceBytes = std::size_t{256} << 10;
// The PNG standard's limit on either side.
constexpr std::int64_t largestSide = std::numeric_limits<std::int32_t>::max();

// The listing writer's form, for foreseeing a count from a size.
constexpr std::string_view openingLines = "#asm\r\n \r\n";
constexpr std::string_view closingLine = "#endasm\r\n";
// Eight data lines and the blank line, and the label's "._", "_" and line end.
constexpr std::int64_t spriteFixedBytes = 8 * 34 + 3 + 2 + 1 + 2;

// Where the listing is: a regular file from `base` on, `size` bytes, or a
// stream (size -1) read once.
struct ListingSource {
  OwnedDescriptor file;
  std::int64_t base = 0;
  std::int64_t size = -1;
};

Failure openListing(const std::string& path, ListingSource& source) {
  source.file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.file.fd < 0) return {.code = FailureCode::System, .osError = errno};
  struct stat info {};
  if (::fstat(source.file.fd, &info) != 0) return {.code = FailureCode::System, .osError = errno};
  if (S_ISREG(info.st_mode)) {
    // A descriptor the path names may have been read into before; the
    // listing is what is left.
    const off_t at = ::lseek(source.file.fd, 0, SEEK_CUR);
    source.base = at > 0 ? at : 0;
    source.size = std::max<std::int64_t>(info.st_size - source.base, 0);
  }
  return {};
}

// Hands the whole listing to `reader`; fails with the reader's failure, or
// with System for a read that failed.
Failure readSource(const ListingSource& source, ListingReader& reader) {
  if (source.size >= 0) {
    const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    const std::int64_t end = source.base + source.size;
    for (std::int64_t at = source.base; at < end;) {
      const std::int64_t mapStart = at / page * page;
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(fileWindowBytes, end - mapStart));
      void* window = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, source.file.fd, mapStart);
      if (window == MAP_FAILED) return {.code = FailureCode::System, .osError = errno};
      const char* bytes = static_cast<const char*>(window) + (at - mapStart);
      Failure failure = readListingBytes(reader, bytes, length - static_cast<std::size_t>(at - mapStart));
      ::munmap(window, length);
      if (failure) return failure;
      at = mapStart + static_cast<std::int64_t>(length);
    }
  } else {
    OwnedBytes piece(static_cast<std::uint8_t*>(std::malloc(pipePieceBytes)));
    if (!piece) return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(pipePieceBytes)};
    for (;;) {
      const ssize_t got = ::read(source.file.fd, piece.get(), pipePieceBytes);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {.code = FailureCode::System, .osError = errno};
      if (got == 0) break;
      if (Failure failure = readListingBytes(reader, reinterpret_cast<const char*>(piece.get()),
                                             static_cast<std::size_t>(got)))
        return failure;
    }
  }
  return endListingRead(reader);
}

// The sheet's bands, each filled with the sprites of its row of blocks and
// handed to the writer once its last sprite is in.
struct BandDrawer {
  const SheetPlan* plan = nullptr;
  IndexedPngWriter* writer = nullptr;
  OwnedBytes band;
  std::size_t rowBytes = 0;  // two pixels a byte; a cell line is four bytes
  std::size_t bandBytes = 0;
  std::int32_t bandRows = 0;
  std::int64_t bandSprites = 0;
  std::int64_t drawn = 0;  // sprites drawn, or passed over past the plan's
  std::uint8_t fill = 0;   // two pixels of the fill entry
};

Failure startBands(BandDrawer& drawer, const SheetPlan& plan, std::uint8_t entry, IndexedPngWriter& writer) {
  drawer.plan = &plan;
  drawer.writer = &writer;
  drawer.rowBytes = static_cast<std::size_t>(plan.width) / 2;
  drawer.bandRows = plan.grid.block.down * cellSide;
  drawer.bandBytes = drawer.rowBytes * static_cast<std::size_t>(drawer.bandRows);
  drawer.bandSprites = std::int64_t{plan.grid.blocksAcross} * plan.grid.block.across * plan.grid.block.down;
  drawer.fill = static_cast<std::uint8_t>(entry << 4 | entry);
  drawer.band.reset(static_cast<std::uint8_t*>(std::malloc(drawer.bandBytes)));
  if (!drawer.band)
    return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(drawer.bandBytes)};
  return {};
}

// A band that cannot be written fails the sheet's write.
Failure emitBand(BandDrawer& drawer) {
  if (Failure added = addIndexedRows(*drawer.writer, drawer.band.get(),
                                     static_cast<std::int64_t>(drawer.rowBytes), drawer.bandRows))
    return atStage(std::move(added), FailureStage::Write);
  return {};
}

// Draws the next sprite in its place; past the plan's last one it is only counted.
Failure drawSprite(BandDrawer& drawer, const std::uint8_t* sprite) {
  const SheetPlan& plan = *drawer.plan;
  const std::int64_t n = drawer.drawn++;
  if (n >= plan.sprites) return {};
  const std::int64_t within = n % drawer.bandSprites;
  // Only the last band may have places past the last sprite.
  if (within == 0 && n + drawer.bandSprites > plan.sprites)
    std::memset(drawer.band.get(), drawer.fill, drawer.bandBytes);
  const CellPlace place = cellPlace(plan.grid, n);
  const std::int64_t bandTop = n / drawer.bandSprites * plan.grid.block.down;
  std::uint8_t* at = drawer.band.get() +
                     static_cast<std::size_t>(place.row - bandTop) * cellSide * drawer.rowBytes +
                     static_cast<std::size_t>(place.column) * 4;
  for (std::size_t line = 0; line < cellSide; ++line)
    std::memcpy(at + line * drawer.rowBytes, sprite + 4 * line, 4);
  if (within + 1 == drawer.bandSprites) return emitBand(drawer);
  return {};
}

// The last band, if the sprites ended inside it.
Failure finishBands(BandDrawer& drawer) {
  if (drawer.drawn % drawer.bandSprites == 0) return {};
  return emitBand(drawer);
}

Failure drawTaken(void* context, const std::uint8_t* sprite) {
  return drawSprite(*static_cast<BandDrawer*>(context), sprite);
}

// Draws the listing as it is read, for a count foreseen from its size: the
// failure, or none when it was read whole, and `drawn` then says whether its
// count was the one foreseen, the sheet then complete in the writer.
Failure drawAsRead(const ListingSource& source, const DrawOptions& options, ListingDrawing& drawing,
                   bool& drawn) {
  BandDrawer drawer;
  if (Failure started = startBands(
          drawer, drawing.plan, static_cast<std::uint8_t>(std::max(options.transparent, 0)), drawing.writer))
    return started;
  ListingReader reader;
  startListingRead(reader, {.take = drawTaken, .context = &drawer});
  if (Failure failure = readSource(source, reader)) return failure;
  drawn = reader.sprites == drawing.plan.sprites;
  return drawn ? finishBands(drawer) : Failure{};
}

// Draws the spooled sprites into the writer.
Failure drawSpooled(const SpriteSpool& spool, const DrawOptions& options, ListingDrawing& drawing) {
  BandDrawer drawer;
  SpoolReader reader;
  if (Failure started = startBands(
          drawer, drawing.plan, static_cast<std::uint8_t>(std::max(options.transparent, 0)), drawing.writer))
    return started;
  if (Failure started = startSpoolRead(reader, spool)) return started;
  for (std::int64_t n = 0; n < spool.sprites; ++n) {
    const std::uint8_t* sprite = nullptr;
    if (Failure failure = spooledSprite(reader, n, sprite)) return failure;
    if (Failure failure = drawSprite(drawer, sprite)) return failure;
  }
  return finishBands(drawer);
}

// The transparent entry is the only one the tRNS chunk needs to reach: the
// entries after its end are opaque.
Failure startWriter(const std::string& target, const Palette& palette, const DrawOptions& options,
                    ListingDrawing& drawing) {
  StreamedPngForm form = indexedPngForm(drawing.plan.width, drawing.plan.height, palette);
  std::array<std::uint8_t, 16> alpha{};
  if (options.transparent >= 0) {
    alpha.fill(255);
    alpha[static_cast<std::size_t>(options.transparent)] = 0;
    form.alpha =
        std::span<const std::uint8_t>(alpha.data(), static_cast<std::size_t>(options.transparent) + 1);
  }
  return startStreamedPng(drawing.writer, target, form);
}

}  // namespace

Failure planSheet(std::int64_t sprites, const DrawOptions& options, SheetPlan& plan) {
  if (sprites <= 0) return {.code = FailureCode::ListingEmpty};
  const std::int64_t perBlock = std::int64_t{options.block.across} * options.block.down;
  const std::int64_t blocks = (sprites + perBlock - 1) / perBlock;
  const std::int64_t across = std::min<std::int64_t>(std::max(options.columns, 1), blocks);
  const std::int64_t down = (blocks + across - 1) / across;
  const std::int64_t width = across * options.block.across * cellSide;
  const std::int64_t height = down * options.block.down * cellSide;
  if (width > largestSide || height > largestSide)
    return {
        .code = FailureCode::ImageTooLarge, .value = width, .expected = height, .stage = FailureStage::Write};
  plan.grid = {.block = options.block,
               .blocksAcross = static_cast<std::int32_t>(across),
               .blocksDown = static_cast<std::int32_t>(down)};
  plan.sprites = sprites;
  plan.width = static_cast<std::int32_t>(width);
  plan.height = static_cast<std::int32_t>(height);
  return {};
}

std::int64_t writtenFormSprites(std::int64_t size, std::size_t nameSize) {
  std::int64_t left = size - static_cast<std::int64_t>(openingLines.size() + closingLine.size());
  if (left < 0) return -1;
  std::int64_t counted = 0;
  // Numbers of d digits: 0 to 9 for one, then 9 * 10^(d-1) of them.
  std::int64_t group = 10;
  for (std::int64_t digits = 1; digits <= 18; ++digits) {
    const std::int64_t each = spriteFixedBytes + static_cast<std::int64_t>(nameSize) + digits;
    if (left / each <= group) return left % each == 0 ? counted + left / each : -1;
    left -= group * each;
    counted += group;
    group = digits == 1 ? 90 : group * 10;
  }
  return -1;
}

std::int64_t foreseenSprites(std::string_view head, std::int64_t size) {
  if (head.substr(0, openingLines.size()) != openingLines) return -1;
  const std::string_view rest = head.substr(openingLines.size());
  const std::size_t lineEnd = rest.find("\r\n");
  // "._NAME_0"
  if (lineEnd == std::string_view::npos || lineEnd < 5 || rest.substr(0, 2) != "._" ||
      rest.substr(lineEnd - 2, 2) != "_0")
    return -1;
  return writtenFormSprites(size, lineEnd - 4);
}

Failure drawListing(const std::string& path, const std::string& target, const Palette& palette,
                    const DrawOptions& options, ListingDrawing& drawing) {
  ListingSource source;
  if (Failure opened = openListing(path, source)) return opened;
  Failure openFailure;
  if (source.size > 0) {
    char head[160];
    const ssize_t got = ::pread(source.file.fd, head, sizeof head, static_cast<off_t>(source.base));
    const std::int64_t foreseen =
        got > 0 ? foreseenSprites(std::string_view(head, static_cast<std::size_t>(got)), source.size) : -1;
    if (foreseen > 0 && !planSheet(foreseen, options, drawing.plan)) {
      openFailure = startWriter(target, palette, options, drawing);
      if (!openFailure) {
        bool drawn = false;
        if (Failure failure = drawAsRead(source, options, drawing, drawn)) return failure;
        if (drawn) return {};
        // Not the count its size foretold: the sheet so far goes, and the
        // listing is read once more, into the spool.
        drawing.writer = IndexedPngWriter{};
      }
    }
  }

  SpriteSpool spool;
  if (Failure started = startSpool(spool)) return started;
  ListingReader reader;
  startListingRead(reader, spoolSink(spool));
  if (Failure failure = readSource(source, reader)) return failure;
  if (Failure failure = finishSpool(spool)) return failure;
  if (Failure planned = planSheet(spool.sprites, options, drawing.plan)) return planned;
  // The listing is sound: now a target that could not be opened is the news.
  if (openFailure) return atStage(std::move(openFailure), FailureStage::Write);
  if (Failure started = startWriter(target, palette, options, drawing))
    return atStage(std::move(started), FailureStage::Write);
  if (Failure failure = drawSpooled(spool, options, drawing)) {
    // The spool's own failures are the listing's.
    if (failure.code != FailureCode::ListingSpoolFailed)
      failure = atStage(std::move(failure), FailureStage::Write);
    return failure;
  }
  return {};
}

Failure finishDrawing(ListingDrawing& drawing) {
  if (Failure finished = finishIndexedPng(drawing.writer))
    return atStage(std::move(finished), FailureStage::Write);
  return {};
}

}  // namespace kivex
