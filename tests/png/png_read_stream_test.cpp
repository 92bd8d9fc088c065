// decodePng inflates the image data in bands as the chunk walk reaches it,
// and decodePngRows does the same handing rows to a sink, on one thread or
// two, from memory, from a file or from a pipe; the tests' whole-buffer
// decode walks every chunk first and inflates the joined data with one
// uncompress call. They
// must give the same pixels and the same reason for every file, however its
// data is split, cut, lengthened or damaged.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "png_fixtures.h"
#include "png_read.h"
#include "png_read_internal.h"
#include "png_sources.h"
#include "png_whole_buffer.h"

namespace kivex::test {
namespace {

const std::uint8_t* bytesOf(const Bytes& file) { return reinterpret_cast<const std::uint8_t*>(file.data()); }

void expectSameFailure(const Failure& got, const Failure& reference) {
  EXPECT_EQ(describeFailure(got), describeFailure(reference));
  EXPECT_EQ(got.code, reference.code);
  EXPECT_EQ(got.value, reference.value);
  EXPECT_EQ(got.expected, reference.expected);
  EXPECT_EQ(got.row, reference.row);
  EXPECT_EQ(got.pass, reference.pass);
}

// What a row sink was handed: the rows in the order they came, after one start.
struct SunkRows {
  bool refuseStart = false;
  int starts = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::int32_t> order;
  Bytes pixels;
};

PngRowSink sinkInto(SunkRows& rows) {
  PngRowSink sink;
  sink.context = &rows;
  sink.start = [](void* context, std::int32_t width, std::int32_t height) {
    auto& sunk = *static_cast<SunkRows*>(context);
    ++sunk.starts;
    sunk.width = width;
    sunk.height = height;
    return sunk.refuseStart ? Failure{.code = FailureCode::OutOfMemory} : Failure{};
  };
  sink.row = [](void* context, std::int32_t y, const std::uint8_t* pixels) {
    auto& sunk = *static_cast<SunkRows*>(context);
    EXPECT_EQ(sunk.starts, 1);
    sunk.order.push_back(y);
    sunk.pixels.append(reinterpret_cast<const char*>(pixels), static_cast<std::size_t>(sunk.width) * 4);
    return Failure{};
  };
  return sink;
}

// An interlaced image's pass rows placed where they land, each pixel once,
// and the rows whose every pixel had come by each pass row.
struct SunkPasses {
  int starts = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes pixels;
  std::vector<int> times;  // per pixel: how often it came
  bool rowsDoneTooEarly = false;
};

void placePassRow(SunkPasses& passes, const PngPassRow& row, const std::uint8_t* pixels) {
  ASSERT_GE(row.y, 0);
  ASSERT_LT(row.y, passes.height);
  for (std::int32_t i = 0; i < row.count; ++i) {
    const std::int64_t x = row.firstColumn + std::int64_t{i} * row.columnStep;
    ASSERT_LT(x, passes.width);
    const auto at = static_cast<std::size_t>(row.y) * static_cast<std::size_t>(passes.width) +
                    static_cast<std::size_t>(x);
    ++passes.times[at];
    std::memcpy(passes.pixels.data() + 4 * at, pixels + 4 * i, 4);
  }
  // Every pixel of the rows said to be done has come.
  for (std::size_t at = 0;
       at < static_cast<std::size_t>(row.rowsDone) * static_cast<std::size_t>(passes.width); ++at)
    if (passes.times[at] == 0) passes.rowsDoneTooEarly = true;
}

PngRowSink passSinkInto(SunkPasses& sunk) {
  PngRowSink sink;
  sink.context = &sunk;
  sink.start = [](void*, std::int32_t, std::int32_t) {
    ADD_FAILURE() << "an interlaced image must start through startPasses";
    return Failure{.code = FailureCode::OutOfMemory};
  };
  sink.startPasses = [](void* context, std::int32_t width, std::int32_t height) {
    auto& passes = *static_cast<SunkPasses*>(context);
    ++passes.starts;
    passes.width = width;
    passes.height = height;
    passes.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, '\0');
    passes.times.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return Failure{};
  };
  sink.row = [](void*, std::int32_t, const std::uint8_t*) {
    ADD_FAILURE() << "a whole row of an interlaced image";
    return Failure{};
  };
  sink.passRow = [](void* context, const PngPassRow& row, const std::uint8_t* pixels) {
    placePassRow(*static_cast<SunkPasses*>(context), row, pixels);
    return Failure{};
  };
  return sink;
}

void expectSamePasses(const Bytes& file, const PngResult& whole) {
  SCOPED_TRACE("pass rows");
  SunkPasses passes;
  const PngRowSink sink = passSinkInto(passes);
  ByteSource source = memorySource(bytesOf(file), file.size());
  const Failure failure = decodeSource(source, ImageLayout::Full, &sink, 0).failure;
  expectSameFailure(failure, whole.failure);
  if (!whole.image) return;
  const ImageInfo info = imageInfo(whole.image.get());
  ASSERT_EQ(passes.starts, 1);
  EXPECT_FALSE(passes.rowsDoneTooEarly);
  for (std::int32_t y = 0; y < info.height; ++y) {
    const std::size_t rowSize = static_cast<std::size_t>(info.width) * 4;
    for (std::int32_t x = 0; x < info.width; ++x)
      ASSERT_EQ(passes.times[static_cast<std::size_t>(y) * static_cast<std::size_t>(info.width) +
                             static_cast<std::size_t>(x)],
                1)
          << "pixel " << x << ", " << y;
    ASSERT_EQ(std::memcmp(passes.pixels.data() + static_cast<std::size_t>(y) * rowSize,
                          info.pixels + y * info.pitch, rowSize),
              0)
        << "row " << y;
  }
}

// The row decode with the second thread forced on for any non-interlaced image.
Failure decodeRowsOnTwoThreads(const Bytes& file, const PngRowSink& sink) {
  ByteSource source = memorySource(bytesOf(file), file.size());
  return decodeSource(source, ImageLayout::Full, &sink, 0).failure;
}

// The rows handed to a sink, one thread or two, must be the full-header
// image's rows, top to bottom, and a failure the whole-buffer decode's.
void expectSameRows(const Bytes& file, const PngResult& whole) {
  for (bool twoThreads : {false, true}) {
    SCOPED_TRACE(twoThreads ? "rows, two threads" : "rows");
    SunkRows rows;
    const PngRowSink sink = sinkInto(rows);
    const Failure failure =
        twoThreads ? decodeRowsOnTwoThreads(file, sink) : decodePngRows(bytesOf(file), file.size(), sink);
    expectSameFailure(failure, whole.failure);
    if (!whole.image) continue;
    const ImageInfo info = imageInfo(whole.image.get());
    ASSERT_EQ(rows.height, info.height);
    ASSERT_EQ(rows.order.size(), static_cast<std::size_t>(info.height));
    for (std::int32_t y = 0; y < info.height; ++y) {
      ASSERT_EQ(rows.order[static_cast<std::size_t>(y)], y);
      const std::size_t rowSize = static_cast<std::size_t>(info.width) * 4;
      ASSERT_EQ(std::memcmp(rows.pixels.data() + static_cast<std::size_t>(y) * rowSize,
                            info.pixels + y * info.pitch, rowSize),
                0)
          << "row " << y;
    }
  }
}

// The decode of `file` from a descriptor: a regular file in memory, whose
// size is known, or a pipe, whose size is not.
PngResult decodeFromDescriptor(const Bytes& file, bool pipe) {
  int fds[2] = {-1, -1};
  std::thread writer;
  if (pipe) {
    EXPECT_EQ(::pipe(fds), 0);
    writer = std::thread([&] {
      for (std::size_t at = 0; at < file.size();) {
        const ssize_t n = ::write(fds[1], file.data() + at, file.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
  } else {
    fds[0] = ::memfd_create("png", MFD_CLOEXEC);
    EXPECT_GE(fds[0], 0);
    EXPECT_EQ(::write(fds[0], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    EXPECT_EQ(::lseek(fds[0], 0, SEEK_SET), 0);
  }
  ByteSource source;
  int osError = 0;
  EXPECT_TRUE(fileSource(fds[0], source, osError));
  PngResult result = decodeSource(source, ImageLayout::Full);
  if (pipe) {
    // The reader stops at its answer; the writer must not wait for it.
    ::close(fds[0]);
    writer.join();
  } else {
    ::close(fds[0]);
  }
  return result;
}

void expectSameImage(const PngResult& got, const PngResult& whole, std::int64_t size) {
  expectSameFailure(got.failure, whole.failure);
  ASSERT_EQ(got.image != nullptr, whole.image != nullptr);
  if (got.image) {
    EXPECT_EQ(std::memcmp(got.image.get(), whole.image.get(), static_cast<std::size_t>(size)), 0);
  }
}

void expectSameOutcome(const Bytes& file, ImageLayout layout) {
  SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)));
  const PngResult streamed = decodePng(bytesOf(file), file.size(), layout);
  const PngResult whole = decodeWholeBuffer(bytesOf(file), file.size(), layout);
  expectSameFailure(streamed.failure, whole.failure);
  if (layout == ImageLayout::Full) {
    expectSameRows(file, whole);
    PngReadState header;
    ByteSource headerSource = memorySource(bytesOf(file), file.size());
    initPngState(header, headerSource);
    if (readStructure(header) && header.interlaceMethod == 1) expectSamePasses(file, whole);
    std::int64_t size = 0;
    if (whole.image) {
      const ImageInfo info = imageInfo(whole.image.get());
      size = layoutGeometry(layout, info.width, info.height).blockSize;
    }
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
      expectSameImage(decodeFromDescriptor(file, pipe), whole, size);
    }
  }
  ASSERT_EQ(streamed.image != nullptr, whole.image != nullptr);
  if (!streamed.image) return;
  ByteSource source = memorySource(bytesOf(file), file.size());
  PngReadState header;
  initPngState(header, source);
  ASSERT_TRUE(readStructure(header));
  const std::int64_t size = layoutGeometry(layout, header.width, header.height).blockSize;
  EXPECT_EQ(std::memcmp(streamed.image.get(), whole.image.get(), static_cast<std::size_t>(size)), 0);
}

// A picture whose rows use every filter type and whose inflated data spans
// more than one band, so rows are unfiltered across band edges.
struct Picture {
  int colourType;
  int bitDepth;
  int interlace;
  std::uint32_t width;
  std::uint32_t height;
};

Bytes pictureFile(const Picture& p) {
  EncodeRequest request;
  request.width = static_cast<int>(p.width);
  request.height = static_cast<int>(p.height);
  request.bitDepth = p.bitDepth;
  request.colourType = p.colourType;
  request.interlace = p.interlace;
  const int channels = p.colourType == 2 ? 3 : p.colourType == 4 ? 2 : p.colourType == 6 ? 4 : 1;
  const std::size_t rowBytes =
      (std::size_t{p.width} * static_cast<std::size_t>(channels * p.bitDepth) + 7) / 8;
  if (p.colourType == 3) {
    for (int i = 0; i < 3 << p.bitDepth; ++i) request.palette.push_back(static_cast<std::uint8_t>(i * 7));
  }
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::vector<std::uint8_t> row(rowBytes);
    for (std::size_t x = 0; x < rowBytes; ++x) {
      // Smooth gradients with some noise, so that every filter type pays somewhere.
      seed = seed * 1103515245u + 12345u;
      const unsigned noise = (seed >> 16) % 5;
      row[x] = static_cast<std::uint8_t>(x * 3 + y * 5 + (y % 7 == 0 ? noise * 40 : noise));
    }
    request.rows.push_back(row);
  }
  return libpngEncode(request);
}

// The IDAT data of a file made by simpleChunks or libpng, joined.
Bytes joinedImageData(const Bytes& file) {
  Bytes data;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = static_cast<std::uint32_t>(static_cast<unsigned char>(file[at])) << 24 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 1])) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 2])) << 8 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 3]));
    if (file.compare(at + 4, 4, "IDAT") == 0) data += file.substr(at + 8, length);
    at += 12 + std::size_t{length};
  }
  return data;
}

