# Tests of the PNG writer. libpng decodes what the writer wrote; it is used
# by the tests only.
find_package(PNG REQUIRED)

add_library(kivex_png_write_oracle STATIC ${CMAKE_CURRENT_SOURCE_DIR}/png_write_oracle.cpp)
target_include_directories(kivex_png_write_oracle PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kivex_png_write_oracle PUBLIC PNG::PNG PRIVATE project_warnings)

kivex_add_test(png_write_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/png_write_test.cpp
  LIBRARIES kivex_png_write kivex_png_write_oracle kivex_core ZLIB::ZLIB)
