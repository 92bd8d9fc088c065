#include "sprite_listing_image.h"

#include <cstddef>
#include <memory>

#include "listing_text.h"

namespace kivex::test {

void quantiseRowByPixel(std::uint32_t* nibbles, const Palette& palette, ImageBuffer sheet, std::int64_t y,
                        std::int64_t columns) {
  // Neighbouring pixels mostly share one colour: the search runs once per run.
  std::uint32_t lastRgb = 0;
  std::uint32_t lastIndex = nearestColourIndex(0, palette);
  for (std::int64_t c = 0; c < columns; ++c) {
    std::uint32_t cell = 0;
    for (std::int64_t x = 8 * c; x < 8 * c + 8; ++x) {
      const std::uint32_t rgb = readPixel(sheet, static_cast<float>(x), static_cast<float>(y)) & 0xFFFFFFu;
      if (rgb != lastRgb) {
        lastRgb = rgb;
        lastIndex = nearestColourIndex(rgb, palette);
      }
      cell = cell << 4 | lastIndex;
    }
    nibbles[c] = cell;
  }
}

Failure writeSpriteListing(const ByteSink& listing, ImageBuffer sheet, const Palette& palette,
                           std::int32_t columns, std::int32_t rows) {
  ListingWriter writer;
  if (Failure failure = startListing(writer, listing)) return failure;
  auto quantiser = std::make_unique<Quantiser>();
  startQuantiser(*quantiser, palette);
  LabelLine label;

  // Sheets from the reader have 4-byte pixels and hold every cell asked for;
  // those rows are read straight from memory. Anything else goes through
  // readPixel, which gives the same value for a pixel inside such a sheet.
  const ImageInfo info = imageInfo(sheet);
  const bool direct = info.ok && info.bytesPerPixel == 4 &&
                      static_cast<std::int64_t>(columns) * 8 <= info.width &&
                      static_cast<std::int64_t>(rows) * 8 <= info.height;

  // The indices of a whole row of cells are found first, a pixel line at
  // a time, and then written out cell by cell.
  const auto width = static_cast<std::size_t>(columns > 0 ? columns : 0);
  std::unique_ptr<std::uint32_t[]> nibbles(new std::uint32_t[8 * width]());

  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::size_t line = 0; line < 8; ++line) {
      const std::int64_t y = 8 * r + static_cast<std::int64_t>(line);
      std::uint32_t* packed = nibbles.get() + line * width;
      if (direct) {
        quantiseRow(packed, *quantiser, info.pixels + y * info.pitch, columns);
      } else {
        quantiseRowByPixel(packed, palette, sheet, y, columns);
      }
    }
    if (Failure failure = appendCellRow(writer, label, nibbles.get(), width)) return failure;
  }
  return finishListing(writer);
}

std::vector<std::vector<int>> listingIndices(const std::string& text) {
  std::vector<std::vector<int>> cells;
  std::size_t at = 0;
  while ((at = text.find("defb ", at)) != std::string::npos) {
    at += 5;
    const std::size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    const std::size_t lineNumber = cells.empty() || cells.back().size() == 64 ? 0 : cells.back().size() / 8;
    if (lineNumber == 0) cells.emplace_back();
    for (std::size_t p = 0; p + 3 < line.size(); p += 6) {
      cells.back().push_back(std::stoi(line.substr(p + 2, 1), nullptr, 16));
      cells.back().push_back(std::stoi(line.substr(p + 3, 1), nullptr, 16));
    }
  }
  return cells;
}

}  // namespace kivex::test