// The file's chunks other than IDAT, and its image data in pieces of the given
// sizes (the last piece takes the rest), with an empty IDAT between pieces.
Bytes withImageData(const Bytes& file, const Bytes& data, std::size_t pieceSize) {
  std::vector<RawChunk> chunks;
  std::size_t at = 8;
  bool placed = false;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = static_cast<std::uint32_t>(static_cast<unsigned char>(file[at])) << 24 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 1])) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 2])) << 8 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 3]));
    const std::string type = file.substr(at + 4, 4);
    if (type != "IDAT") {
      chunks.push_back({type, file.substr(at + 8, length)});
    } else if (!placed) {
      placed = true;
      chunks.reserve(chunks.size() + 2 * (data.size() / pieceSize + 1) + 4);
      for (std::size_t start = 0; start < data.size(); start += pieceSize) {
        chunks.push_back({"IDAT", data.substr(start, pieceSize)});
        chunks.push_back({"IDAT", ""});
      }
    }
    at += 12 + std::size_t{length};
  }
  return pngFile(chunks);
}

// The image data's raw form, inflated whole.
Bytes inflatedData(const Bytes& file) {
  WholeBufferDecode decode;
  EXPECT_TRUE(parsePng(decode, bytesOf(file), file.size()));
  return Bytes(reinterpret_cast<const char*>(decode.inflated.get()), decode.inflatedSize);
}

