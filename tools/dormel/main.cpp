// dormel / dormelad: writes a palette as its swatch strip PNG, or as the
// palette file a paint program reads when the output's name asks for one.

#include <string>
#include <string_view>

#include "build_variant.h"
#include "command_line.h"
#include "console.h"
#include "failure.h"
#include "image.h"
#include "palette.h"
#include "palette_files.h"

namespace {

constexpr std::string_view usageLines[] = {"dormel.exe palout.png 32-char-pal-in-hex"};
constexpr kivex::ArgumentHelp arguments[] = {
    {"palout.png",
     "the PNG to write: 16 swatches of 8x8 pixels, entry 0 at the left; a .gpl, .pal, .hex or .act name "
     "writes that palette file"},
    {"palette",
     "the 16 palette codes as 32 hex digits, entry 0 first, or a palette file (.gpl .pal .hex .act .png)"},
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
  if (const Failure failure =
          writePaletteFile(outputName, parsePaletteString(line.arguments[1]), buildVariant)) {
    outputFailureReported(outputName, failure);
    return reportFailure(programName, step, failure);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, drawPalette, argc, argv); }
