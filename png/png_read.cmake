# kivex_png_read: the PNG reader library, one file per stage.
add_library(kivex_png_read STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/png_read_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/png_read_chunks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/png_read_geometry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/png_read_inflate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/png_read_unfilter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/png_read_convert.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/png_read_stream.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/png_read.cpp)
target_include_directories(kivex_png_read PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kivex_png_read PUBLIC kivex_core ZLIB::ZLIB PRIVATE project_warnings)
