/* The one translation unit that compiles stb_image, decoding PNG only, as a
   program that uses it would. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>
