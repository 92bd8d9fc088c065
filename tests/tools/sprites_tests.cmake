# Tests of the sprite converter.
kivex_add_test(sprites_listing_tests SOURCES sprites_listing_test.cpp LIBRARIES kivex_sprites)
add_dependencies(program_tests kivex kivexad)
kivex_add_test(sprites_tool_tests SOURCES sprites_tool_test.cpp)
add_dependencies(sprites_tool_tests kivex)