const Picture pictures[] = {
    {6, 8, 0, 300, 150},   // RGBA, two bands
    {6, 8, 0, 256, 520},   // more bands than the two-thread decode keeps in flight
    {6, 8, 1, 300, 150},   // the same interlaced
    {2, 16, 0, 200, 120},  // 6-byte pixels
    {3, 4, 1, 70, 33},     // packed palette, every Adam7 pass
    {0, 1, 0, 1, 3},       // rows of one data byte
};

// Wide enough that an Adam7 pass of narrower rows fills a band with more rows
// than the widest pass would.
const Picture largePictures[] = {
    {6, 8, 1, 1024, 300},
    {2, 8, 0, 1500, 90},
};

TEST(Streaming, SplitDataDecodesAsWhole) {
  std::vector<Picture> all(std::begin(pictures), std::end(pictures));
  all.insert(all.end(), std::begin(largePictures), std::end(largePictures));
  for (const Picture& p : all) {
    SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) + " type " +
                 std::to_string(p.colourType));
    const Bytes file = pictureFile(p);
    const Bytes data = joinedImageData(file);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, data.size()}) {
      // Byte-sized pieces of a large picture only make the test slow.
      if (piece < 64 && data.size() > 50000) continue;
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      const Bytes split = withImageData(file, data, piece);
      const PngResult result = decodePng(bytesOf(split), split.size(), ImageLayout::Full);
      ASSERT_TRUE(result.image) << describeFailure(result.failure);
      Rgba expected;
      ASSERT_TRUE(libpngDecode(file, expected));
      const Rgba ours = fullLayoutPixels(result.image.get());
      EXPECT_EQ(ours.pixels, expected.pixels);
      for (ImageLayout layout : {ImageLayout::Full, ImageLayout::Compact, ImageLayout::Headerless})
        expectSameOutcome(split, layout);
    }
  }
}

