/*
 * Decodes a PNG in stages, each finishing its whole output before the next starts. parsePng fills
 * a WholeBufferDecode with the joined and inflated data, and buildImage turns that into pixels.
 * buildImage relies on the size checks made during parsing, so it may run only after parsePng has
 * returned true. Failures travel in the shared state.
 */
#include "png_whole_buffer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace kivex::test {
namespace {

bool inflateImageData(WholeBufferDecode& decode) {
  PngReadState& state = decode.state;
  // checkImageSizes has bounded both figures below 2^31.
  const std::int64_t capacity = inflateCapacity(rawImageSize(state));
  const JoinedImageData& gathered = decode.joined;
  const std::size_t gatheredSize = gathered.size;
  // Both checks run before the allocation, so a refused file never costs the output buffer.
  if (!checkImageDataSize(state) || !checkCompressedSize(state, gatheredSize)) return false;
  OwnedBytes output(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(capacity))));
  if (!output) return fail(state, {.code = FailureCode::OutOfMemory, .value = capacity});
  // Holds the room available going in and the bytes written coming out.
  uLongf produced = static_cast<uLongf>(capacity);
  const int status =
      uncompress(output.get(), &produced, gathered.block.get(), static_cast<uLong>(gatheredSize));
  // The buffer is handed over before the status is judged, so after a failure only the return
  // value tells that it is unusable.
  decode.inflated = std::move(output);
  decode.inflatedSize = produced;
  return checkInflateResult(state, status, static_cast<std::int64_t>(produced));
}

}  // namespace

bool readStructure(PngReadState& state, JoinedImageData* joined) {
  state.joined = joined;
  const bool read = startWalk(state) && finishWalk(state) &&
                    (joined == nullptr || finishJoin(state, *joined)) && readHeader(state);
  // Cleared on success and failure alike, so the state keeps no pointer to the caller's object.
  state.joined = nullptr;
  return read;
}

bool parsePng(WholeBufferDecode& decode, const std::uint8_t* bytes, std::size_t size) {
  PngReadState& state = decode.state;
  decode.source = memorySource(bytes, size);
  initPngState(state, decode.source);
  if (!readStructure(state, &decode.joined) || !inflateImageData(decode)) return false;
  bytesPerPixel(state);
  if (state.colourType == colourTypePalette && !readPalette(state)) return false;
  return readTransparency(state);
}

OwnedImage buildImage(WholeBufferDecode& decode, ImageLayout layout) {
  PngReadState& state = decode.state;
  OwnedBytes work(static_cast<std::uint8_t*>(std::malloc(decode.inflatedSize)));
  if (!work) {
    (void)fail(state,
               {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(decode.inflatedSize)});
    return nullptr;
  }
  std::memcpy(work.get(), decode.inflated.get(), decode.inflatedSize);
  ImageTarget target;
  if (!startImage(state, layout, target)) return nullptr;
  RowConversion conversion;
  prepareRowConversion(state, conversion);
  const bool interlaced = state.interlaceMethod == 1;
  const int passes = interlaced ? 7 : 1;
  // The inflated size was checked against the sum of every pass's rows, so
  // the walk below stays inside the work copy.
  std::uint8_t* position = work.get();
  for (int pass = 1; pass <= passes; ++pass) {
    const std::int32_t rowBytes = passRowBytes(state, pass);
    const std::int32_t rows = passRows(state, pass);
    for (std::int32_t k = 0; k < rows; ++k, position += rowBytes) {
      const int filterType = position[0];
      // Rows are unfiltered in place, top down, because a filter may need the finished row above.
      // rowBytes counts the filter byte: three 4-byte pixels take 13. k restarts at 0 in each
      // pass, so a pass's first row never draws on the pass before.
      if (!unfilterRow(position + 1, filterType, k, rowBytes, state.bytesPerPixel)) {
        (void)fail(state, {.code = FailureCode::BadFilterType,
                           .value = filterType,
                           .row = k,
                           .pass = interlaced ? pass : 0});
        return nullptr;
      }
      placeRow(conversion, target, pass, k, position + 1, rowBytes);
    }
  }
  if (layout == ImageLayout::Headerless)
    swapRedBlue(target.block.get(), state.width, state.height, state.width * 4);
  // A member of a local is not moved implicitly on return, so the move is spelled out.
  return std::move(target.block);
}

PngResult decodeWholeBuffer(const std::uint8_t* bytes, std::size_t size, ImageLayout layout) {
  WholeBufferDecode decode;
  PngResult result;
  if (parsePng(decode, bytes, size)) result.image = buildImage(decode, layout);
  // Copied in either case, since buildImage can fail after a good parse.
  result.failure = decode.state.failure;
  return result;
}

}  // namespace kivex::test
