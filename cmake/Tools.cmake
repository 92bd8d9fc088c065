# kivex_add_tool(NAME SOURCES ... LIBRARIES ...)
#
# Builds one tool twice from the same sources: NAME with the Plain colour
# expansion and NAMEad with the Adjusted one. The variant and the program's
# name reach the code only as compile definitions, read in tools/build_variant.h.
function(kivex_add_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  foreach(variant Plain Adjusted)
    if(variant STREQUAL "Plain")
      set(target ${name})
    else()
      set(target ${name}ad)
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_compile_definitions(${target} PRIVATE
      KIVEX_VARIANT=${variant}
      KIVEX_PROGRAM_NAME="${target}")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} project_warnings)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endfunction()