// Each variant of a picture's image data, decoded both ways.
struct DataVariant {
  const char* name;
  std::function<Bytes(const Bytes& data, const Bytes& raw, std::size_t lastRow)> make;
};

Bytes flipped(Bytes data, std::size_t at) {
  data[at] = static_cast<char>(data[at] ^ 0x5A);
  return data;
}

// A filter type above 4 in the row that starts at `rowStart`.
Bytes badFilterAt(Bytes raw, std::size_t rowStart) {
  raw[rowStart] = 9;
  return raw;
}

// Where the last row starts: the pictures are tall enough for Adam7 pass 7
// to hold the last row.
std::size_t lastRowStart(const Bytes& file, const Bytes& raw) {
  ByteSource source = memorySource(bytesOf(file), file.size());
  PngReadState state;
  initPngState(state, source);
  EXPECT_TRUE(readStructure(state));
  return raw.size() - static_cast<std::size_t>(passRowBytes(state, state.interlaceMethod == 1 ? 7 : 1));
}

const DataVariant variants[] = {
    {"intact", [](const Bytes& data, const Bytes&, std::size_t) { return data; }},
    {"trailing bytes after the stream",
     [](const Bytes& data, const Bytes&, std::size_t) { return data + "trailing"; }},
    {"checksum damaged",
     [](const Bytes& data, const Bytes&, std::size_t) { return flipped(data, data.size() - 1); }},
    {"cut before the checksum",
     [](const Bytes& data, const Bytes&, std::size_t) { return data.substr(0, data.size() - 4); }},
    {"cut in half",
     [](const Bytes& data, const Bytes&, std::size_t) { return data.substr(0, data.size() / 2); }},
    {"zlib header damaged", [](const Bytes& data, const Bytes&, std::size_t) { return flipped(data, 1); }},
    {"a preset dictionary asked for",
     [](const Bytes& data, const Bytes&, std::size_t) {
       Bytes withDictionary = data;
       withDictionary[1] = static_cast<char>(0xBB);  // FDICT with a valid header check: 0x78BB % 31 == 0
       return withDictionary;
     }},
    {"damaged early", [](const Bytes& data, const Bytes&,
                         std::size_t) { return flipped(data, std::min<std::size_t>(20, data.size() - 5)); }},
    {"damaged in the middle",
     [](const Bytes& data, const Bytes&, std::size_t) { return flipped(data, data.size() / 2); }},
    {"one byte short",
     [](const Bytes&, const Bytes& raw, std::size_t) { return zlibCompress(raw.substr(0, raw.size() - 1)); }},
    {"one byte long", [](const Bytes&, const Bytes& raw, std::size_t) { return zlibCompress(raw + '\0'); }},
    {"long up to the capacity",
     [](const Bytes&, const Bytes& raw, std::size_t) {
       const std::int64_t size = static_cast<std::int64_t>(raw.size());
       return zlibCompress(raw + Bytes(static_cast<std::size_t>(inflateCapacity(size) - size), '\0'));
     }},
    {"one past the capacity",
     [](const Bytes&, const Bytes& raw, std::size_t) {
       const std::int64_t size = static_cast<std::int64_t>(raw.size());
       return zlibCompress(raw + Bytes(static_cast<std::size_t>(inflateCapacity(size) - size + 1), '\0'));
     }},
    {"past the capacity and cut",
     [](const Bytes&, const Bytes& raw, std::size_t) {
       const Bytes data = zlibCompress(raw + raw);
       return data.substr(0, data.size() - 2);
     }},
    {"bad filter in the last row",
     [](const Bytes&, const Bytes& raw, std::size_t lastRow) {
       return zlibCompress(badFilterAt(raw, lastRow));
     }},
    {"bad filter in the last row, one byte long",
     [](const Bytes&, const Bytes& raw, std::size_t lastRow) {
       return zlibCompress(badFilterAt(raw, lastRow) + '\0');
     }},
    {"bad filter, then the stream cut",
     [](const Bytes&, const Bytes& raw, std::size_t) {
       const Bytes data = zlibCompress(badFilterAt(raw, 0));
       return data.substr(0, data.size() - 6);
     }},
    {"bad filter, then a damaged checksum",
     [](const Bytes&, const Bytes& raw, std::size_t) {
       const Bytes data = zlibCompress(badFilterAt(raw, 0));
       return flipped(data, data.size() - 2);
     }},
};

