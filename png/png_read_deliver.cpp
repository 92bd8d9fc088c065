// Row delivery: each unfiltered row converted into the image block, or
// handed to the caller's sink as pixels or as indices.

#include <cstdlib>

#include "png_read_internal.h"

namespace kivex {
namespace {

bool takesIndices(const PngReadState& state, const PngRowSink* sink) {
  if (sink == nullptr || sink->colours == nullptr || sink->indexRow == nullptr) return false;
  return state.colourType == colourTypePalette || (state.colourType == colourTypeGrey && state.bitDepth <= 8);
}

// Spreads the samples of a row below 8 bits to one byte each.
template <int Depth>
void unpackSamples(const std::uint8_t* row, std::uint8_t* out, std::int32_t width) {
  constexpr int perByte = 8 / Depth;
  constexpr unsigned mask = (1u << Depth) - 1;
  for (std::int32_t i = 0; i < width; ++i)
    out[i] = static_cast<std::uint8_t>((row[i / perByte] >> (8 - Depth * (i % perByte + 1))) & mask);
}

void deliverIndices(RowDelivery& delivery, std::int32_t k, const std::uint8_t* row) {
  const PngReadState& state = *delivery.conversion.state;
  std::uint8_t* out = delivery.pixelRow.get();
  switch (state.bitDepth) {
    case 8:
      delivery.sink->indexRow(delivery.sink->context, k, row);
      return;
    case 4:
      unpackSamples<4>(row, out, state.width);
      break;
    case 2:
      unpackSamples<2>(row, out, state.width);
      break;
    default:
      unpackSamples<1>(row, out, state.width);
      break;
  }
  delivery.sink->indexRow(delivery.sink->context, k, out);
}

// The sink's start, a refusal without a reason being out of memory.
bool startSink(const PngRowSink& sink, PngReadState& state) {
  if (sink.start(sink.context, state.width, state.height, state.failure)) return true;
  if (state.failure.code == FailureCode::None) state.failure.code = FailureCode::OutOfMemory;
  return false;
}

}  // namespace

bool startDelivery(PngReadState& state, ImageLayout layout, const PngRowSink* sink, RowDelivery& delivery) {
  // Adam7 rows come pass by pass, so an interlaced image is built whole and
  // handed to the sink afterwards.
  delivery.sink = state.interlaceMethod == 0 ? sink : nullptr;
  delivery.indexed = takesIndices(state, delivery.sink);
  if (delivery.sink == nullptr) return startImage(state, layout, delivery.target);
  const std::size_t rowSize = static_cast<std::size_t>(state.width) * 4;
  delivery.pixelRow.reset(static_cast<std::uint8_t*>(std::malloc(rowSize)));
  if (!delivery.pixelRow)
    return fail(state, {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(rowSize)});
  return startSink(*delivery.sink, state);
}

void prepareDelivery(const PngReadState& state, RowDelivery& delivery) {
  if (delivery.prepared) return;
  delivery.prepared = true;
  prepareRowConversion(state, delivery.conversion);
  if (delivery.indexed) delivery.sink->colours(delivery.sink->context, delivery.conversion.lookup);
}

void deliverRow(RowDelivery& delivery, int pass, std::int32_t k, const std::uint8_t* row,
                std::int32_t rowBytes) {
  if (delivery.sink == nullptr) {
    placeRow(delivery.conversion, delivery.target, pass, k, row, rowBytes);
    return;
  }
  if (delivery.indexed) {
    deliverIndices(delivery, k, row);
    return;
  }
  delivery.conversion.packed(delivery.conversion, row, 0, 1, delivery.pixelRow.get(), rowBytes);
  delivery.sink->row(delivery.sink->context, k, delivery.pixelRow.get());
}

bool deliverImage(PngReadState& state, const ImageTarget& image, const PngRowSink& sink) {
  if (!startSink(sink, state)) return false;
  for (std::int32_t y = 0; y < state.height; ++y) sink.row(sink.context, y, image.rowZero + y * image.pitch);
  return true;
}

}  // namespace kivex
