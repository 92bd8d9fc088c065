// The page's entry points: kivex, kivexview and kivexpal as calls that take a
// sheet's bytes and give back what the programs would write and print. Each
// call leaves its results in one place (the Result below) for the script to
// copy out before the next call.
//
// The sheets are read by the programs' own path-based readers: each is put
// into the module's in-memory file system under the name the user gave it,
// so every message names it as the programs would.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_sink.h"
#include "bytes.h"
#include "colour_histogram.h"
#include "command_line.h"
#include "console.h"
#include "failure.h"
#include "image.h"
#include "listing_text.h"
#include "palette.h"
#include "palette_file.h"
#include "palette_report.h"
#include "palette_search.h"
#include "png_write.h"
#include "sheet_review.h"
#include "sheet_tool.h"
#include "sprite_listing.h"
#include "swatch_strip.h"

namespace kivex {
namespace {

// The numbers a call gives beside its bytes and texts.
enum ResultNumber : int {
  ExitStatus = 0,  // the status the program would exit with
  Width = 1,       // the preview's size in pixels, the whole cells'
  Height = 2,
  Columns = 3,  // the whole cells across and down
  Rows = 4,
  NumberCount = 5,
};

// What the last call made: the bytes it wrote (a listing, a PNG), the line
// the program would print for a failure ("PROGRAM: STEP: REASON"), the text
// it prints on success (the report, the palette line), and for a review the
// preview's palette indices, one byte per pixel.
struct Result {
  std::vector<std::uint8_t> output;
  std::string message;
  std::string text;
  std::vector<std::uint8_t> indices;
  std::array<std::uint8_t, 64> colours{};  // the palette's 16 colours, red, green, blue, alpha
  std::array<std::int64_t, NumberCount> numbers{};
};

Result result;

enum ResultPart : int { Output = 0, Message = 1, Text = 2, Indices = 3, Colours = 4 };

struct ProgramNames {
  std::string_view plain;
  std::string_view adjusted;
};
constexpr ProgramNames converterNames{"kivex", "kivexad"};
constexpr ProgramNames reviewerNames{"kivexview", "kivexviewad"};
constexpr ProgramNames chooserNames{"kivexpal", "kivexpalad"};

ExpansionVariant variantOf(int adjusted) {
  return adjusted != 0 ? ExpansionVariant::Adjusted : ExpansionVariant::Plain;
}

std::string programOf(const ProgramNames& names, int adjusted) {
  return std::string(adjusted != 0 ? names.adjusted : names.plain);
}

void startResult() {
  result.output.clear();
  result.message.clear();
  result.text.clear();
  result.indices.clear();
  result.colours.fill(0);
  result.numbers.fill(0);
}

void keepColours(const Palette& palette) {
  for (std::size_t i = 0; i < 16; ++i) {
    const Colour colour = palette[i];
    result.colours[4 * i] = static_cast<std::uint8_t>(colour >> 16);
    result.colours[4 * i + 1] = static_cast<std::uint8_t>(colour >> 8);
    result.colours[4 * i + 2] = static_cast<std::uint8_t>(colour);
    result.colours[4 * i + 3] = static_cast<std::uint8_t>(colour >> 24);
  }
}

int failWith(const std::string& program, const std::string& message, int status) {
  result.message = program + ": " + message + "\n";
  result.numbers[ExitStatus] = status;
  return status;
}

// The name a sheet is read under: what the user called it, without any
// folder in front, which the page cannot have given.
std::string givenName(const char* given) {
  std::string name = given != nullptr ? given : "";
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") name = "sheet.png";
  return name;
}

// Puts `bytes` into the in-memory file system as `name` in a folder of its
// own, numbered `slot`, and makes that folder the working one, so that the
// programs' readers open it by that name alone.
bool placeSheet(int slot, const std::string& name, const std::uint8_t* bytes, std::size_t size) {
  const std::string folder = "/sheets/" + std::to_string(slot);
  ::mkdir("/sheets", 0700);
  ::mkdir(folder.c_str(), 0700);
  if (::chdir(folder.c_str()) != 0) return false;
  OwnedFile file(std::fopen(name.c_str(), "wb"));
  if (!file) return false;
  if (size > 0 && std::fwrite(bytes, 1, size, file.get()) != size) return false;
  return std::fflush(file.get()) == 0;
}

void removeSheet(const std::string& name) { ::unlink(name.c_str()); }

// The palette as the sheet tools read it, or the mistake they would print.
bool readPalette(const std::string& program, const std::string& name, const std::string& output,
                 const char* text, int adjusted, Palette& palette) {
  const std::string_view given = text != nullptr ? text : "";
  constexpr ArgumentHelp names[] = {{"in.png", ""}, {"out", ""}, {"palette", ""}};
  const std::string_view arguments[] = {name, output, given};
  if (const auto mistake = usageMistake(arguments, names)) {
    failWith(program, *mistake, usageStatus);
    return false;
  }
  palette = buildPalette(withoutLineEnd(given), variantOf(adjusted));
  return true;
}

// The preview's indices kept at their size, one byte per pixel, for the
// page to draw at any scale.
struct PreviewIndices {
  std::vector<std::uint8_t>* indices = nullptr;
  std::int32_t width = 0;
  std::int32_t row = 0;
};

Failure startIndices(void* context, std::int32_t width, std::int32_t height) {
  auto& preview = *static_cast<PreviewIndices*>(context);
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  try {
    preview.indices->assign(size, 0);
  } catch (const std::bad_alloc&) {
    return {.code = FailureCode::OutOfMemory,
            .value = static_cast<std::int64_t>(size),
            .stage = FailureStage::Check};
  }
  preview.width = width;
  return {};
}

void indexLines(void* context, const std::uint8_t* lines, std::int64_t pitch) {
  auto& preview = *static_cast<PreviewIndices*>(context);
  const auto width = static_cast<std::size_t>(preview.width);
  for (int line = 0; line < 8; ++line) {
    const std::uint8_t* packed = lines + line * pitch;
    std::uint8_t* out = preview.indices->data() + static_cast<std::size_t>(preview.row) * width;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t pair = packed[x / 2];
      out[x] = static_cast<std::uint8_t>(x % 2 == 0 ? pair >> 4 : pair & 15);
    }
    ++preview.row;
  }
}

// The preview twice as the review makes it: the page's indices at 1:1, and
// the PNG kivexview writes for the look asked, made into memory by the
// program's own preview writer.
struct BothPreviews {
  PreviewIndices indices;
  PreviewFile file;
  PreviewSink fileSink;
  MemoryBytes png;
};

Failure startBoth(void* context, std::int32_t width, std::int32_t height) {
  auto& both = *static_cast<BothPreviews*>(context);
  if (Failure failure = startIndices(&both.indices, width, height)) return failure;
  return both.fileSink.start(both.fileSink.context, width, height);
}

void bothLines(void* context, const std::uint8_t* lines, std::int64_t pitch) {
  auto& both = *static_cast<BothPreviews*>(context);
  indexLines(&both.indices, lines, pitch);
  both.fileSink.lines(both.fileSink.context, lines, pitch);
}

void bothSheetLines(void* context, const std::uint8_t* pixels, std::int64_t pitch) {
  auto& both = *static_cast<BothPreviews*>(context);
  both.fileSink.sheetLines(both.fileSink.context, pixels, pitch);
}

void keepOutput(const MemoryBytes& memory) {
  result.output.assign(memory.bytes.get(), memory.bytes.get() + memory.size);
}

// A sheet tool's run: the sheet's name, the output's, and the step each
// stage of a failure names.
struct SheetRun {
  std::string sheet;
  std::string output;
  CellBlock block;  // what --cells names, single cells without it
};

std::string failureLine(const SheetRun& run, const Failure& failure) {
  std::string step;
  switch (failure.stage) {
    case FailureStage::Read:
      step = readSheetStep(run.sheet);
      break;
    case FailureStage::Check:
      step = checkSheetStep(run.sheet);
      break;
    case FailureStage::Write:
      step = writeStep(run.output);
      break;
  }
  return step + ": " + describeFailure(failure);
}

// The name of a sheet's output: the sheet's with `ending` for its .png.
std::string outputName(const std::string& sheet, std::string_view ending) {
  std::string base = sheet;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
  return base + std::string(ending);
}

// The start kivex's and kivexview's calls share: the results cleared, the
// run's names, the palette and --cells's value (`cells`, null without the
// option) read as the programs read them, the palette kept, the sheet placed
// where the programs' readers find it. Gives the status to end with at
// once, or nothing to go on.
std::optional<int> startSheetRun(const std::string& program, const char* name, std::string_view ending,
                                 const std::uint8_t* bytes, std::size_t size, const char* palette,
                                 int adjusted, const char* cells, SheetRun& run, Palette& colours) {
  startResult();
  run.sheet = givenName(name);
  run.output = outputName(run.sheet, ending);
  if (!readPalette(program, run.sheet, run.output, palette, adjusted, colours)) return usageStatus;
  if (cells != nullptr) {
    if (const auto mistake = cellBlockMistake(cells)) return failWith(program, *mistake, usageStatus);
    run.block = *parseCellBlock(cells);
  }
  keepColours(colours);
  if (!placeSheet(0, run.sheet, bytes, size))
    return failWith(program, failureLine(run, {.code = FailureCode::System, .osError = errno}),
                    failureStatus);
  return std::nullopt;
}

// What kivexpal gathers over several calls: the sheets' colours and names.
struct Choosing {
  ColourTally tally;
  std::vector<std::string> sheets;
  bool failed = false;
};

Choosing choosing;

}  // namespace
}  // namespace kivex

