# kivex_png_write: the PNG writer library.
add_library(kivex_png_write STATIC ${CMAKE_CURRENT_SOURCE_DIR}/png_write.cpp)
target_include_directories(kivex_png_write PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kivex_png_write PUBLIC kivex_core ZLIB::ZLIB PRIVATE project_warnings)
