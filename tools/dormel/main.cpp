// dormel / dormelad: writes the swatch strip of a palette string as a PNG.

#include <string>
#include <string_view>

#include "build_variant.h"
#include "command_line.h"
#include "console.h"
#include "failure.h"
#include "image.h"
#include "palette.h"
#include "png_write_file.h"
#include "swatch_strip.h"

namespace {

constexpr std::string_view usageLines[] = {"dormel.exe palout.png 32-char-pal-in-hex"};
constexpr kivex::ArgumentHelp arguments[] = {
    {"palout.png", "the PNG to write: 16 swatches of 8x8 pixels, entry 0 at the left"},
    {"palette", "the 16 palette codes as 32 hex digits, entry 0 first"},
};
constexpr kivex::ProgramInfo tool{
    kivex::programName, kivex::programVersion, kivex::buildVariant, usageLines, arguments, "dormel"};

int drawPalette(int argc, char** argv) {
  using namespace kivex;
  CommandLine line;
  if (const auto status = readCommandLine(tool, argc, argv, line)) return *status;
  // "-" writes the swatch strip to standard output.
  const std::string outputName = pathToWrite(line.arguments[0]);

  const std::string step = writeStep(line.arguments[0]);
  setFailureStep(step);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  const OwnedImage strip = drawSwatchStrip(buildPalette(line.arguments[1], buildVariant));

  if (const Failure failure = savePng(outputName, strip.get()))
    return reportFailure(programName, step, failure);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, drawPalette, argc, argv); }