TEST(Streaming, EveryVariantOfTheDataFailsAsTheWholeBufferDoes) {
  for (const Picture& p : pictures) {
    SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) + " type " +
                 std::to_string(p.colourType));
    const Bytes file = pictureFile(p);
    const Bytes data = joinedImageData(file);
    const Bytes raw = inflatedData(file);
    const std::size_t lastRow = lastRowStart(file, raw);
    for (const DataVariant& v : variants) {
      SCOPED_TRACE(v.name);
      const Bytes changed = v.make(data, raw, lastRow);
      for (std::size_t piece : {std::size_t{3}, changed.size()}) {
        const Bytes variant = withImageData(file, changed, piece);
        for (ImageLayout layout : {ImageLayout::Full, ImageLayout::Headerless})
          expectSameOutcome(variant, layout);
      }
    }
  }
}

// Byte flips over the whole stream of a small image: most give zlib errors,
// some a wrong checksum only, some reach the filter bytes.
TEST(Streaming, FlipsAnywhereInTheDataFailAsTheWholeBufferDoes) {
  const Bytes file = pictureFile({6, 8, 1, 40, 21});
  const Bytes data = joinedImageData(file);
  for (std::size_t at = 0; at < data.size(); ++at) {
    SCOPED_TRACE("flip at " + std::to_string(at));
    expectSameOutcome(withImageData(file, flipped(data, at), 5), ImageLayout::Full);
  }
}

