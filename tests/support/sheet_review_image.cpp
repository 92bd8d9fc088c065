/*
 * Feeds the row-based review from a sheet in memory, or reads one from a PNG file. Each source
 * finds its input through an untyped context pointer and pushes rows into the given sink.
 */
#include "sheet_review_image.h"

#include <cassert>
#include <string>

#include "png_read.h"

namespace kivex::test {
namespace {

Failure readImage(void* context, const PngRowSink& sink) {
  const ImageInfo info = imageInfo(static_cast<ImageBuffer>(context));
  assert(info.ok && info.bytesPerPixel == 4);
  // The sink learns the size before the first row; a failure from either call ends the read.
  if (Failure refused = sink.start(sink.context, info.width, info.height)) return refused;
  for (std::int32_t y = 0; y < info.height; ++y)
    if (Failure stopped = sink.row(sink.context, y, info.pixels + y * info.pitch)) return stopped;
  return {};
}

}  // namespace

Failure reviewSheet(ImageBuffer sheet, const Palette& palette, SheetReview& review,
                    const PreviewSink& preview, std::uint32_t hashedColours) {
  return reviewSheetRows({.context = sheet, .read = readImage}, palette, review, preview, hashedColours);
}

Failure readSheetAtPath(void* context, const PngRowSink& sink) {
  return loadPngRows(*static_cast<const std::string*>(context), sink);
}

}  // namespace kivex::test
