/*
 * Joins the PNG coders to output files, for a whole image in one call or for rows that arrive in
 * bands. Streamed rows go through the encoder, whose sink is the open file; the file becomes the
 * target's content at the commit, after the encoder has finished. The first failure stays in the
 * encoder, so a later add or finish returns it again until a new start clears it.
 */
#include "png_write_file.h"

#include <new>

namespace kivex {
namespace {

// Ends the writer with this result, success included. With the state gone and no failure stored,
// further rows or a second finish give NoImage.
Failure keep(IndexedPngWriter& writer, Failure failure) {
  writer.output.reset();
  writer.encoder.state.reset();
  writer.encoder.failure = std::move(failure);
  return writer.encoder.failure;
}

}  // namespace

Failure savePng(const std::string& path, const std::uint8_t* image) {
  if (image == nullptr) return {.code = FailureCode::NoImage};
  if (path.empty()) return {.code = FailureCode::EmptyPath};
  // Checked before the file is opened, so a refused image never touches the target.
  if (Failure failure = checkPngImage(image)) return failure;
  OutputFile file;
  if (Failure failure = openOutput(file, path)) return failure;
  if (Failure failure = writePng(outputSink(file), image)) return failure;
  return commitOutput(file);
}

Failure startStreamedPng(IndexedPngWriter& writer, const std::string& path, const StreamedPngForm& form) {
  if (path.empty()) return keep(writer, {.code = FailureCode::EmptyPath});
  if (form.width < 1 || form.height < 1)
    return keep(writer, {.code = FailureCode::EmptyImage, .value = form.width, .expected = form.height});
  // Opened first, as savePng does, so a bad path is named before any other reason.
  writer.output.reset(new (std::nothrow) OutputFile);
  if (!writer.output) return keep(writer, {.code = FailureCode::OutOfMemory});
  if (Failure failure = openOutput(*writer.output, path)) return keep(writer, std::move(failure));
  if (Failure failure = startStreamedPng(writer.encoder, outputSink(*writer.output), form))
    return keep(writer, std::move(failure));
  return {};
}

Failure startIndexedPng(IndexedPngWriter& writer, const std::string& path, std::int32_t width,
                        std::int32_t height, const Palette& colours) {
  return startStreamedPng(writer, path, indexedPngForm(width, height, colours));
}

Failure addIndexedRows(IndexedPngWriter& writer, const std::uint8_t* rows, std::int64_t pitch,
                       std::int32_t count) {
  // The encoder has already stored the failure and dropped its state, so only the file is left to
  // release here.
  if (Failure failure = addIndexedRows(writer.encoder, rows, pitch, count)) {
    // Discarded at once: the caller reports the failure, and nothing of the
    // file may be left by then.
    writer.output.reset();
    return failure;
  }
  return {};
}

Failure repeatLastRow(IndexedPngWriter& writer, std::int32_t count) {
  if (Failure failure = repeatLastRow(writer.encoder, count)) {
    writer.output.reset();
    return failure;
  }
  return {};
}

Failure finishIndexedPng(IndexedPngWriter& writer) {
  Failure failure = finishIndexedPng(writer.encoder);
  // Commits only a stream the encoder completed: if adding rows failed earlier, that failure comes
  // back here and the commit is skipped.
  if (!failure)
    failure = writer.output ? commitOutput(*writer.output) : Failure{.code = FailureCode::NoImage};
  return keep(writer, std::move(failure));
}

}  // namespace kivex