// The image data's own fault outranks every fault that the whole-buffer path
// finds only after inflating; a bad filter type is reported only when the
// stream is sound to its end.
TEST(Streaming, FailuresKeepTheirRanking) {
  const Bytes rows("\0\x10\x20\x05\x30\x40", 6);  // 2x2 grey, filter type 5 in row 1
  struct RankCase {
    const char* name;
    Bytes data;
    int colourType;
    const char* text;
  };
  const Bytes cut = zlibCompress(rows).substr(0, 8);
  const RankCase cases[] = {
      {"bad filter alone", zlibCompress(rows), 0, "invalid filter type 5 in row 1"},
      {"bad filter and the stream cut", cut, 0, "zlib error -3"},
      {"bad filter and one byte long", zlibCompress(rows + '\0'), 0,
       "it inflates to 7 bytes, the IHDR implies 6"},
      {"bad filter and far too long", zlibCompress(rows + Bytes(100, '\0')), 0, "more than the 6 bytes"},
      {"no palette and a bad filter", zlibCompress(rows), 3, "palette image without a PLTE chunk"},
      {"no palette and the stream cut", cut, 3, "zlib error -3"},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = pngFile({{"IHDR", ihdrData(2, 2, 8, c.colourType)}, {"IDAT", c.data}, {"IEND", ""}});
    const PngResult result = decodePng(bytesOf(file), file.size(), ImageLayout::Full);
    EXPECT_FALSE(result.image);
    const std::string text = describeFailure(result.failure);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    expectSameOutcome(file, ImageLayout::Full);
  }
}

// A sink that cannot take the image fails the decode as an image block that
// cannot be allocated does: behind any fault of the image data.
TEST(Streaming, RefusedSinkRanksAsOutOfMemory) {
  const Bytes file = pictureFile({6, 8, 0, 300, 150});
  const Bytes data = joinedImageData(file);
  struct RefusalCase {
    const char* name;
    Bytes data;
    FailureCode code;
  };
  const RefusalCase cases[] = {
      {"sound data", data, FailureCode::OutOfMemory},
      {"stream cut", data.substr(0, data.size() / 2), FailureCode::ZlibError},
      {"checksum damaged", flipped(data, data.size() - 1), FailureCode::ZlibError},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool twoThreads : {false, true}) {
      SunkRows rows;
      rows.refuseStart = true;
      const PngRowSink sink = sinkInto(rows);
      const Bytes variant = withImageData(file, c.data, c.data.size());
      const Failure failure = twoThreads ? decodeRowsOnTwoThreads(variant, sink)
                                         : decodePngRows(bytesOf(variant), variant.size(), sink);
      EXPECT_EQ(failure.code, c.code) << describeFailure(failure);
      EXPECT_EQ(rows.starts, 1);
      EXPECT_TRUE(rows.order.empty());
    }
  }
}

// A sink of any kind that takes `stopAt` rows and fails the next one with
// `stop`; a row after that one is the reader's fault.
struct StoppingSink {
  int stopAt = 0;
  Failure stop;
  int calls = 0;
  bool rowAfterStop = false;
};

Failure takeRow(void* context) {
  auto& sink = *static_cast<StoppingSink*>(context);
  const int call = sink.calls++;
  if (call > sink.stopAt) sink.rowAfterStop = true;
  return call == sink.stopAt ? sink.stop : Failure{};
}

