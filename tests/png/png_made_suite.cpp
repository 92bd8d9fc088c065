/*
 * Makes a repeatable set of PNG files in memory and lists the folders of PNG files that tests can
 * read. makeImage, photo and palettePicture fill an EncodeRequest from a seeded generator,
 * libpngEncode writes it, and the chunk helpers take the result apart, change it and frame it
 * again with pngFile. madeSuite gathers valid files, many naming a twin made from the same
 * picture, and damaged ones with the expected failure code and text. madeSuiteDir writes them to
 * disk once; the sheet functions add the shared folders when those are found.
 */
#include "png_made_suite.h"

#include <zlib.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "run_program.h"
#include "test_data.h"

namespace kivex::test {
namespace {

// clang-format off
constexpr Format formats[] = {
  {"grey1",   0,  1}, {"grey2",  0,  2}, {"grey4",  0, 4}, {"grey8",  0, 8}, {"grey16", 0, 16},
  {"rgb8",    2,  8}, {"rgb16",  2, 16},
  {"pal1",    3,  1}, {"pal2",   3,  2}, {"pal4",   3, 4}, {"pal8",   3, 8},
  {"ga8",     4,  8}, {"ga16",   4, 16},
  {"rgba8",   6,  8}, {"rgba16", 6, 16},
};
// clang-format on

// Deterministic pseudo-random numbers, so a failure can be replayed.
struct Lcg {
  std::uint32_t state;
  // The state wraps modulo 2^32. The low 8 bits are dropped because the low bits of such a
  // generator repeat after short cycles; callers get 24 bits and reduce them with a mask or %.
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

int channelsOf(int colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Sets sample `index` of a packed row to `value` at the bit depth.
void putSample(std::vector<std::uint8_t>& row, int index, int bitDepth, unsigned value) {
  if (bitDepth == 16) {
    row[static_cast<std::size_t>(2 * index)] = static_cast<std::uint8_t>(value >> 8);
    row[static_cast<std::size_t>(2 * index + 1)] = static_cast<std::uint8_t>(value);
    return;
  }
  const int bit = index * bitDepth;
  // Samples fill a byte from its high end: index 5 at 2 bits starts at bit 10, so it goes into
  // byte 1 with a shift of 8 - 2 - 2 = 4.
  const int shift = 8 - bitDepth - bit % 8;
  // ORed in, so the row must start zeroed, each sample must be set once and the value must fit the
  // bit depth, or neighbouring samples change.
  row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(value << shift);
}

const Format& format(const std::string& name) {
  for (const Format& f : formats)
    if (name == f.name) return f;
  throw std::logic_error("no format " + name);
}

// --- Chunk surgery on files libpng wrote -----------------------------------

std::vector<RawChunk> chunksOf(const Bytes& file) {
  std::vector<RawChunk> chunks;
  // Starts behind the 8-byte signature. A chunk takes at least 12 bytes (length, type and CRC, 4
  // each), so the loop ends when fewer are left.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const auto byte = [&](std::size_t i) {
      // Through unsigned char first, as a plain char above 0x7F may be negative and would spread
      // its sign over the upper bytes.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i]));
    };
    const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    // The stored CRC is left out: badCrc stays false and pngFile computes a new one, so a changed
    // chunk is framed correctly again.
    chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

Bytes imageData(const std::vector<RawChunk>& chunks) {
  Bytes data;
  for (const RawChunk& chunk : chunks)
    if (chunk.type == "IDAT") data += chunk.data;
  return data;
}

// The chunks with every IDAT replaced by `idats`, in place of the first one.
std::vector<RawChunk> withImageData(const std::vector<RawChunk>& chunks, const std::vector<RawChunk>& idats) {
  std::vector<RawChunk> out;
  bool placed = false;
  for (const RawChunk& chunk : chunks) {
    // Other chunks keep their order. The new pieces go where the first IDAT stood and later IDATs
    // are dropped, so the image data stays consecutive, as PNG demands.
    if (chunk.type != "IDAT") {
      out.push_back(chunk);
    } else if (!placed) {
      out.insert(out.end(), idats.begin(), idats.end());
      placed = true;
    }
  }
  return out;
}

// The image data in pieces of `piece` bytes, each after `emptyBefore` empty IDAT chunks.
Bytes splitImageData(const Bytes& file, std::size_t piece, int emptyBefore) {
  const auto chunks = chunksOf(file);
  const Bytes data = imageData(chunks);
  std::vector<RawChunk> idats;
  // substr shortens the last piece: 20 bytes in pieces of 7 give 7, 7 and 6. The piece size must
  // be above 0, or the loop would not move on.
  for (std::size_t at = 0; at < data.size(); at += piece) {
    for (int i = 0; i < emptyBefore; ++i) idats.push_back({"IDAT", ""});
    idats.push_back({"IDAT", data.substr(at, piece)});
  }
  return pngFile(withImageData(chunks, idats));
}

Bytes inflateAll(const Bytes& compressed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  Bytes out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  // The final size is not known, so the output passes through a fixed buffer. Input that is
  // corrupt or ends early leaves the loop with a status other than Z_STREAM_END, and that throws
  // once inflateEnd has freed the state.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("the made image data does not inflate");
  return out;
}

Bytes deflateAll(const Bytes& raw, int level, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound takes the level and window just set into account, so the buffer holds the worst
  // case and one deflate call with Z_FINISH can complete the stream.
  Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// The same filtered rows compressed again at another level and window.
Bytes recompressed(const Bytes& file, int level, int windowBits) {
  const auto chunks = chunksOf(file);
  return pngFile(
      withImageData(chunks, {{"IDAT", deflateAll(inflateAll(imageData(chunks)), level, windowBits)}}));
}

// `extra` chunks put before the first IDAT, and `trailing` ones after the last.
Bytes withAncillary(const Bytes& file, const std::vector<RawChunk>& extra,
                    const std::vector<RawChunk>& trailing) {
  std::vector<RawChunk> out;
  for (const RawChunk& chunk : chunksOf(file)) {
    // True for the first IDAT of a run only: the next one finds an IDAT at the back of the output,
    // so the extra chunks go in once even if libpng wrote several IDATs.
    if (chunk.type == "IDAT" && (out.empty() || out.back().type != "IDAT"))
      out.insert(out.end(), extra.begin(), extra.end());
    if (chunk.type == "IEND") out.insert(out.end(), trailing.begin(), trailing.end());
    out.push_back(chunk);
  }
  return pngFile(out);
}

// The IHDR's byte `index` (0 is the first of the width) set to `value`, its CRC made good again.
Bytes withHeaderByte(const Bytes& file, std::size_t index, char value) {
  auto chunks = chunksOf(file);
  // The first chunk libpng writes is IHDR. In its data, byte 8 is the bit depth, 9 the colour type
  // and 12 the interlace method.
  chunks[0].data[index] = value;
  return pngFile(chunks);
}

Bytes withoutChunks(const Bytes& file, const std::string& type) {
  auto chunks = chunksOf(file);
  std::erase_if(chunks, [&](const RawChunk& chunk) { return chunk.type == type; });
  return pngFile(chunks);
}

Bytes withBadCrc(const Bytes& file, const std::string& type) {
  auto chunks = chunksOf(file);
  for (RawChunk& chunk : chunks)
    if (chunk.type == type) chunk.badCrc = true;
  return pngFile(chunks);
}

// Every occurrence of `from` replaced by `to`, as a text-mode transfer does.
Bytes replacedEverywhere(Bytes file, const Bytes& from, const Bytes& to) {
  // The search goes on behind the inserted text. When "\n" becomes "\r\n", searching again from
  // the same place would find the new newline and never end.
  for (std::size_t at = file.find(from); at != Bytes::npos; at = file.find(from, at + to.size()))
    file.replace(at, from.size(), to);
  return file;
}

// --- Larger pictures, in place of photographs ------------------------------

// Smooth gradients with a little noise and a few hard edges, as an 8-bit or
// 16-bit RGB or RGBA picture.
EncodeRequest photo(int width, int height, int colourType, int bitDepth, int interlace, std::uint32_t seed) {
  EncodeRequest r;
  r.width = width;
  r.height = height;
  r.colourType = colourType;
  r.bitDepth = bitDepth;
  r.interlace = interlace;
  Lcg random{seed};
  const int channels = channelsOf(colourType);
  const auto rowBytes = static_cast<std::size_t>(width * channels * bitDepth / 8);
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int x = 0; x < width; ++x) {
      // The picture is divided into cells of 61 by 43 pixels; every fifth diagonal of cells is
      // raised by 128 in the third channel, which gives the hard edges.
      const bool edge = (x / 61 + y / 43) % 5 == 0;
      const unsigned base[4] = {static_cast<unsigned>(x * 255 / width),
                                static_cast<unsigned>(y * 255 / height),
                                static_cast<unsigned>((x + y) * 127 / (width + height) + (edge ? 128 : 0)),
                                static_cast<unsigned>(255 - (x * y) % 256)};
      for (int c = 0; c < channels; ++c) {
        const unsigned value = std::min(255u, base[c] + random.next() % 9);
        putSample(row, x * channels + c, bitDepth,
                  bitDepth == 16 ? value << 8 | (random.next() & 0xFF) : value);
      }
    }
    r.rows.push_back(std::move(row));
  }
  return r;
}

// A 256-entry palette picture of bands and noise, with a palette alpha.
EncodeRequest palettePicture(int width, int height, int interlace, std::uint32_t seed) {
  EncodeRequest r;
  r.width = width;
  r.height = height;
  r.colourType = 3;
  r.bitDepth = 8;
  r.interlace = interlace;
  Lcg random{seed};
  for (int i = 0; i < 256; ++i) {
    r.palette.push_back(static_cast<std::uint8_t>(i));
    r.palette.push_back(static_cast<std::uint8_t>(255 - i));
    r.palette.push_back(static_cast<std::uint8_t>(i * 7));
  }
  // Fewer alphas than palette entries: 0 to 199 run from 255 down to 56, and PNG takes the
  // remaining 56 entries as opaque.
  for (int i = 0; i < 200; ++i) r.paletteAlpha.push_back(static_cast<std::uint8_t>(255 - i));
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
      row[static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(static_cast<unsigned>(x / 5 + y / 3) % 256 ^ (random.next() % 4));
    r.rows.push_back(std::move(row));
  }
  return r;
}

std::string interlaceTag(int interlace) { return interlace ? "i" : "n"; }

}  // namespace

std::span<const Format> pngFormats() { return formats; }

// GoogleTest finds this through the argument's type and then prints the name in its messages
// instead of the object's bytes.
void PrintTo(const Format& format, std::ostream* os) { *os << format.name; }

// Interlace and filter are only copied into the request and never touch the random sequence, so
// calls that agree in the other arguments give the same picture however it is stored. The twins in
// madeSuite rest on this. Adding or reordering a draw changes the pictures made here.
EncodeRequest makeImage(const Format& format, int width, int height, int interlace, int filter,
                        bool transparency, std::uint32_t seed) {
  EncodeRequest r;
  r.width = width;
  r.height = height;
  r.bitDepth = format.bitDepth;
  r.colourType = format.colourType;
  r.interlace = interlace;
  r.filter = filter;
  Lcg random{seed};
  const int channels = channelsOf(format.colourType);
  const unsigned maxSample = format.bitDepth == 16 ? 0xFFFFu : (1u << format.bitDepth) - 1;
  unsigned paletteCount = 0;
  if (format.colourType == 3) {
    // Full palettes and partial ones; every index stays below the count.
    const unsigned full = 1u << format.bitDepth;
    // At 4 bits this gives 16 entries when width + height is even and 9 when it is odd. At 1 bit
    // both cases give 2.
    paletteCount = (width + height) % 2 == 0 ? full : full / 2 + 1;
    for (unsigned i = 0; i < paletteCount * 3; ++i)
      r.palette.push_back(static_cast<std::uint8_t>(random.next()));
    if (transparency) {
      // Stops one entry short of the palette, so the last colour has no alpha of its own and must
      // come out opaque.
      for (unsigned i = 0; i + 1 < paletteCount || i == 0; ++i) {
        r.paletteAlpha.push_back(static_cast<std::uint8_t>(random.next()));
      }
    }
  }
  std::uint16_t key[3] = {0, 0, 0};
  if (transparency && (format.colourType == 0 || format.colourType == 2)) {
    r.hasKey = true;
    for (auto& k : key) k = static_cast<std::uint16_t>(random.next() & maxSample);
    std::copy(key, key + 3, r.keys);
  }
  // Rounded up to whole bytes: 17 one-bit pixels take (17 + 7) / 8 = 3.
  const auto rowBytes = static_cast<std::size_t>((width * channels * format.bitDepth + 7) / 8);
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int x = 0; x < width; ++x) {
      // One choice per pixel, not per channel: with a key, about a quarter of the pixels are set
      // to it in all channels and so are transparent.
      const unsigned pick = random.next() % 4;
      for (int c = 0; c < channels; ++c) {
        unsigned value = random.next() & maxSample;
        if (format.colourType == 3) value = random.next() % paletteCount;
        if (r.hasKey && pick == 0) value = key[c];
        // Differs from the key in the lowest bit only, so a reader that compares after cutting
        // samples to 8 bits would wrongly make this pixel transparent.
        if (r.hasKey && pick == 1 && format.bitDepth == 16) value = key[c] ^ 1u;
        putSample(row, x * channels + c, format.bitDepth, value);
      }
    }
    r.rows.push_back(std::move(row));
  }
  return r;
}

