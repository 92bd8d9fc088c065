#pragma once

// One fuzz input for the listing reader, shared by the libFuzzer target and
// its replay program. The first byte picks the size of the pieces the
// listing is handed over in (0: one piece, else 1 to 255 bytes); the rest is
// the listing. Pieces of any size must read as the whole does, and a listing
// that reads must give the same sprites once written again in the writer's
// own form.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "failure.h"
#include "listing_read.h"

namespace kivex::fuzz {

inline void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

struct ListingRun {
  bool read = false;
  std::string message;
  std::int64_t lines = 0;
  std::vector<std::uint8_t> sprites;  // every sprite's bytes, one after the other
};

inline Failure keepSpriteBytes(void* context, const std::uint8_t* sprite) {
  auto& sprites = *static_cast<std::vector<std::uint8_t>*>(context);
  sprites.insert(sprites.end(), sprite, sprite + spriteBytes);
  return {};
}

inline ListingRun readInPieces(const char* text, std::size_t size, std::size_t piece) {
  ListingRun run;
  ListingReader reader;
  startListingRead(reader, {.take = keepSpriteBytes, .context = &run.sprites});
  if (piece == 0) piece = std::max<std::size_t>(size, 1);
  Failure failure;
  for (std::size_t at = 0; !failure && at < size; at += piece)
    failure = readListingBytes(reader, text + at, std::min(piece, size - at));
  if (!failure) failure = endListingRead(reader);
  run.read = !failure;
  check(describeFailure(failure) == describeFailure(reader.failure), "the failure given is the reader's");
  if (!run.read) run.message = describeFailure(reader.failure);
  check(run.read == !reader.failure, "a failure exactly when the listing does not read");
  check(reader.sprites * static_cast<std::int64_t>(spriteBytes) ==
            static_cast<std::int64_t>(run.sprites.size()),
        "the count is of the sprites handed on");
  run.lines = reader.lines;
  return run;
}

// The writer's form of these sprites, made here byte by byte.
inline std::string writtenForm(const std::vector<std::uint8_t>& sprites) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = "#asm\r\n \r\n";
  for (std::size_t s = 0; s * spriteBytes < sprites.size(); ++s) {
    text += "._sprite_" + std::to_string(s) + "\r\n";
    for (std::size_t line = 0; line < 8; ++line) {
      text += "    defb";
      for (std::size_t b = 0; b < 4; ++b) {
        const std::uint8_t value = sprites[s * spriteBytes + 4 * line + b];
        text += b == 0 ? " 0x" : ", 0x";
        text += digits[value >> 4];
        text += digits[value & 15];
      }
      text += " \r\n";
    }
    text += " \r\n";
  }
  return text + "#endasm\r\n";
}

inline void listingFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t piece = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  --size;
  const ListingRun whole = readInPieces(text, size, 0);
  const ListingRun pieces = readInPieces(text, size, piece);
  check(whole.read == pieces.read && whole.message == pieces.message && whole.sprites == pieces.sprites,
        "pieces read as the whole listing does");
  if (!whole.read) {
    check(whole.message.rfind("line ", 0) == 0, "a wrong listing names the line");
    return;
  }
  check(whole.lines == 3 + static_cast<std::int64_t>(whole.sprites.size() / spriteBytes) * 10,
        "a listing that reads has the opening, ten lines a sprite and the closing");
  const std::string again = writtenForm(whole.sprites);
  const ListingRun reread = readInPieces(again.data(), again.size(), piece);
  check(reread.read && reread.sprites == whole.sprites, "the writer's form gives the same sprites");
}

}  // namespace kivex::fuzz
