# Tests of the PNG reader. libpng is only the reference decoder and encoder here.
find_package(PNG REQUIRED)

add_library(kivex_png_fixtures STATIC ${CMAKE_CURRENT_SOURCE_DIR}/png_fixtures.cpp)
target_include_directories(kivex_png_fixtures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kivex_png_fixtures PUBLIC kivex_core PNG::PNG ZLIB::ZLIB PRIVATE project_warnings)

kivex_add_test(png_read_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/png_read_oracle_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/png_read_structure_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/png_read_pixels_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/png_read_stream_test.cpp
  LIBRARIES kivex_png_read kivex_png_fixtures)

# Saved fuzz inputs, replayed with the ordinary compiler; the sanitizers of the
# test preset and the replay's own checks make a regression fail the test.
add_executable(png_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/png_replay_main.cpp)
target_include_directories(png_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(png_fuzz_replay PRIVATE kivex_png_read kivex_core ZLIB::ZLIB project_warnings)
add_test(NAME png_fuzz_replay COMMAND png_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/crashers)
