#include "palette_report.h"

#include "quote_path.h"
#include "sheet_tool.h"

namespace kivex {
namespace {

std::string counted(std::uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// total / pixels with two decimals, rounded to nearest or down: a bound is
// printed rounded down, so that what the report claims stays true.
std::string mean(std::uint64_t total, std::uint64_t pixels, bool roundDown) {
  // A sheet whose every pixel is left out as transparent has no error.
  if (pixels == 0) return "0.00";
  __extension__ using Wide = unsigned __int128;
  const Wide scaled = static_cast<Wide>(total) * 100;
  const Wide hundredths =
      roundDown ? scaled / pixels : (2 * scaled + pixels) / (2 * static_cast<Wide>(pixels));
  const auto value = static_cast<std::uint64_t>(hundredths);
  // By hand, not printf: this is the programs' one formatted print, and the
  // C library's formatting code is pages a small sheet's run would load for it.
  const auto cents = static_cast<char>(value % 100);
  return std::to_string(value / 100) + '.' + static_cast<char>('0' + cents / 10) +
         static_cast<char>('0' + cents % 10);
}

}  // namespace

std::vector<std::string> paletteReport(std::uint64_t pixels, std::size_t sheets, std::size_t colours,
                                       const PaletteChoice& choice, bool anyKept) {
  std::vector<std::string> lines;
  lines.push_back(counted(pixels, "pixel") + " in " + counted(sheets, "sheet") + ", " +
                  counted(colours, "colour") + "; mean distance " + mean(choice.total, pixels, false) +
                  " (total " + std::to_string(choice.total) + ").");
  const std::string others = anyKept ? "no palette with the kept entries" : "no palette";
  if (choice.lowerBound == choice.total)
    lines.push_back(others + " does better: this total is the least there is.");
  else
    lines.push_back(others + " does better than " + mean(choice.lowerBound, pixels, true) + " (total " +
                    std::to_string(choice.lowerBound) + ").");
  return lines;
}

std::string noWholeCellLine(const std::vector<std::string>& sheets, CellBlock block) {
  const std::string unit = wholeUnitName(block);
  return sheets.size() == 1
             ? sheetName(sheets.front()) + " has no whole " + unit
             : "none of the " + std::to_string(sheets.size()) + " sprite sheets has a whole " + unit;
}

}  // namespace kivex