PngRowSink stoppingSink(StoppingSink& stopping, bool indices, bool passes) {
  PngRowSink sink;
  sink.context = &stopping;
  sink.start = [](void*, std::int32_t, std::int32_t) { return Failure{}; };
  sink.row = [](void* context, std::int32_t, const std::uint8_t*) { return takeRow(context); };
  if (indices) {
    sink.colours = [](void*, const std::uint8_t(*)[4]) {};
    sink.indexRow = [](void* context, std::int32_t, const std::uint8_t*) { return takeRow(context); };
  }
  if (passes) {
    sink.startPasses = sink.start;
    sink.passRow = [](void* context, const PngPassRow&, const std::uint8_t*) { return takeRow(context); };
    sink.indexPassRow = [](void* context, const PngPassRow&, const std::uint8_t*) {
      return takeRow(context);
    };
  }
  return sink;
}

// A sink that stops gets no row after the one it failed, and its failure
// is the decode's, every field as the sink gave it, unless the file has a
// fault of its own, found in the rows it no longer took or after them.
TEST(Streaming, ASinkThatStopsEndsTheRowsWithItsFailure) {
  const Failure stop{
      .code = FailureCode::System, .osError = ENOSPC, .name = "sink", .stage = FailureStage::Write};
  struct SinkCase {
    const char* name;
    Picture picture;
    bool indices;
    bool passes;
    bool whole;  // the rows come only once the file is known to be sound
  };
  const SinkCase sinks[] = {
      {"rows", {6, 8, 0, 300, 150}, false, false, false},
      {"index rows", {3, 8, 0, 300, 150}, true, false, false},
      {"pass rows", {6, 8, 1, 70, 33}, false, true, false},
      {"index pass rows", {3, 4, 1, 70, 33}, true, true, false},
      {"an interlaced image's rows once it is whole", {6, 8, 1, 70, 33}, false, false, true},
  };
  for (const SinkCase& c : sinks) {
    SCOPED_TRACE(c.name);
    const Bytes file = pictureFile(c.picture);
    const Bytes raw = inflatedData(file);
    const Bytes data = joinedImageData(file);
    struct FileCase {
      const char* name;
      Bytes file;
      FailureCode code;
    };
    const FileCase files[] = {
        {"sound", file, FailureCode::System},
        {"bad filter in the last row",
         withImageData(file, zlibCompress(badFilterAt(raw, lastRowStart(file, raw))), 4096),
         FailureCode::BadFilterType},
        {"checksum damaged", withImageData(file, flipped(data, data.size() - 1), 4096),
         FailureCode::ZlibError},
    };
    for (const FileCase& f : files) {
      SCOPED_TRACE(f.name);
      for (const int stopAt : {0, 20}) {
        for (const bool twoThreads : {false, true}) {
          SCOPED_TRACE("stop at row " + std::to_string(stopAt) + (twoThreads ? ", two threads" : ""));
          StoppingSink stopping{.stopAt = stopAt, .stop = stop};
          const PngRowSink sink = stoppingSink(stopping, c.indices, c.passes);
          const Failure failure = twoThreads ? decodeRowsOnTwoThreads(f.file, sink)
                                             : decodePngRows(bytesOf(f.file), f.file.size(), sink);
          EXPECT_EQ(failure.code, f.code) << describeFailure(failure);
          EXPECT_EQ(stopping.calls, c.whole && f.code != stop.code ? 0 : stopAt + 1);
          EXPECT_FALSE(stopping.rowAfterStop);
          if (f.code != stop.code) continue;
          EXPECT_EQ(failure.osError, stop.osError);
          EXPECT_EQ(failure.name, stop.name);
          EXPECT_EQ(failure.stage, stop.stage);
        }
      }
    }
  }
}

