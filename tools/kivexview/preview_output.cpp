/*
 * Backs a preview target with a file: opening creates the OutputFile and gives its sink, then
 * commit or drop acts on that same object.
 */
#include "preview_output.h"

#include <new>

namespace kivex {
namespace {

Failure openFile(void* context, ByteSink& sink) {
  auto& file = *static_cast<PreviewOutput*>(context);
  if (file.path.empty()) return {.code = FailureCode::EmptyPath};
  file.output.reset(new (std::nothrow) OutputFile);
  if (!file.output) return {.code = FailureCode::OutOfMemory};
  if (Failure failure = openOutput(*file.output, file.path)) return failure;
  sink = outputSink(*file.output);
  return {};
}

void dropFile(void* context) { static_cast<PreviewOutput*>(context)->output.reset(); }

Failure commitFile(void* context) {
  auto& file = *static_cast<PreviewOutput*>(context);
  // Null before an open and again after a drop, so neither state can commit.
  if (!file.output) return {.code = FailureCode::NoImage};
  return commitOutput(*file.output);
}

}  // namespace

// The target keeps the address of `file`, which must outlive it and not move.
PreviewTarget previewOutputTarget(PreviewOutput& file) {
  return {.sink = {}, .context = &file, .open = openFile, .drop = dropFile, .commit = commitFile};
}

}  // namespace kivex
