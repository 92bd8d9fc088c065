#pragma once

// The preview's target as a file, through the output files (output_file.h):
// what a failure leaves of it is decided there.

#include <memory>
#include <string>

#include "output_file.h"
#include "sheet_review.h"

namespace kivex {

// The file at `path`, opened when the preview starts (EmptyPath for an
// empty name, or openOutput's failure) and replaced only on the commit.
struct PreviewOutput {
  std::string path;
  std::unique_ptr<OutputFile> output;
};

PreviewTarget previewOutputTarget(PreviewOutput& file);

}  // namespace kivex
