# kivex_add_tool(NAME SOURCES ... LIBRARIES ...)
#
# Builds one tool twice from the same sources: NAME with the Plain colour
# expansion and NAMEad with the Adjusted one. The variant, the program's name
# and the project's version reach the code only as compile definitions, read
# in tools/build_variant.h.
#
# An optimised build links the C++ runtime into the program: loading and
# relocating the shared one took about a third of a run on a small sheet.
# zlib stays a shared library, so its security updates reach the programs.
# A shared library no program calls into (the math library, which the
# compiler driver adds for the C++ runtime) is not loaded at all: loading it
# cost a tenth of a run on a small sheet.
#
# The link of an optimised program also drops the sections no code reaches,
# most of them the C++ runtime's (a section per function): the kernel maps
# the text a run touches in and out page by page, and on a small sheet that
# was a measurable part of the run (bench/RESULTS.md). A section per
# function of the programs' own code as well took more off the start, but
# moved the search's loops and made the photographs' runs slower.
option(KIVEX_STATIC_CXX_RUNTIME "Link the C++ runtime statically into the optimised programs" ON)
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
      KIVEX_PROGRAM_NAME="${target}"
      KIVEX_VERSION="${PROJECT_VERSION}")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} project_warnings)
    if(KIVEX_STATIC_CXX_RUNTIME)
      target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-static-libstdc++ -static-libgcc>)
    endif()
    if(NOT EMSCRIPTEN)
      target_link_options(${target} PRIVATE $<$<CONFIG:Release>:LINKER:--as-needed,--gc-sections>)
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endfunction()
