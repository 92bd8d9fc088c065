// Apart from the reading, so that a program that only reads palette files
// links no PNG writer.

#include "image.h"
#include "output_file.h"
#include "palette_file.h"
#include "palette_files.h"
#include "png_write_file.h"
#include "swatch_strip.h"

namespace kivex {

Failure writePaletteFile(const std::string& path, const PaletteCodes& codes, ExpansionVariant variant) {
  const auto bytes = formatPaletteFile(paletteFileFormat(path), codes, variant, paletteTitle(path));
  if (!bytes) {
    Palette colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = expandPaletteCode(codes[i], variant);
    const OwnedImage strip = drawSwatchStrip(colours);
    return savePng(path, strip.get());
  }
  OutputFile output;
  if (Failure failure = openOutput(output, path)) return failure;
  if (Failure failure = writeOutput(output, bytes->data(), bytes->size())) return failure;
  return commitOutput(output);
}

}  // namespace kivex