extern "C" {

// Once, before any other call.
void kivexStart() { kivex::openScreen(640, 480, 32, 1, kivex::ScreenMode::Hidden); }

// Where the last call's part (ResultPart) is, and how many bytes it has.
const std::uint8_t* kivexResultData(int part) {
  using namespace kivex;
  switch (part) {
    case Output:
      return result.output.data();
    case Message:
      return reinterpret_cast<const std::uint8_t*>(result.message.data());
    case Text:
      return reinterpret_cast<const std::uint8_t*>(result.text.data());
    case Indices:
      return result.indices.data();
    case Colours:
      return result.colours.data();
    default:
      return nullptr;
  }
}

std::size_t kivexResultSize(int part) {
  using namespace kivex;
  switch (part) {
    case Output:
      return result.output.size();
    case Message:
      return result.message.size();
    case Text:
      return result.text.size();
    case Indices:
      return result.indices.size();
    case Colours:
      return result.colours.size();
    default:
      return 0;
  }
}

double kivexResultNumber(int which) {
  using namespace kivex;
  if (which < 0 || which >= NumberCount) return 0;
  return static_cast<double>(result.numbers[static_cast<std::size_t>(which)]);
}

// kivexview [--cells WxH] [--transparent ENTRY] [--scale N] [--grid]
// [--compare] SHEET PREVIEW PALETTE: the report's lines (each ended by CR LF,
// as the program prints them, without its closing DONE!), the preview PNG,
// and the preview's indices at 1:1. `cells` is --cells's value, null
// without it; `look` holds --grid in bit 0 and --compare in bit 1, `scale`
// the scale (1 unless 2 to 16). Gives the program's exit status.
int kivexReview(const char* name, const std::uint8_t* bytes, std::size_t size, const char* palette,
                int adjusted, const char* cells, int transparent, int scale, int look) {
  using namespace kivex;
  const std::string program = programOf(reviewerNames, adjusted);
  SheetRun run;
  Palette colours{};
  if (const auto status =
          startSheetRun(program, name, "-preview.png", bytes, size, palette, adjusted, cells, run, colours))
    return *status;

  SheetReview review;
  BothPreviews both;
  both.indices.indices = &result.indices;
  both.file.writer.target.sink = memorySink(both.png);
  both.file.colours = &colours;
  const int entry = transparent >= 0 && transparent < 16 ? transparent : noTransparentEntry;
  both.file.look = {.scale = scale >= 1 && scale <= maxPreviewScale ? scale : 1,
                    .grid = (look & 1) != 0,
                    .compare = (look & 2) != 0,
                    .transparent = entry};
  both.fileSink = previewFileSink(both.file);
  PreviewSink sink{.context = &both, .start = startBoth, .lines = bothLines};
  if (both.fileSink.sheetLines != nullptr) sink.sheetLines = bothSheetLines;
  const Failure failure = reviewSheetFile(run.sheet, colours, review, sink, run.block, entry);
  removeSheet(run.sheet);
  if (failure) return failWith(program, failureLine(run, failure), failureStatus);
  for (const std::string& line : reportLines(review, colours)) {
    result.text += line;
    result.text += "\r\n";
  }
  if (const std::string line = previewLine(both.file); !line.empty()) result.text += line + "\r\n";
  result.numbers[Columns] = review.columns;
  result.numbers[Rows] = review.rows;
  result.numbers[Width] = std::int64_t{review.columns} * 8;
  result.numbers[Height] = std::int64_t{review.rows} * 8;
  if (!both.file.started && (run.block.across > 1 || run.block.down > 1))
    return failWith(program, writeStep(run.output) + ": the sheet has no whole " + wholeUnitName(run.block),
                    failureStatus);
  if (!both.file.started)
    return failWith(program,
                    failureLine(run, {.code = FailureCode::NoWholeCell, .stage = FailureStage::Write}),
                    failureStatus);
  if (const Failure written = finishPreview(both.file))
    return failWith(program, failureLine(run, atStage(written, FailureStage::Write)), failureStatus);
  keepOutput(both.png);
  return 0;
}

// kivexpal over several sheets: kivexChooseBegin, kivexChooseSheet for each
// (which stops at the first that cannot be read, as the program does), then
// kivexChooseEnd with the kept entries: 32 characters, two hex digits for
// each kept entry and anything else ("--") for a free one. The text is the
// palette line, the message the report's lines, both as the program prints
// them.
void kivexChooseBegin() {
  using namespace kivex;
  startResult();
  choosing.tally = ColourTally{};
  choosing.sheets.clear();
  choosing.failed = false;
}

int kivexChooseSheet(const char* name, const std::uint8_t* bytes, std::size_t size, int adjusted) {
  using namespace kivex;
  if (choosing.failed) return failureStatus;
  const std::string program = programOf(chooserNames, adjusted);
  const std::string path = givenName(name);
  const int slot = static_cast<int>(choosing.sheets.size());
  choosing.sheets.push_back(path);
  if (!placeSheet(slot, path, bytes, size)) {
    choosing.failed = true;
    return failWith(
        program,
        readSheetStep(path) + ": " + describeFailure({.code = FailureCode::System, .osError = errno}),
        failureStatus);
  }
  const Failure failure = tallySheet(path, choosing.tally);
  removeSheet(path);
  if (failure) {
    choosing.failed = true;
    return failWith(program, readSheetStep(path) + ": " + describeFailure(failure), failureStatus);
  }
  return 0;
}

int kivexChooseEnd(const char* kept, int adjusted) {
  using namespace kivex;
  const std::string program = programOf(chooserNames, adjusted);
  if (choosing.failed) return failureStatus;
  if (choosing.sheets.empty()) return failWith(program, "no sprite sheet given", usageStatus);
  if (choosing.tally.pixels == 0)
    return failWith(program, noWholeCellLine(choosing.sheets, CellBlock{}), failureStatus);

  PaletteProblem problem;
  try {
    problem.colours = talliedColours(choosing.tally);
    problem.variant = variantOf(adjusted);
    bool anyKept = false;
    const std::string_view keptText = kept != nullptr ? kept : "";
    for (std::size_t entry = 0; entry < 16 && 2 * entry + 1 < keptText.size(); ++entry) {
      const int high = hexDigitValue(keptText[2 * entry]);
      const int low = hexDigitValue(keptText[2 * entry + 1]);
      if (high < 0 || low < 0) continue;
      problem.kept[entry] = high * 16 + low;
      anyKept = true;
    }
    const PaletteChoice choice = choosePalette(problem);
    result.text = formatPaletteString(choice.codes) + "\n";
    for (const std::string& line : paletteReport(choosing.tally.pixels, choosing.sheets.size(),
                                                 problem.colours.size(), choice, anyKept))
      result.message += program + ": " + line + "\n";
  } catch (const std::bad_alloc&) {
    return failWith(program,
                    "cannot choose a palette: " + describeFailure({.code = FailureCode::OutOfMemory}),
                    failureStatus);
  }
  return 0;
}

}  // extern "C"

