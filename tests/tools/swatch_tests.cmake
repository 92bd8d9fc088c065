# Tests of the swatch tools and the swatch strip. The program tests run the
# built palette tools and decode their images with libpng.
kivex_add_test(swatch_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/swatch_test.cpp
  LIBRARIES kivex_default_palette kivex_png_write_oracle kivex_core)
add_dependencies(swatch_tests brasko braskoad dormel dormelad)
add_dependencies(program_tests dormel dormelad)
