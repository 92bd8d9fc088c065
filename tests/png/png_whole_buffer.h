#pragma once

// The whole-buffer decode, kept as the tests' reference for decodePng: it
// walks every chunk first, joining their image data, inflates the joined data with one uncompress call,
// and only then unfilters and converts the rows. decodePng must give the same
// image and the same failure for every input.

#include <cstddef>
#include <cstdint>

#include "png_read.h"
#include "png_read_internal.h"

namespace kivex::test {

// The whole walk and the header, keeping the image data in `joined` when it
// is given; false with the reason in the state.
[[nodiscard]] bool readStructure(PngReadState& state, JoinedImageData* joined = nullptr);

struct WholeBufferDecode {
  ByteSource source;
  PngReadState state;
  JoinedImageData joined;
  OwnedBytes inflated;
  std::size_t inflatedSize = 0;
};

// The chunk walk, the joined and inflated image data, palette and
// transparency; false with the reason in decode.state.failure.
[[nodiscard]] bool parsePng(WholeBufferDecode& decode, const std::uint8_t* bytes, std::size_t size);

// Builds the image from a parsed decode, unfiltering a copy of its data, so
// it can be built again; none with the reason in the state.
OwnedImage buildImage(WholeBufferDecode& decode, ImageLayout layout);

// Both steps, with the result in decodePng's form.
PngResult decodeWholeBuffer(const std::uint8_t* bytes, std::size_t size, ImageLayout layout);

}  // namespace kivex::test
