// Times the PNG reader against the peer libraries and the zlib limit, every
// decoder working from the file in memory and giving 8-bit RGBA (ours: one
// 0xAARRGGBB Colour per pixel, the same bytes in another order). Rounds are
// interleaved, the order of the decoders rotating from round to round, so a
// slow phase of the machine hits every decoder alike; each figure is a median.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "libpng_memory_reader.h"

#ifdef KIVEX_BENCH_HAVE_READER
#include "png_read.h"
#endif
#ifdef KIVEX_BENCH_HAVE_SPNG
#include <spng.h>
#endif
#ifdef KIVEX_BENCH_HAVE_STB
extern "C" {
// Declared by hand because stb_image is compiled in a C source of its own; C linkage carries no
// parameter types, so a signature that drifts from the library's header would still link and then
// misbehave at run time.
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y,
                                     int* channels_in_file, int desired_channels);
void stbi_image_free(void* retval_from_stbi_load);
}
#endif
#ifdef KIVEX_BENCH_HAVE_LODEPNG
#include <lodepng.h>
#endif

namespace {

using kivex::bench::fixed;
using kivex::bench::MemoryReader;
using kivex::bench::PngFacts;
using kivex::bench::readFromMemory;

struct Input {
  std::string name;
  std::vector<std::uint8_t> bytes;
  PngFacts facts;
  std::vector<std::uint8_t> inflated;  // the zlib limit's preallocated output
};

// A decoder turns the file into RGBA pixels. With `keep`, the pixels are
// copied out in RGBA order (row by row, no padding) to compare decoders;
// timed calls pass null and free the image at once, as a caller would.
using DecodeFunction = bool (*)(Input& input, std::vector<std::uint8_t>* keep);

struct Decoder {
  const char* name;
  DecodeFunction decode;
  bool peer;       // one of the four libraries ours is measured against
  bool checksums;  // verifies CRCs and Adler-32, as ours does
};

// ---- libpng, classic API, with the transforms that give RGBA 8 ----

bool decodeLibpng(Input& input, std::vector<std::uint8_t>* keep) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{input.bytes.data(), input.bytes.size(), 0};
  std::uint8_t* pixels = nullptr;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    std::free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // The transforms have to be requested after png_read_info, which learns the file's format, and
  // before png_read_update_info, which fixes the output format. The row size asked for further
  // down is right only after that second call.
  png_set_read_fn(png, &reader, readFromMemory);
  png_read_info(png, info);
  // Expansion turns palette indices into RGB, widens grey of fewer than 8 bits and makes an alpha
  // channel from a tRNS chunk.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_strip_16(png);
  // An opaque alpha byte is added only where the pixels still have no alpha. Every image thus ends
  // up with 4 bytes a pixel, which the copy into `keep` relies on.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // An Adam7 file arrives in seven passes; with this set, png_read_image merges them into whole
  // rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  pixels = static_cast<std::uint8_t*>(std::malloc(rowBytes * height));
  if (!pixels) png_error(png, "out of memory");
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + std::size_t{y} * rowBytes;
  png_read_image(png, rows.data());
  // Reading on to the end chunk makes the timed work cover the whole file, not just its image
  // data.
  png_read_end(png, nullptr);
  if (keep) keep->assign(pixels, pixels + std::size_t{width} * 4 * height);
  std::free(pixels);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- the zlib limit: one uncompress of the joined IDAT data ----

bool inflateOnly(Input& input, std::vector<std::uint8_t>* keep) {
  // There are no pixels to hand out here, so a request for them fails. The measuring code
  // recognises this function by its address and never asks.
  if (keep) return false;
  uLongf size = static_cast<uLongf>(input.inflated.size());
  const int status = uncompress(input.inflated.data(), &size, input.facts.idat.data(),
                                static_cast<uLong>(input.facts.idat.size()));
  // The size goes in as the buffer's capacity and comes back as the bytes produced. A stream that
  // is too long already fails in uncompress; the comparison catches one that ends early.
  return status == Z_OK && size == input.inflated.size();
}

#ifdef KIVEX_BENCH_HAVE_READER
// The decoded image belongs to `result` and is released when that goes out of scope, so a timed
// call pays for the release as the other decoders pay for theirs.
bool decodeKivex(Input& input, std::vector<std::uint8_t>* keep) {
  const kivex::PngResult result =
      kivex::decodePng(input.bytes.data(), input.bytes.size(), kivex::ImageLayout::Full);
  if (!result.image) return false;
  if (keep) {
    const kivex::ImageInfo info = kivex::imageInfo(result.image.get());
    keep->resize(static_cast<std::size_t>(info.width) * 4 * static_cast<std::size_t>(info.height));
    std::uint8_t* out = keep->data();
    for (std::int32_t y = 0; y < info.height; ++y) {
      // Rows are found through the pitch, not the width, so any padding between them stays out of
      // the packed copy.
      const std::uint8_t* row = info.pixels + static_cast<std::ptrdiff_t>(y) * info.pitch;
      for (std::int32_t x = 0; x < info.width; ++x, out += 4) {
        // Red and blue change places: the Colour 0x80112233 lies in memory as 33 22 11 80 and
        // leaves as 11 22 33 80.
        out[0] = row[4 * x + 2];
        out[1] = row[4 * x + 1];
        out[2] = row[4 * x];
        out[3] = row[4 * x + 3];
      }
    }
  }
  return true;
}
#endif

#ifdef KIVEX_BENCH_HAVE_SPNG
bool decodeSpng(Input& input, std::vector<std::uint8_t>* keep) {
  spng_ctx* context = spng_ctx_new(0);
  if (!context) return false;
  std::size_t size = 0;
  std::uint8_t* pixels = nullptr;
  // These calls return 0 for success, and the chain stops at the first failure, so `size` is used
  // only once the library has filled it in.
  bool ok = spng_set_png_buffer(context, input.bytes.data(), input.bytes.size()) == 0 &&
            spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0;
  if (ok) {
    pixels = static_cast<std::uint8_t*>(std::malloc(size));
    // The TRNS flag applies a tRNS chunk to the alpha channel. Without it such files would come
    // out opaque and differ from the libpng reference.
    ok = pixels && spng_decode_image(context, pixels, size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
  }
  if (ok && keep) keep->assign(pixels, pixels + size);
  // Success and failure share this exit; freeing a null pointer does nothing, so it also serves
  // when no buffer was allocated.
  std::free(pixels);
  spng_ctx_free(context);
  return ok;
}
#endif

#ifdef KIVEX_BENCH_HAVE_STB
bool decodeStb(Input& input, std::vector<std::uint8_t>* keep) {
  int width = 0, height = 0, channels = 0;
  // The final 4 asks for RGBA whatever the file holds; `channels` receives the file's own count
  // and is not used.
  unsigned char* pixels = stbi_load_from_memory(input.bytes.data(), static_cast<int>(input.bytes.size()),
                                                &width, &height, &channels, 4);
  if (!pixels) return false;
  if (keep)
    keep->assign(pixels, pixels + static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
  stbi_image_free(pixels);
  return true;
}
#endif

#ifdef KIVEX_BENCH_HAVE_LODEPNG
bool decodeLodepng(Input& input, std::vector<std::uint8_t>* keep) {
  unsigned char* pixels = nullptr;
  unsigned width = 0, height = 0;
  const unsigned status = lodepng_decode32(&pixels, &width, &height, input.bytes.data(), input.bytes.size());
  // Since `pixels` starts as null, it can be freed here whether or not the library had allocated
  // anything before it failed.
  if (status != 0) {
    std::free(pixels);
    return false;
  }
  if (keep) keep->assign(pixels, pixels + std::size_t{width} * 4 * height);
  std::free(pixels);
  return true;
}
#endif

// A decoder's position in this list is its index in every row's times, in the samples and in the
// table columns. Libraries left out of the build shift the later positions, so code that needs a
// particular decoder looks it up by name. The list is built on the first call and stays fixed.
const std::vector<Decoder>& decoders() {
  static const std::vector<Decoder> list = {
      {"zlib limit", inflateOnly, false, true},
#ifdef KIVEX_BENCH_HAVE_READER
      {"kivex", decodeKivex, false, true},
#endif
      {"libpng", decodeLibpng, true, true},
#ifdef KIVEX_BENCH_HAVE_SPNG
      {"libspng", decodeSpng, true, true},
#endif
#ifdef KIVEX_BENCH_HAVE_STB
      {"stb_image", decodeStb, true, false},
#endif
#ifdef KIVEX_BENCH_HAVE_LODEPNG
      {"lodepng", decodeLodepng, true, true},
#endif
  };
  return list;
}

// One line of the tables: a single file or a group of files decoded one
// after another, each decoder's time being that of the whole group.
struct Row {
  std::string name;
  bool sheet4096 = false;  // the 0.8x target applies
  bool group = false;      // a target row: every group and every sheet
  // Borrowed pointers into the list held by main. An image can appear both in a row of its own and
  // in a group row.
  std::vector<Input*> inputs;
  // Filled in while measuring: width times height times 4, summed over the inputs. One 4096x4096
  // sheet adds 67,108,864 bytes, which the tables show in units of a million bytes.
  double rgbaBytes = 0;
  std::vector<double> seconds{};  // per decoder; negative when it failed
  std::vector<std::string> notes{};
};

// On failure the input may be partly filled in, so the caller must not use it.
bool loadInput(const std::filesystem::path& path, Input& input) {
  input.name = path.filename().string();
  input.bytes = kivex::bench::readWholeFile(path);
  if (!kivex::bench::readPngFacts(input.bytes, input.facts)) return false;
  // Filling the buffer now keeps its allocation and the first touch of its memory out of the timed
  // inflate calls.
  input.inflated.assign(input.facts.inflatedSize, 0);
  return true;
}

// Checks every decoder once against libpng's pixels, then times them.
void measure(Row& row, int rounds) {
  const std::vector<Decoder>& list = decoders();
  // Zero marks a decoder that is still in the running; the check below turns it into -1 on
  // failure, and the median replaces it at the end.
  row.seconds.assign(list.size(), 0);
  // The leading 4.0 makes the whole product floating point, so large dimensions cannot overflow an
  // integer.
  for (const Input* input : row.inputs) row.rgbaBytes += 4.0 * input->facts.width * input->facts.height;
  std::vector<std::uint8_t> reference, pixels;
  for (Input* input : row.inputs) {
    const bool haveReference = decodeLibpng(*input, &reference);
    for (std::size_t d = 0; d < list.size(); ++d) {
      // One failure takes a decoder out of the whole row, since a time over fewer files could not
      // be compared with the others. It also keeps the notes to one failure per decoder.
      if (row.seconds[d] < 0) continue;
      // This is the same call that is timed later, with null for `keep`, so success here is what
      // lets the timing loops ignore the return value.
      if (!list[d].decode(*input, nullptr)) {
        row.seconds[d] = -1;
        row.notes.push_back(std::string(list[d].name) + " fails on " + input->name);
        continue;
      }
      if (list[d].decode == inflateOnly) continue;
      // A difference in pixels is only noted; the decoder is still timed. When libpng itself
      // cannot read the file there is nothing to compare with and the check is skipped.
      if (haveReference && list[d].decode(*input, &pixels) && pixels != reference) {
        row.notes.push_back(std::string(list[d].name) + " gives other pixels than libpng for " + input->name);
      }
    }
  }
  // Enough repeats that one sample of the fastest decoder takes about 20 ms.
  const double begin = kivex::bench::nowSeconds();
  for (Input* input : row.inputs) inflateOnly(*input, nullptr);
  const double once = kivex::bench::nowSeconds() - begin;
  // If one pass of the limit takes 3 ms, 0.02 / 0.003 is 6.67 and becomes 7 repeats; a pass above
  // 20 ms gives 1. The floor of 1e-7 avoids a division by zero and bounds the count near 200,000.
  // All decoders use the same count, so slower ones have longer samples.
  const int repeats = std::max(1, static_cast<int>(std::ceil(0.02 / std::max(once, 1e-7))));
  std::vector<std::vector<double>> samples(list.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      // With six decoders, round 0 runs 0 1 2 3 4 5 and round 1 runs 1 2 3 4 5 0, so no decoder
      // always follows the same pause or always goes first.
      const std::size_t d = (k + static_cast<std::size_t>(round)) % list.size();
      if (row.seconds[d] < 0) continue;
      const double start = kivex::bench::nowSeconds();
      for (int r = 0; r < repeats; ++r) {
        for (Input* input : row.inputs) list[d].decode(*input, nullptr);
      }
      // Divided by the repeats, a sample is the time of one pass over all the row's inputs, the
      // same amount of work that `rgbaBytes` counts.
      samples[d].push_back((kivex::bench::nowSeconds() - start) / repeats);
    }
  }
  for (std::size_t d = 0; d < list.size(); ++d) {
    if (row.seconds[d] >= 0) row.seconds[d] = kivex::bench::median(samples[d]);
  }
}

std::size_t indexOf(const char* name) {
  const std::vector<Decoder>& list = decoders();
  for (std::size_t d = 0; d < list.size(); ++d) {
    if (std::strcmp(list[d].name, name) == 0) return d;
  }
  // The list's size means "not in this build"; callers must compare against it before using the
  // result as an index.
  return list.size();
}

// The fastest successful time among the peers; with `withoutStb` only those
// that verify checksums as ours does. Negative when none succeeded.
double fastestPeer(const Row& row, bool withoutStb) {
  const std::vector<Decoder>& list = decoders();
  double best = -1;
  for (std::size_t d = 0; d < list.size(); ++d) {
    // Leaving out stb_image works through the checksum flag, not its name, so another peer added
    // without checksums would be left out as well.
    if (!list[d].peer || (withoutStb && !list[d].checksums) || row.seconds[d] < 0) continue;
    // The negative start value lets the first usable time in, whatever its size.
    if (best < 0 || row.seconds[d] < best) best = row.seconds[d];
  }
  return best;
}

// A failed decoder or a missing base gives a dash instead of a misleading number; 0.030 s against
// 0.025 s gives 1.20.
std::string ratioText(double value, double base) {
  return value < 0 || base <= 0 ? "-" : fixed(value / base, 2);
}

void printHeader(const char* first) {
  std::printf("| %s |", first);
  for (const Decoder& decoder : decoders()) std::printf(" %s |", decoder.name);
  std::printf("\n|---|");
  for (std::size_t d = 0; d < decoders().size(); ++d) std::printf("---:|");
  std::printf("\n");
}

void printTables(const std::vector<Row>& rows, int rounds) {
  const std::vector<Decoder>& list = decoders();
  // The limit is in the list in every build, so this index needs no check; the one for our reader
  // does.
  const std::size_t zlib = indexOf("zlib limit");
  const std::size_t ours = indexOf("kivex");
  std::printf("### Reader: MB/s of RGBA output (median of %d interleaved rounds)\n\n", rounds);
  std::printf("| input | RGBA MB |");
  for (const Decoder& decoder : list) std::printf(" %s |", decoder.name);
  std::printf("\n|---|---:|");
  for (std::size_t d = 0; d < list.size(); ++d) std::printf("---:|");
  std::printf("\n");
  for (const Row& row : rows) {
    std::printf("| %s | %s |", row.name.c_str(), fixed(row.rgbaBytes / 1e6, 2).c_str());
    for (std::size_t d = 0; d < list.size(); ++d) {
      std::printf(" %s |",
                  row.seconds[d] < 0 ? "fails" : fixed(row.rgbaBytes / 1e6 / row.seconds[d], 0).c_str());
    }
    std::printf("\n");
  }
  std::printf("\n### Reader: time as a ratio to the fastest peer (libpng, libspng, stb_image, lodepng)\n\n");
  printHeader("input");
  for (const Row& row : rows) {
    std::printf("| %s |", row.name.c_str());
    // The base is chosen anew for each row, so the fastest peer shows 1.00 and anything quicker
    // than all peers shows less.
    const double best = fastestPeer(row, false);
    for (std::size_t d = 0; d < list.size(); ++d)
      std::printf(" %s |", ratioText(row.seconds[d], best).c_str());
    std::printf("\n");
  }
  std::printf("\n### Reader: time as a ratio to the zlib limit\n\n");
  printHeader("input");
  for (const Row& row : rows) {
    std::printf("| %s |", row.name.c_str());
    for (std::size_t d = 0; d < list.size(); ++d) {
      // If the limit itself failed on this row, its negative time makes every ratio in the row a
      // dash.
      std::printf(" %s |", ratioText(row.seconds[d], row.seconds[zlib]).c_str());
    }
    std::printf("\n");
  }
  std::printf("\n### Reader targets\n\n");
  std::printf(
      "Every group and every synthetic sheet: kivex faster than the fastest of libpng, libspng and lodepng. "
      "4096x4096 sheets: at most 0.8x the fastest of all four, or, where stb_image beats the zlib limit, "
      "at most 1.15x the zlib limit.\n\n");
  std::printf(
      "| input | kivex / fastest of three | kivex / fastest of four | kivex / zlib limit | stb_image / zlib "
      "limit | verdict |\n");
  std::printf("|---|---:|---:|---:|---:|---|\n");
  for (const Row& row : rows) {
    if (!row.group) continue;
    const double three = fastestPeer(row, true);
    const double four = fastestPeer(row, false);
    const std::size_t stb = indexOf("stb_image");
    // A decoder that was not built gets the same -1 as one that failed, so the tests below handle
    // both alike.
    const double stbTime = stb < list.size() ? row.seconds[stb] : -1;
    const double oursTime = ours < list.size() ? row.seconds[ours] : -1;
    std::string verdict;
    if (oursTime < 0) {
      verdict = ours < list.size() ? "not met: kivex fails" : "not measured: no reader built";
    } else {
      std::vector<std::string> missed;
      // The target is to be faster, so an equal time misses it. With no successful peer to compare
      // with, this condition cannot fail.
      if (three > 0 && oursTime >= three)
        missed.push_back("slower than " + fixed(oursTime / three, 2) + "x fastest of three");
      if (row.sheet4096) {
        // This picks which limit holds for a large sheet. With zlib at 100 ms and stb_image at 90
        // ms, ours may take 115 ms; the other rule would allow at most 0.8 x 90 = 72 ms. If the
        // limit failed, its negative time selects the 0.8 rule.
        const bool stbBeatsZlib = stbTime > 0 && stbTime < row.seconds[zlib];
        if (stbBeatsZlib) {
          if (oursTime > 1.15 * row.seconds[zlib])
            missed.push_back(fixed(oursTime / row.seconds[zlib], 2) + "x zlib > 1.15");
        } else if (four > 0 && oursTime > 0.8 * four) {
          missed.push_back(fixed(oursTime / four, 2) + "x fastest of four > 0.8");
        }
      }
      if (missed.empty()) {
        verdict = "met";
      } else {
        verdict = "not met:";
        for (const std::string& text : missed) verdict += " " + text + ";";
        // Each reason was added with a semicolon after it; this drops the last one.
        verdict.pop_back();
      }
    }
    std::printf("| %s | %s | %s | %s | %s | %s |\n", row.name.c_str(), ratioText(oursTime, three).c_str(),
                ratioText(oursTime, four).c_str(), ratioText(oursTime, row.seconds[zlib]).c_str(),
                ratioText(stbTime, row.seconds[zlib]).c_str(), verdict.c_str());
  }
  bool anyNote = false;
  for (const Row& row : rows) {
    for (const std::string& note : row.notes) {
      // The heading waits for the first note, so a run without notes prints no empty section.
      if (!anyNote) std::printf("\nNotes:\n\n");
      anyNote = true;
      std::printf("- %s: %s\n", row.name.c_str(), note.c_str());
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path sheets, images, suite;
  int rounds = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--sheets")
      sheets = argv[i + 1];
    else if (option == "--images")
      images = argv[i + 1];
    else if (option == "--pngsuite")
      suite = argv[i + 1];
    else if (option == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "usage: %s [--sheets DIR] [--images DIR] [--pngsuite DIR] [--rounds N]\n",
                   argv[0]);
      return 2;
    }
  }
  // Inputs live in a list that never grows after the rows point into it.
  std::vector<std::filesystem::path> sheetFiles, imageFiles, suiteFiles;
  if (!sheets.empty()) sheetFiles = kivex::bench::pngFilesIn(sheets, false);
  if (!images.empty()) imageFiles = kivex::bench::pngFilesIn(images, false);
  if (!suite.empty()) suiteFiles = kivex::bench::pngFilesIn(suite, true);
  if (sheetFiles.empty())
    std::fprintf(stderr, "read_bench: no synthetic sheets found in '%s'; skipped\n", sheets.c_str());
  if (imageFiles.empty())
    std::fprintf(stderr, "read_bench: no images found in '%s'; skipped\n", images.c_str());
  if (suiteFiles.empty())
    std::fprintf(stderr, "read_bench: no conformance suite found in '%s'; skipped\n", suite.c_str());
  std::vector<Input> inputs(sheetFiles.size() + imageFiles.size() + suiteFiles.size());
  std::size_t next = 0;
  std::vector<Row> rows;
  auto load = [&](const std::filesystem::path& path) -> Input* {
    // The slot is used up even when loading fails; no row points to it then, and the remaining
    // slots still suffice because there is one per file found.
    Input& input = inputs[next++];
    if (!loadInput(path, input)) {
      std::fprintf(stderr, "read_bench: '%s' is not a PNG file; skipped\n", path.c_str());
      return nullptr;
    }
    return &input;
  };
  for (const auto& path : sheetFiles) {
    if (Input* input = load(path)) {
      // Every sheet is a target row by itself, but the stricter 4096 rule needs both sides to
      // reach that size.
      rows.push_back(
          Row{input->name, input->facts.width >= 4096 && input->facts.height >= 4096, true, {input}});
    }
  }
  // The single images are listed for information; only this group carries a target. It is measured
  // afresh over all its files, not added up from their rows.
  Row imageGroup{"all images", false, true, {}};
  for (const auto& path : imageFiles) {
    if (Input* input = load(path)) {
      rows.push_back(Row{input->name, false, false, {input}});
      imageGroup.inputs.push_back(input);
    }
  }
  if (!imageGroup.inputs.empty()) rows.push_back(imageGroup);
  Row suiteGroup{"conformance suite, " + std::to_string(suiteFiles.size()) + " valid files", false, true, {}};
  for (const auto& path : suiteFiles) {
    if (Input* input = load(path)) suiteGroup.inputs.push_back(input);
  }
  if (!suiteGroup.inputs.empty()) rows.push_back(suiteGroup);
  for (Row& row : rows) {
    // Progress goes to stderr, so stdout holds nothing but the tables and can be redirected into a
    // document.
    std::fprintf(stderr, "read_bench: %s\n", row.name.c_str());
    measure(row, rounds);
  }
  printTables(rows, rounds);
  return 0;
}
