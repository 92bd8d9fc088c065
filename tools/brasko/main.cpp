// brasko / braskoad: prints the default palette string and writes its swatch
// strip to the build's fixed file name.

#include <string>
#include <string_view>

#include "build_variant.h"
#include "command_line.h"
#include "console.h"
#include "default_palette.h"
#include "failure.h"
#include "image.h"
#include "png_write_file.h"
#include "swatch_strip.h"

namespace {

constexpr std::string_view usageLines[] = {
    "brasko",
    "",
    "Prints the default palette string and writes its swatch strip to ./brasko.png",
    "(braskoad: ./braskoad.png). Arguments are ignored.",
};
constexpr kivex::ProgramInfo tool{
    kivex::programName, kivex::programVersion, kivex::buildVariant, usageLines, {}, "brasko"};

// Arguments other than the information flags are ignored.
int writeDefaultPalette(int argc, char** argv) {
  using namespace kivex;
  if (const auto status = answerInformationFlag(tool, argc, argv)) return *status;
  const std::string outputName = std::string(programName) + ".png";
  const std::string step = writeStep(outputName);
  setFailureStep(step);

  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  Palette swatches{};
  for (int i = 0; i < 16; ++i) swatches[static_cast<std::size_t>(i)] = defaultSwatchColour(i, buildVariant);
  const OwnedImage strip = drawSwatchStrip(swatches);

  // The palette line comes first so that a user gets it even when the image
  // fails, and before the image where that goes to standard output too.
  printLine(defaultPaletteString());
  flushStandardOutput();

  if (const Failure failure = savePng(outputName, strip.get())) {
    outputFailureReported(outputName, failure);
    return reportFailure(programName, step, failure);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kivex::runTool(kivex::programName, writeDefaultPalette, argc, argv);
}