std::vector<MadeFile> madeSuite() {
  std::vector<MadeFile> suite;
  // The twin is the full name of another file in the suite with the same picture. It stays empty
  // for a file that others refer to and for one without a partner.
  const auto add = [&](std::string name, Bytes bytes, std::string twin = "") {
    suite.push_back({std::move(name) + ".png", std::move(bytes), FailureCode::None, "", std::move(twin)});
  };
  const auto damaged = [&](std::string name, Bytes bytes, FailureCode failure, std::string reason) {
    suite.push_back({"x-" + std::move(name) + ".png", std::move(bytes), failure, std::move(reason), ""});
  };
  const auto reference = [](const Format& f) { return std::string(f.name) + "-n-fx"; };

  // Every format, plain and Adam7, with libpng's choice of filters and with
  // each filter type forced; one picture for all twelve files of a format.
  std::uint32_t seed = 1;
  for (std::size_t k = 0; k < std::size(formats); ++k) {
    const Format& f = formats[k];
    // Width and height add up to 28 + 5k, so full and partial palettes alternate: pal4, at k = 9,
    // is 44 by 29 and gets 9 entries. The suggested-palette and ancillary files below repeat these
    // sizes.
    const int width = 17 + static_cast<int>(k) * 3;
    const int height = 11 + static_cast<int>(k) * 2;
    for (int interlace = 0; interlace <= 1; ++interlace) {
      for (int filter = -1; filter <= 4; ++filter) {
        const std::string name = std::string(f.name) + "-" + interlaceTag(interlace) + "-f" +
                                 (filter < 0 ? std::string("x") : std::to_string(filter));
        add(name, libpngEncode(makeImage(f, width, height, interlace, filter, false, seed)),
            name == reference(f) ? "" : reference(f) + ".png");
      }
    }
    // Moves on only after all twelve files, so format k has seed k + 1, a number that later blocks
    // use to make the same picture again.
    ++seed;
  }

  // tRNS: a colour key for grey and RGB, a palette's alpha for palettes.
  for (const Format& f : formats) {
    if (f.colourType == 4 || f.colourType == 6) continue;
    for (int interlace = 0; interlace <= 1; ++interlace)
      add(std::string(f.name) + "-" + interlaceTag(interlace) + "-trns",
          libpngEncode(makeImage(f, 16, 16, interlace, -1, true, seed++)));
  }

  // A suggested palette in truecolour files changes no pixel.
  for (std::size_t k = 0; k < std::size(formats); ++k) {
    const Format& f = formats[k];
    if (f.colourType != 2 && f.colourType != 6) continue;
    // Size and seed are those of the first loop, so the pixels equal the reference file's and only
    // the added PLTE differs.
    EncodeRequest request = makeImage(f, 17 + static_cast<int>(k) * 3, 11 + static_cast<int>(k) * 2, 0, -1,
                                      false, static_cast<std::uint32_t>(k + 1));
    for (int i = 0; i < 7 * 3; ++i) request.palette.push_back(static_cast<std::uint8_t>(i * 11));
    add(std::string(f.name) + "-n-plte", libpngEncode(request), reference(f) + ".png");
  }

  // Odd sizes from one pixel up, where Adam7 leaves passes empty.
  for (const char* name : {"pal2", "rgba16"}) {
    for (const auto& [w, h] : std::initializer_list<std::pair<int, int>>{
             {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {9, 9}, {1, 9}, {9, 1}}) {
      const std::string stem =
          std::string("size-") + name + "-" + std::to_string(w) + "x" + std::to_string(h);
      // The seed moves on only after both files, which makes the plain file a twin of the Adam7
      // one. At 1x1 only the first of the seven passes holds a pixel.
      for (int interlace = 0; interlace <= 1; ++interlace)
        add(stem + "-" + interlaceTag(interlace),
            libpngEncode(makeImage(format(name), w, h, interlace, -1, false, seed)),
            interlace ? stem + "-n.png" : "");
      ++seed;
    }
  }

  // Chunks a reader passes over: text, gamma, physical size, background,
  // histogram, time, a private one.
  add("rgb8-n-ancillary",
      withAncillary(libpngEncode(makeImage(format("rgb8"), 32, 21, 0, -1, false, 6)),
                    {{"gAMA", be32(45455)},
                     {"pHYs", be32(2835) + be32(2835) + "\x01"},
                     {"tEXt", Bytes("Title\0made", 10)},
                     {"bKGD", be16(1) + be16(2) + be16(3)}},
                    {{"tIME", be16(2026) + "\x0c\x18\x13\x2d\x00"}, {"prVt", "private"}}),
      "rgb8-n-fx.png");
  // 44, 29 and 10 are the size and seed of pal4 in the first loop, which is what makes pal4-n-fx
  // its twin; a change there must be repeated here. The text gets an explicit length because it
  // contains a zero byte.
  add("pal4-n-ancillary",
      withAncillary(libpngEncode(makeImage(format("pal4"), 44, 29, 0, -1, false, 10)),
                    {{"bKGD", "\x02"}, {"hIST", Bytes(32, '\x01')}, {"zzZz", "unknown"}},
                    {{"tEXt", Bytes("a\0b", 3)}}),
      "pal4-n-fx.png");

  // The same image data in chunks of one byte, a few bytes, with empty ones between.
  for (const char* name : {"rgba8-i-fx", "grey16-n-fx", "pal1-n-fx"}) {
    const auto original = std::find_if(
        suite.begin(), suite.end(), [&](const MadeFile& m) { return m.name == std::string(name) + ".png"; });
    // Copies: each add may move the suite's elements.
    const Bytes file = original->bytes;
    const std::string twin = original->name;
    const std::string stem = std::string(name).substr(0, std::string(name).size() - 3);
    add(stem + "-idat1", splitImageData(file, 1, 0), twin);
    add(stem + "-idat7", splitImageData(file, 7, 0), twin);
    // Half plus one keeps it to two chunks: 101 bytes give 51 and 50, where plain halves would
    // leave a third chunk of one byte.
    add(stem + "-idat-halves", splitImageData(file, imageData(chunksOf(file)).size() / 2 + 1, 0), twin);
    add(stem + "-idat-empties", splitImageData(file, 64, 2), twin);
  }

  // Compression levels from stored blocks to the best, and a small window.
  {
    // A row is 150 * 6 + 1 = 901 bytes and 40 rows make 36040, more than the largest window of 32
    // KiB. Window 9 is 512 bytes, less than one row.
    const Bytes file = libpngEncode(makeImage(format("rgb16"), 150, 40, 0, -1, false, seed++));
    add("rgb16-z", file);
    for (const auto& [level, window] :
         std::initializer_list<std::pair<int, int>>{{0, 15}, {1, 15}, {6, 15}, {9, 15}, {9, 9}})
      add("rgb16-z" + std::to_string(level) + "-w" + std::to_string(window),
          recompressed(file, level, window), "rgb16-z.png");
  }

  // Larger pictures, in place of photographs and artwork.
  add("photo-rgb8-768x512", libpngEncode(photo(768, 512, 2, 8, 0, 11)));
  add("photo-rgba8-400x300", libpngEncode(photo(400, 300, 6, 8, 0, 12)));
  add("photo-rgb16-300x200-i", libpngEncode(photo(300, 200, 2, 16, 1, 13)));
  add("art-pal8-640x400-i", libpngEncode(palettePicture(640, 400, 1, 14)));

  // Damaged copies, each with the reader's reason.
  const Bytes grey = libpngEncode(makeImage(format("grey8"), 32, 32, 0, -1, false, 99));
  const Bytes rgb = libpngEncode(makeImage(format("rgb8"), 32, 32, 0, -1, false, 98));
  const Bytes pal = libpngEncode(makeImage(format("pal4"), 32, 32, 0, -1, false, 97));
  damaged("signature-first-byte", replacedEverywhere(grey, "\x89PNG", "\x88PNG"), FailureCode::Signature,
          "signature");
  damaged("signature-lower-case", replacedEverywhere(grey, "\x89PNG", "\x89png"), FailureCode::Signature,
          "signature");
  damaged("signature-cr-lf-to-lf", replacedEverywhere(grey, "\r\n", "\n"), FailureCode::Signature,
          "signature");
  damaged("signature-lf-to-cr-lf", replacedEverywhere(grey, "\n", "\r\n"), FailureCode::Signature,
          "signature");
  {
    Bytes sevenBits = grey;
    for (char& c : sevenBits) c = static_cast<char>(c & 0x7F);
    damaged("signature-seven-bits", sevenBits, FailureCode::Signature, "signature");
  }
  damaged("colour-type-1", withHeaderByte(grey, 9, 1), FailureCode::BadColourType, "colour type 1");
  damaged("colour-type-9", withHeaderByte(rgb, 9, 9), FailureCode::BadColourType, "colour type 9");
  damaged("bit-depth-0", withHeaderByte(rgb, 8, 0), FailureCode::BadBitDepth, "bit depth 0");
  damaged("bit-depth-3", withHeaderByte(rgb, 8, 3), FailureCode::BadBitDepth, "bit depth 3");
  damaged("bit-depth-99", withHeaderByte(rgb, 8, 99), FailureCode::BadBitDepth, "bit depth 99");
  damaged("interlace-method-2", withHeaderByte(grey, 12, 2), FailureCode::BadInterlaceMethod,
          "interlace method 2");
  // The palette file keeps three chunks without either, so it is these reasons and not too few chunks.
  damaged("no-idat", withoutChunks(pal, "IDAT"), FailureCode::NoImageData, "IDAT");
  damaged("no-iend", withoutChunks(pal, "IEND"), FailureCode::LastChunkNotIend, "not IEND");
  damaged("no-plte", withoutChunks(pal, "PLTE"), FailureCode::PaletteMissing, "PLTE");
  damaged("ihdr-crc", withBadCrc(grey, "IHDR"), FailureCode::CrcMismatch, "CRC mismatch in chunk IHDR");
  damaged("idat-crc", withBadCrc(rgb, "IDAT"), FailureCode::CrcMismatch, "CRC mismatch in chunk IDAT");
  damaged("plte-crc", withBadCrc(pal, "PLTE"), FailureCode::CrcMismatch, "CRC mismatch in chunk PLTE");
  // The samples are noise and hardly compress, so the IDAT fills nearly the whole file and the cut
  // in the middle falls inside it.
  damaged("truncated-in-idat", rgb.substr(0, rgb.size() / 2), FailureCode::TruncatedChunk,
          "truncated chunk IDAT");
  damaged("trns-in-rgba",
          withAncillary(libpngEncode(makeImage(format("rgba8"), 8, 8, 0, -1, false, 96)),
                        {{"tRNS", Bytes(6, '\0')}}, {}),
          FailureCode::TransparencyForbidden, "tRNS");
  {
    auto chunks = chunksOf(grey);
    Bytes rows = inflateAll(imageData(chunks));
    // A row is one filter byte and 32 samples, so row 5 starts at 165. PNG defines filter types 0
    // to 4 only.
    rows[33 * 5] = 5;  // the filter byte of row 5
    damaged("filter-type-5", pngFile(withImageData(chunks, {{"IDAT", deflateAll(rows, 6, 15)}})),
            FailureCode::BadFilterType, "invalid filter type 5 in row 5");
    // One byte is dropped before compressing, so the zlib stream itself is whole and only its
    // inflated length is wrong, 1055 instead of 1056. The rows still carry filter type 5 from
    // above, so this expects the size to be checked before the filters.
    damaged("idat-inflates-short",
            pngFile(withImageData(chunks, {{"IDAT", deflateAll(rows.substr(0, rows.size() - 1), 6, 15)}})),
            FailureCode::InflatedSizeMismatch, "inflates to");
  }
  return suite;
}

const std::filesystem::path& madeSuiteDir() {
  // These statics are set up once, in this order, on the first call: the folder, then the files in
  // it. Later calls only return the path, and the reference stays valid until the program's
  // statics are destroyed.
  static const TempDir dir;
  static const bool written = [] {
    for (const MadeFile& file : madeSuite()) writeFileBytes(dir.path() / file.name, file.bytes);
    return true;
  }();
  (void)written;
  return dir.path();
}

std::vector<SheetFolder> sheetFolders() {
  std::vector<SheetFolder> folders = {SheetFolder::Made};
  if (pngSuiteDir()) folders.push_back(SheetFolder::ConformanceSuite);
  if (imagesDir()) folders.push_back(SheetFolder::Images);
  return folders;
}

const char* sheetFolderName(SheetFolder folder) {
  switch (folder) {
    case SheetFolder::Made:
      return "made";
    case SheetFolder::ConformanceSuite:
      return "conformance";
    case SheetFolder::Images:
      return "images";
  }
  return "?";
}

std::filesystem::path sheetFolderDir(SheetFolder folder) {
  switch (folder) {
    case SheetFolder::Made:
      return madeSuiteDir();
    case SheetFolder::ConformanceSuite:
      // value() throws when the folder was not found, so pass only folders that sheetFolders()
      // listed.
      return pngSuiteDir().value();
    case SheetFolder::Images:
      return imagesDir().value();
  }
  return {};
}

std::vector<std::filesystem::path> pngFilesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  // The iterator does not descend into subfolders and has no fixed order, hence the sort. The
  // extension must match exactly, so ".PNG" is passed over.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::filesystem::path> sheetFiles() {
  std::vector<std::filesystem::path> files;
  for (const SheetFolder folder : sheetFolders()) {
    const auto some = pngFilesIn(sheetFolderDir(folder));
    files.insert(files.end(), some.begin(), some.end());
  }
  return files;
}

std::string missingSharedFolders() {
  std::string missing;
  if (!pngSuiteDir()) missing += "the PNG conformance suite (set KIVEX_PNGSUITE_DIR or KIVEX_SHARED_DIR)";
  if (!imagesDir())
    missing += std::string(missing.empty() ? "" : " and ") +
               "the shared images (set KIVEX_IMAGES_DIR or KIVEX_SHARED_DIR)";
  // An empty result means that both shared folders were found; otherwise the one or two names
  // collected above become a single message.
  return missing.empty() ? "" : missing + " not found: only the made suite was read";
}

}  // namespace kivex::test
