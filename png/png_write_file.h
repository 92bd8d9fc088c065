#pragma once

// The PNG writers into files, through the output files (output_file.h): what
// a failure leaves of a target is decided there.

#include <cstdint>
#include <memory>
#include <string>

#include "failure.h"
#include "output_file.h"
#include "palette.h"
#include "png_write.h"

namespace kivex {

// Writes `image` to `path` through writePng. Gives no failure when the whole
// file was written, or NoImage, EmptyPath, BytesPerPixel, EmptyImage,
// OutOfMemory, CompressFailed, CompressedTooLarge, or System with the errno
// of the file call that failed.
[[nodiscard]] Failure savePng(const std::string& path, const std::uint8_t* image);

// An IndexedPngEncoder writing a file. Destroyed before finishIndexedPng
// succeeds, it leaves the target as it was.
struct IndexedPngWriter {
  IndexedPngEncoder encoder;
  std::unique_ptr<OutputFile> output;
};

// Starts writing the 4-bit palette PNG to `path`, which is opened before
// anything else is done. Gives EmptyPath, EmptyImage, System when the file
// cannot be opened, or a failure of the encoder's start; the writer keeps
// that failure and gives it again from every call.
[[nodiscard]] Failure startIndexedPng(IndexedPngWriter& writer, const std::string& path, std::int32_t width,
                                      std::int32_t height, const Palette& colours);

// Starts writing a PNG of `form` to `path` as startIndexedPng does, with
// the same failures.
[[nodiscard]] Failure startStreamedPng(IndexedPngWriter& writer, const std::string& path,
                                       const StreamedPngForm& form);

// Adds rows as the encoder's addIndexedRows and repeatLastRow do.
[[nodiscard]] Failure addIndexedRows(IndexedPngWriter& writer, const std::uint8_t* rows, std::int64_t pitch,
                                     std::int32_t count);
[[nodiscard]] Failure repeatLastRow(IndexedPngWriter& writer, std::int32_t count);

// Once every row is added: writes the rest and makes the file the target's
// content. Gives the writer's first failure, or System from the last write
// or the commit.
[[nodiscard]] Failure finishIndexedPng(IndexedPngWriter& writer);

}  // namespace kivex