extern "C" {

// kivex [--label NAME] [--cells WxH] [--transparent ENTRY] SHEET LISTING
// PALETTE: the listing's bytes, and the whole cells across and down; `label`
// and `cells` are the options' values, null without them, `transparent` the
// entry, or -1 for none. Gives the program's exit status.
int kivexConvert(const char* name, const std::uint8_t* bytes, std::size_t size, const char* palette,
                 int adjusted, const char* label, const char* cells, int transparent) {
  using namespace kivex;
  const std::string program = programOf(converterNames, adjusted);
  SheetRun run;
  Palette colours{};
  // kivex reads --label only once the rest of its command line is sound.
  if (const auto status =
          startSheetRun(program, name, ".h", bytes, size, palette, adjusted, cells, run, colours))
    return *status;
  const std::string_view labelName = label != nullptr ? std::string_view(label) : defaultLabelName;
  if (const auto mistake = labelNameMistake(labelName)) {
    removeSheet(run.sheet);
    return failWith(program, *mistake, usageStatus);
  }

  MemoryBytes listing;
  SheetSize whole;
  const ListingForm form{
      .labelName = labelName,
      .block = run.block,
      .transparent = transparent >= 0 && transparent < 16 ? transparent : noTransparentEntry};
  const Failure failure =
      convertSheet(run.sheet, colours, memorySink(listing), whole, listingThreadMinimum, form);
  removeSheet(run.sheet);
  result.numbers[Columns] = whole.columns;
  result.numbers[Rows] = whole.rows;
  if (failure && failure.stage == FailureStage::Read)
    return failWith(program, failureLine(run, failure), failureStatus);
  // As kivex: the empty listing is still written, with a warning.
  if (whole.columns == 0 || whole.rows == 0)
    result.message = program + ": warning: " + sheetName(run.sheet) + " has no whole " +
                     wholeUnitName(run.block) + "; the listing is empty\n";
  if (failure) {
    const std::string warning = result.message;
    failWith(program, failureLine(run, failure), failureStatus);
    result.message = warning + result.message;
    return failureStatus;
  }
  keepOutput(listing);
  return 0;
}

// dormel PALOUT PALETTE: the swatch strip's PNG, and the palette's colours.
int kivexSwatch(const char* palette, int adjusted) {
  using namespace kivex;
  startResult();
  const std::string program = adjusted != 0 ? "dormelad" : "dormel";
  const std::string output = "palette.png";
  Palette colours{};
  if (!readPalette(program, output, output, palette, adjusted, colours)) return usageStatus;
  keepColours(colours);
  const OwnedImage strip = drawSwatchStrip(colours);
  MemoryBytes png;
  if (const Failure failure = writePng(memorySink(png), strip.get()))
    return failWith(program, writeStep(output) + ": " + describeFailure(failure), failureStatus);
  keepOutput(png);
  return 0;
}

// dormel NAME PALETTE for a palette file's name (.gpl, .pal, .hex, .act):
// the file's bytes, in the build's expansion.
int kivexPaletteFile(const char* name, const char* palette, int adjusted) {
  using namespace kivex;
  startResult();
  const std::string program = adjusted != 0 ? "dormelad" : "dormel";
  const std::string output = givenName(name);
  Palette colours{};
  if (!readPalette(program, output, output, palette, adjusted, colours)) return usageStatus;
  keepColours(colours);
  const auto bytes = formatPaletteFile(paletteFileFormat(output), parsePaletteString(withoutLineEnd(palette)),
                                       variantOf(adjusted), paletteTitle(output));
  if (!bytes) return failWith(program, writeStep(output) + ": not a palette file's name", usageStatus);
  result.output.assign(bytes->begin(), bytes->end());
  return 0;
}

}  // extern "C"
