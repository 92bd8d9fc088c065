// The report's wording: the lines kivexview prints for a review.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "cells.h"
#include "colour_table.h"
#include "sheet_review.h"

namespace kivex {

// Filled from the last digit back, four bits at a time, so the text has six digits whatever the
// value: 0x00A0 gives "0000A0". Bits above the low 24, such as an alpha byte, do not show.
std::string hexColour(Colour rgb) {
  std::string text(6, '0');
  for (int i = 5; i >= 0; --i, rgb >>= 4) text[static_cast<std::size_t>(i)] = upperHexDigits[rgb & 15];
  return text;
}

namespace {

// The plural only adds an "s" at the end, so the noun has to be one that takes it there, as
// "partly transparent pixel" does. Zero counts as plural: "0 pixels".
std::string counted(std::int64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// "a", "a and b", "a, b and c".
std::string joinedList(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// "3", "3 and 7", "3, 4 and 7".
std::string entryList(const std::vector<int>& entries) {
  std::vector<std::string> items;
  for (const int entry : entries) items.push_back(std::to_string(entry));
  return joinedList(items);
}

// Bit i stands for entry i, and the entries come out in rising order; paletteLines relies on that
// when it takes the last one as the highest.
std::vector<int> entriesOf(std::uint16_t mask) {
  std::vector<int> entries;
  for (int i = 0; i < 16; ++i)
    if (mask >> i & 1) entries.push_back(i);
  return entries;
}

// `total` / `count` rounded to two decimals, halves up, worked in integers
// so that no binary fraction can tip a figure ending in 5.
std::string hundredths(std::int64_t total, std::int64_t count) {
  // Adding half the divisor before dividing rounds halves up: 1 / 8 gives (200 + 8) / 16 = 13,
  // printed as 0.13. The count must be above zero, which reportLines checks before it calls.
  const std::int64_t rounded = (200 * total + count) / (2 * count);
  // As a number the remainder loses its leading zero, so 5 is padded to "05"; otherwise 1.05 would
  // read as 1.5.
  const std::string cents = std::to_string(rounded % 100);
  return std::to_string(rounded / 100) + "." + (cents.size() == 1 ? "0" : "") + cents;
}

// The entries the pixels that are not fully opaque became, most pixels first
// (the lower entry first among equals), at most four named.
std::string translucentEntries(const SheetReview& review) {
  constexpr std::size_t named = 4;
  std::vector<int> entries;
  for (int i = 0; i < 16; ++i)
    if (review.translucentEntryPixels[static_cast<std::size_t>(i)] > 0) entries.push_back(i);
  // The entries were gathered in rising order and the sort is stable, which is what keeps the
  // lower entry first among equal counts.
  std::stable_sort(entries.begin(), entries.end(), [&review](int a, int b) {
    return review.translucentEntryPixels[static_cast<std::size_t>(a)] >
           review.translucentEntryPixels[static_cast<std::size_t>(b)];
  });
  std::vector<std::string> items;
  std::int64_t restPixels = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::int64_t count = review.translucentEntryPixels[static_cast<std::size_t>(entries[i])];
    if (i < named)
      items.push_back("entry " + std::to_string(entries[i]) + " (" + counted(count, "pixel") + ")");
    else
      restPixels += count;
  }
  // The rest becomes one more item, so that joinedList puts its "and" before it: six entries give
  // four named ones "and 2 more entries".
  if (entries.size() > named) {
    const std::size_t more = entries.size() - named;
    items.push_back(std::to_string(more) + (more == 1 ? " more entry (" : " more entries (") +
                    counted(restPixels, "pixel") + ")");
  }
  return joinedList(items);
}

// Ends in an open comma; reportLines completes the line, in one way for colours off the palette
// and in another for ties.
std::string colourStart(const ColourUse& use) {
  return "  " + hexColour(use.rgb) + ": " + counted(use.pixels, "pixel") + ", first seen at (" +
         std::to_string(use.firstX) + ", " + std::to_string(use.firstY) + "), ";
}

std::string moreLine(std::int64_t colours, std::int64_t pixels) {
  return "  and " + std::to_string(colours) + " more " + (colours == 1 ? "colour" : "colours") + " with " +
         counted(pixels, "pixel");
}

// The unused entries depend on the sheet, but the entries of equal colour only on the palette and
// the transparent entry, so those are reported even for a sheet without cells.
void paletteLines(const SheetReview& review, const Palette& palette, std::vector<std::string>& lines) {
  const std::int64_t cells = static_cast<std::int64_t>(review.columns) * review.rows;
  // Without a whole cell no entry has pixels, and the line would name all sixteen.
  if (cells > 0) {
    std::uint16_t unused = 0;
    for (std::size_t i = 0; i < 16; ++i)
      if (review.entryPixels[i] == 0) unused = static_cast<std::uint16_t>(unused | 1u << i);
    const std::vector<int> entries = entriesOf(unused);
    if (entries.size() == 1)
      lines.push_back("Palette entry " + entryList(entries) + " is not used by any pixel.");
    if (entries.size() > 1)
      lines.push_back("Palette entries " + entryList(entries) + " are not used by any pixel.");
  }
  // Entries already put in a group, so that a shared colour is reported once. If entries 2, 5 and
  // 9 are equal, the pass for 2 collects all three, and 5 and 9 are then skipped.
  std::uint16_t seen = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (seen >> i & 1) continue;
    std::uint16_t same = 0;
    // The transparent entry is no visible pixel's, so it is left out of the others' colours.
    for (std::size_t j = i; j < 16; ++j)
      if ((palette[j] & rgbMask) == (palette[i] & rgbMask) && static_cast<int>(j) != review.transparent)
        same = static_cast<std::uint16_t>(same | 1u << j);
    // When i is the transparent entry, `same` holds only the other entries of its colour; marking
    // them here keeps a later pass from reporting them again.
    seen = static_cast<std::uint16_t>(seen | same);
    const std::vector<int> entries = entriesOf(same);
    if (entries.size() < 2) continue;
    // The last entry is the highest, and the highest wins a tie, so the lower ones of the group
    // never get a pixel by colour.
    lines.push_back("Palette entries " + entryList(entries) + " are all " + hexColour(palette[i] & rgbMask) +
                    "; only entry " + std::to_string(entries.back()) + " can ever be written.");
  }
}

}  // namespace

// `palette` has to be the one the review was made with, since the entry numbers in the review are
// looked up in it. Sections with nothing to tell are left out.
std::vector<std::string> reportLines(const SheetReview& review, const Palette& palette) {
  std::vector<std::string> lines;
  const std::int64_t cells = static_cast<std::int64_t>(review.columns) * review.rows;
  const std::int64_t pixels = cells * pixelsPerCell;
  lines.push_back("Checking " + std::to_string(cells) + " sprites.");
  // The transparent pixels are matched by no colour, so the fit is the visible ones'.
  const bool withTransparent = review.transparent >= 0;
  // Exact and matched pixels add up to the visible ones: of 128 pixels with 28 transparent and 90
  // exact, 10 were matched to a near colour.
  const std::int64_t visible = pixels - review.transparentPixels;
  lines.push_back(
      std::to_string(pixels) + " pixels: " + std::to_string(review.exactPixels) +
      " exactly on the palette, " + std::to_string(visible - review.exactPixels) +
      " matched to the nearest colour" +
      (withTransparent ? ", " + std::to_string(review.transparentPixels) + " transparent." : "."));
  // Also keeps hundredths from dividing by zero when the sheet has no cells or is wholly
  // transparent.
  if (visible > 0) {
    lines.push_back("Mean distance " + hundredths(review.totalDistance, visible) + ", largest " +
                    std::to_string(review.largestDistance) +
                    (withTransparent ? ", over the visible pixels." : "."));
  }

  if (!review.offPalette.empty()) {
    lines.push_back("Colours not on the palette, most used first:");
    for (const ColourUse& use : review.offPalette) {
      lines.push_back(colourStart(use) + "became entry " + std::to_string(use.entry) + " (" +
                      hexColour(palette[use.entry] & rgbMask) + ") at distance " +
                      std::to_string(use.nearest.distance));
    }
    // The review may list only part of the colours; the others are known here just by their number
    // and their pixels.
    if (review.moreOffColours > 0) lines.push_back(moreLine(review.moreOffColours, review.moreOffPixels));
  }
  if (!review.ties.empty()) {
    lines.push_back("Ties, colours with two or more entries equally near; the highest entry is taken:");
    for (const ColourUse& use : review.ties) {
      lines.push_back(colourStart(use) + "entries " + entryList(entriesOf(use.nearest.entries)) +
                      " at distance " + std::to_string(use.nearest.distance) + ", entry " +
                      std::to_string(use.entry) + " taken");
    }
    if (review.moreTieColours > 0) lines.push_back(moreLine(review.moreTieColours, review.moreTiePixels));
  }
  if (withTransparent && cells > 0) {
    // The translucent count includes the pixels below half alpha, so these are taken off: 50
    // translucent and 30 transparent leave 20 partly transparent.
    const std::int64_t partly = review.translucentPixels - review.transparentPixels;
    lines.push_back("Transparency: " + counted(review.transparentPixels, "pixel") +
                    " below half alpha became entry " + std::to_string(review.transparent) +
                    ", which the preview shows see-through; " + counted(partly, "partly transparent pixel") +
                    " (alpha 128 to 254) " + (partly == 1 ? "was" : "were") + " matched by colour.");
  } else if (review.translucentPixels > 0) {
    lines.push_back("Transparency: " + counted(review.translucentPixels, "pixel") +
                    " not fully opaque; matched by colour alone, as if opaque. They became " +
                    translucentEntries(review) + ".");
  }
  paletteLines(review, palette, lines);
  // These pixels lie outside the whole cells, so the total in the report's second line does not
  // include them.
  if (review.marginPixels > 0) {
    lines.push_back("Margin: " + counted(review.marginPixels, "pixel") +
                    " right of the last whole column or below the last whole row, ignored.");
  }
  return lines;
}

}  // namespace kivex
