// Row delivery: each unfiltered row converted into the image block, or
// handed to the caller's sink as pixels or as indices.

#include <algorithm>
#include <cstdlib>

#include "png_read_internal.h"

namespace kivex {
namespace {

bool takesIndices(const PngReadState& state, const PngRowSink* sink) {
  if (sink == nullptr || sink->colours == nullptr || sink->indexRow == nullptr) return false;
  return state.colourType == colourTypePalette || (state.colourType == colourTypeGrey && state.bitDepth <= 8);
}

// An interlaced image goes to the sink pass by pass only if it can take
// every row that way.
bool takesPasses(const PngRowSink* sink, bool indexed) {
  return sink != nullptr && sink->startPasses != nullptr && sink->passRow != nullptr &&
         (!indexed || sink->indexPassRow != nullptr);
}

// Spreads the `count` samples of a row below 8 bits to one byte each.
template <int Depth>
void unpackSamples(const std::uint8_t* row, std::uint8_t* out, std::int32_t count) {
  constexpr int perByte = 8 / Depth;
  constexpr unsigned mask = (1u << Depth) - 1;
  for (std::int32_t i = 0; i < count; ++i)
    out[i] = static_cast<std::uint8_t>((row[i / perByte] >> (8 - Depth * (i % perByte + 1))) & mask);
}

// The row's `count` samples one byte each: in place at 8 bits, else in pixelRow.
const std::uint8_t* indicesOf(RowDelivery& delivery, const std::uint8_t* row, std::int32_t count) {
  std::uint8_t* out = delivery.pixelRow.get();
  switch (delivery.conversion.state->bitDepth) {
    case 8:
      return row;
    case 4:
      unpackSamples<4>(row, out, count);
      break;
    case 2:
      unpackSamples<2>(row, out, count);
      break;
    default:
      unpackSamples<1>(row, out, count);
      break;
  }
  return out;
}

Failure deliverPassRow(RowDelivery& delivery, int pass, std::int32_t k, const std::uint8_t* row,
                       std::int32_t rowBytes) {
  const PngReadState& state = *delivery.conversion.state;
  const Adam7Pass& geometry = adam7Pass(pass);
  PngPassRow where{.pass = pass,
                   .y = geometry.startRow + k * geometry.rowStep,
                   .firstColumn = geometry.startColumn,
                   .columnStep = geometry.columnStep,
                   .count = passColumns(state, pass)};
  // Pass 7 takes every odd row whole, the other passes having filled the even rows.
  if (pass == 7) where.rowsDone = std::min(where.y + 1, state.height);
  const PngRowSink& sink = *delivery.sink;
  if (delivery.indexed) return sink.indexPassRow(sink.context, where, indicesOf(delivery, row, where.count));
  delivery.conversion.packed(delivery.conversion, row, 0, 1, delivery.pixelRow.get(), rowBytes);
  return sink.passRow(sink.context, where, delivery.pixelRow.get());
}

bool startSink(const PngRowSink& sink, PngReadState& state, bool passes) {
  Failure refused = (passes ? sink.startPasses : sink.start)(sink.context, state.width, state.height);
  return !refused || fail(state, std::move(refused));
}

}  // namespace

bool startDelivery(PngReadState& state, ImageLayout layout, const PngRowSink* sink, RowDelivery& delivery) {
  // Adam7 rows come pass by pass, so an interlaced image is built whole and
  // handed to the sink afterwards unless the sink takes them so.
  const bool indexed = takesIndices(state, sink);
  delivery.sink = state.interlaceMethod == 0 || takesPasses(sink, indexed) ? sink : nullptr;
  delivery.indexed = delivery.sink != nullptr && indexed;
  if (delivery.sink == nullptr) return startImage(state, layout, delivery.target);
  const std::size_t rowSize = static_cast<std::size_t>(state.width) * 4;
  delivery.pixelRow.reset(static_cast<std::uint8_t*>(std::malloc(rowSize)));
  if (!delivery.pixelRow)
    return fail(state, {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(rowSize)});
  return startSink(*delivery.sink, state, state.interlaceMethod == 1);
}

void prepareDelivery(const PngReadState& state, RowDelivery& delivery) {
  if (delivery.prepared) return;
  delivery.prepared = true;
  prepareRowConversion(state, delivery.conversion);
  if (delivery.indexed) delivery.sink->colours(delivery.sink->context, delivery.conversion.lookup);
}

Failure deliverRow(RowDelivery& delivery, int pass, std::int32_t k, const std::uint8_t* row,
                   std::int32_t rowBytes) {
  if (delivery.sink == nullptr) {
    placeRow(delivery.conversion, delivery.target, pass, k, row, rowBytes);
    return {};
  }
  if (delivery.conversion.state->interlaceMethod == 1)
    return deliverPassRow(delivery, pass, k, row, rowBytes);
  if (delivery.indexed)
    return delivery.sink->indexRow(delivery.sink->context, k,
                                   indicesOf(delivery, row, delivery.conversion.state->width));
  delivery.conversion.packed(delivery.conversion, row, 0, 1, delivery.pixelRow.get(), rowBytes);
  return delivery.sink->row(delivery.sink->context, k, delivery.pixelRow.get());
}

bool deliverImage(PngReadState& state, const ImageTarget& image, const PngRowSink& sink) {
  if (!startSink(sink, state, false)) return false;
  for (std::int32_t y = 0; y < state.height; ++y) {
    if (Failure stopped = sink.row(sink.context, y, image.rowZero + y * image.pitch))
      return fail(state, std::move(stopped));
  }
  return true;
}

}  // namespace kivex