// The PNG standard puts PLTE and tRNS before the image data, but the reader
// takes the first of each wherever it lies; the rows converted as they are
// inflated must still use them, from memory, a file or a pipe, and a late
// chunk that turns out damaged fails the decode as the whole-buffer one does.
TEST(Streaming, APaletteOrTransparencyAfterTheImageDataStillCounts) {
  const Bytes rows("\0\x00\x01\x02\0\x02\x01\x00", 8);  // 3x2, 8 bits
  const Bytes palette("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9);
  struct LateCase {
    const char* name;
    int colourType;
    std::vector<RawChunk> before;  // between IHDR and IDAT
    std::vector<RawChunk> after;   // between IDAT and IEND
  };
  const RawChunk plte{"PLTE", palette};
  const RawChunk trnsPalette{"tRNS", Bytes("\x00\x80", 2)};
  const RawChunk trnsGrey{"tRNS", be16(1)};
  const RawChunk text{"tEXt", "a\0b"};
  // More frames than one read of the look-ahead takes.
  std::vector<RawChunk> manyThenPalette(1000, text);
  manyThenPalette.push_back(plte);
  const LateCase cases[] = {
      {"palette after", 3, {}, {plte}},
      {"palette after, beyond another chunk", 3, {}, {text, plte}},
      {"transparency after", 3, {plte}, {trnsPalette}},
      {"palette and transparency after", 3, {}, {trnsPalette, text, plte}},
      {"grey key after", 0, {}, {text, trnsGrey}},
      {"a second palette after", 3, {plte}, {{"PLTE", Bytes(9, '\x7F')}}},
      {"palette after, damaged", 3, {}, {{"PLTE", palette, true}}},
      {"transparency after, damaged", 0, {}, {{"tRNS", be16(1), true}}},
      {"palette after the end", 3, {}, {{"IEND", ""}, plte}},
      {"palette after the end, beyond another chunk", 3, {}, {{"IEND", ""}, text, plte}},
      {"palette beyond a damaged small chunk", 3, {}, {{"tEXt", "a", true}, plte}},
      {"palette beyond a chunk larger than a read of frames", 3, {}, {{"tEXt", Bytes(5000, 'x')}, plte}},
      {"palette beyond a run of small chunks", 3, {}, manyThenPalette},
      {"transparency after, on an image with alpha", 4, {}, {text, trnsGrey}},
      {"transparency after, on an image with alpha, and a bad filter", 4, {}, {trnsGrey}},
  };
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawChunk> chunks = {{"IHDR", ihdrData(3, 2, 8, c.colourType)}};
    chunks.insert(chunks.end(), c.before.begin(), c.before.end());
    // Grey and alpha rows of 3 pixels are 6 bytes: the same 8 bytes give a
    // second row, whose filter type the last case makes 9.
    Bytes data = rows;
    if (c.colourType == 4)
      data =
          Bytes("\0\x00\x01\x02\x03\x04\x05", 7) + (c.after.size() == 1 ? '\x09' : '\0') + Bytes(6, '\x10');
    chunks.push_back({"IDAT", zlibCompress(data)});
    chunks.insert(chunks.end(), c.after.begin(), c.after.end());
    chunks.push_back({"IEND", ""});
    expectSameOutcome(pngFile(chunks), ImageLayout::Full);
  }
}

// All-0xFF data gives the largest sums, where a missed modulus would show;
// lengths around the 16-byte chunks and zlib's 5552-byte blocks, continued
// from a running value as the streamed decode continues it band by band.
TEST(Streaming, ChecksumMatchesZlib) {
  std::vector<std::uint8_t> noisy(40000);
  std::uint32_t seed = 99;
  for (std::uint8_t& byte : noisy) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  const std::vector<std::uint8_t> noise = noisy;
  const std::vector<std::uint8_t> full(40000, 0xFF);
  for (const std::vector<std::uint8_t>* data : {&noise, &full}) {
    for (std::size_t size : std::initializer_list<std::size_t>{0, 1, 15, 16, 17, 5551, 5552, 5553, 5568,
                                                               11104, 11105, 39999, 40000}) {
      SCOPED_TRACE(std::to_string(size) + " bytes");
      const auto expected = static_cast<std::uint32_t>(adler32(1, data->data(), static_cast<uInt>(size)));
      EXPECT_EQ(adler32Update(1, data->data(), size), expected);
      const std::size_t half = size / 3;
      EXPECT_EQ(adler32Update(adler32Update(1, data->data(), half), data->data() + half, size - half),
                expected);
    }
  }
}

}  // namespace
}  // namespace kivex::test
