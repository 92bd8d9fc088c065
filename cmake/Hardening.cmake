# The hardening Debian builds its packages with, as dpkg-buildflags gives it
# with every feature asked for: fortified C library calls, a stack
# protector, and a relocation table that is resolved at start and then made
# read-only (relro, bindnow). The optimised builds take it, so the package
# and `make install` carry it; a Debug build does not, since fortified calls
# need optimisation. Of the compile flags, only those for hardening are
# taken: the optimisation level stays the build's own, and the file prefix
# map that dpkg-buildflags computes for the folder it runs in is
# Reproducible.cmake's business. Without dpkg-buildflags (not Debian, or
# dpkg-dev missing) the build goes on without them and says so.
option(KIVEX_HARDENING "Build the optimised programs with the hardening flags of dpkg-buildflags" ON)

if(KIVEX_HARDENING AND NOT EMSCRIPTEN)
  find_program(KIVEX_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT KIVEX_DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found (apt-get install dpkg-dev): optimised builds without Debian's hardening flags")
  else()
    set(kivex_hardening_compile "")
    set(kivex_hardening_link "")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${KIVEX_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      foreach(flag IN LISTS flags)
        if(kind STREQUAL "LDFLAGS")
          list(APPEND kivex_hardening_link ${flag})
        elseif(NOT flag MATCHES "^-(g|O[0-9sgz]?|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
          list(APPEND kivex_hardening_compile ${flag})
        endif()
      endforeach()
    endforeach()
    # Level 3 also checks the copies into buffers whose size is known only
    # at run time, which is nearly every copy these programs make: at level
    # 2 most binaries had no fortified call at all. GCC has it from 12 on.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
      list(TRANSFORM kivex_hardening_compile REPLACE "^-D_FORTIFY_SOURCE=[0-9]$" "-D_FORTIFY_SOURCE=3")
      # glibc's headers define it too when the compiler's own default is on;
      # redefining it needs the old one gone.
      list(FIND kivex_hardening_compile "-D_FORTIFY_SOURCE=3" at)
      if(at GREATER_EQUAL 0)
        list(INSERT kivex_hardening_compile ${at} "-U_FORTIFY_SOURCE")
      endif()
    endif()
    list(REMOVE_DUPLICATES kivex_hardening_compile)
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
      list(JOIN kivex_hardening_compile " " compile_words)
      list(JOIN kivex_hardening_link " " link_words)
      message(STATUS "Hardening flags: ${compile_words} ${link_words}")
    endif()
    foreach(flag IN LISTS kivex_hardening_compile)
      add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    endforeach()
    foreach(flag IN LISTS kivex_hardening_link)
      add_link_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    endforeach()
  endif()
endif()
