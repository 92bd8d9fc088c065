# Tests of the sheet checker: its tie analysis, the previews of its golden
# cases, and the round trip through kivex over the shared test data.
kivex_add_test(kivexview_review_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kivexview_review_test.cpp
  LIBRARIES kivex_view kivex_sprites kivex_core)
kivex_add_test(kivexview_tool_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kivexview_cases_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/kivexview_round_trip_test.cpp
  LIBRARIES kivex_png_write_oracle kivex_png_read kivex_core ZLIB::ZLIB)
add_dependencies(kivexview_tool_tests kivex kivexad kivexview kivexviewad)
add_dependencies(program_tests kivexview kivexviewad)

# The manual page, linted like the others and against what both builds print.
find_program(KIVEX_GROFF groff)
if(KIVEX_GROFF)
  add_test(NAME ship_man_lint_kivexview
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/ship/lint_page.sh ${KIVEX_GROFF}
                   ${PROJECT_SOURCE_DIR}/man/kivexview.1 ${PROJECT_VERSION}
                   ${CMAKE_CURRENT_BINARY_DIR}/lint-kivexview $<TARGET_FILE:kivexview> $<TARGET_FILE:kivexviewad>)
else()
  add_test(NAME ship_man_lint_kivexview COMMAND sh -c "echo 'skipped: groff not found (apt-get install groff)'; exit 77")
  set_tests_properties(ship_man_lint_kivexview PROPERTIES SKIP_RETURN_CODE 77)
endif()
