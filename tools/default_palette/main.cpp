// brasko / braskoad: prints the default palette string.

#include "build_variant.h"
#include "console.h"
#include "default_palette.h"

int main() {
  using namespace kivex;
  printLine(defaultPaletteString());
  return 0;
}
