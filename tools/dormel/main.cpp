// dormel / dormelad: writes the swatch strip of a palette string as a PNG.

#include <cerrno>
#include <cstring>
#include <string>

#include "build_variant.h"
#include "console.h"
#include "image.h"
#include "palette.h"
#include "png_write.h"
#include "swatch_strip.h"

namespace {

constexpr int usageStatus = 2;
constexpr int writeFailedStatus = 1;

int drawPalette(int argc, char** argv) {
  using namespace kivex;
  const std::string outputName = argc > 1 ? argv[1] : "";
  const std::string paletteText = argc > 2 ? argv[2] : "";

  if (paletteText.size() != paletteStringLength) {
    if (buildVariant == ExpansionVariant::Adjusted) printLine("** Adjusted version **");
    printLine("dormel.exe palout.png 32-char-pal-in-hex");
    return usageStatus;
  }

  const std::string writeStep = "cannot write '" + quotePath(outputName) + "'";
  setFailureStep(writeStep, std::strerror(ENOMEM));
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  const OwnedImage strip = drawSwatchStrip(buildPalette(paletteText, buildVariant));

  if (const Failure failure = savePng(outputName, strip.get())) {
    printError(programName, writeStep + ": " + describeFailure(failure));
    return writeFailedStatus;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, drawPalette, argc, argv); }
