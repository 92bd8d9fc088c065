#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.h"
#include "image.h"

namespace kivex {

struct [[nodiscard]] PngResult {
  OwnedImage image;  // null when the PNG was not decoded
  Failure failure;   // why, when there is no image
};

// Either gives an image in `layout` that the caller owns, or none and the
// reason: System or FileEmpty for a file that cannot be read, any of the
// reader's codes for a file that is not a sound PNG, OutOfMemory.
PngResult loadPng(const std::string& path, ImageLayout layout);
PngResult decodePng(const std::uint8_t* bytes, std::size_t size, ImageLayout layout);

// Takes the pixels of an image row by row, top to bottom, each row as the
// full-header layout holds it (4 bytes per pixel: blue, green, red, alpha).
// Every call that takes rows gives no failure to go on, or the reason the
// sink cannot: no row reaches it after that, and the decode gives that
// reason as it is, unless the rest of the file, still read and unfiltered,
// has a fault of its own.
struct PngRowSink {
  void* context = nullptr;
  // Called once, before any row. No failure when the sink takes an image of
  // this size, else the reason it cannot; the decode then gives that reason
  // as it gives an image it has no memory for.
  Failure (*start)(void* context, std::int32_t width, std::int32_t height) = nullptr;
  // `pixels` is valid only during the call.
  Failure (*row)(void* context, std::int32_t y, const std::uint8_t* pixels) = nullptr;
  // Optional, both or neither. A sink that maps colours to something of its
  // own can then take a palette image, or a grey one of up to 8 bits, as
  // indices: `colours` is called once after start with the pixel `row` would
  // give for each of the 256 possible indices or samples (those a row of the
  // image cannot hold have no meaning), and the rows come to `indexRow` instead,
  // one byte per pixel, whatever the bit depth.
  void (*colours)(void* context, const std::uint8_t (*pixels)[4]) = nullptr;
  Failure (*indexRow)(void* context, std::int32_t y, const std::uint8_t* indices) = nullptr;
  // Optional. An interlaced image comes to `row` whole once it is decoded,
  // unless the sink has `startPasses` and `passRow` (and `indexPassRow`,
  // where it takes indices): it is then started with `startPasses` instead
  // of `start`, and its rows come pass by pass as they are decoded, each
  // pixel once over the seven passes, with `pixels` or `indices` as `row`
  // and `indexRow` give them.
  Failure (*startPasses)(void* context, std::int32_t width, std::int32_t height) = nullptr;
  Failure (*passRow)(void* context, const struct PngPassRow& row, const std::uint8_t* pixels) = nullptr;
  Failure (*indexPassRow)(void* context, const struct PngPassRow& row, const std::uint8_t* indices) = nullptr;
};

// Where the pixels of one row of an Adam7 pass lie in the image: `count`
// pixels of image row `y`, at columns firstColumn, firstColumn + columnStep
// and so on. Every pixel of the image rows above `rowsDone` has come.
struct PngPassRow {
  int pass = 1;
  std::int32_t y = 0;
  std::int32_t firstColumn = 0;
  std::int32_t columnStep = 1;
  std::int32_t count = 0;
  std::int32_t rowsDone = 0;
};

// Decodes as loadPng does in the full-header layout, with the same failures,
// but hands the rows to `sink` as they are decoded instead of building the
// image, where the file and the sink allow it. Rows may reach the sink
// before a fault later in the file is found, so what the caller makes of them
// stands only once this gives no failure. Large images may be inflated on a
// second thread; the sink is always called from the caller's thread.
Failure loadPngRows(const std::string& path, const PngRowSink& sink);

}  // namespace kivex
