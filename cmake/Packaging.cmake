# Manual pages, the package's documents, their install rules and CPack settings.
#
# The programs install themselves (cmake/Tools.cmake); this file adds the
# pages and the documents around them. Everything goes through install()
# rules, so CMAKE_INSTALL_PREFIX and DESTDIR behave as a packager expects and
# `cpack -G DEB` packages exactly what `cmake --install` installs.

# Debian wants the pages and the changelog compressed, and -n leaves the name
# and time of the source out of the gzip header, so the bytes depend on the
# content alone. man reads compressed pages under any prefix, so one form
# serves both the package and a plain install.
find_program(KIVEX_GZIP gzip REQUIRED)

set(KIVEX_DOC_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${KIVEX_DOC_BUILD_DIR})

# kivex_gzip_file(SOURCE OUTPUT): OUTPUT is SOURCE compressed, remade when
# SOURCE changes.
function(kivex_gzip_file source output)
  get_filename_component(name ${output} NAME_WLE)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${name}
    COMMAND ${KIVEX_GZIP} -9 -n -f ${folder}/${name}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# A tool's page is installed once the page exists, so a tool and its page can
# arrive in either order.
set(KIVEX_MAN_PAGES kivex dormel brasko kivexview kivexpal kivexdraw)
set(KIVEX_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)
set(KIVEX_DOC_OUTPUTS "")

foreach(page IN LISTS KIVEX_MAN_PAGES)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  if(NOT EXISTS ${source})
    continue()
  endif()
  set(compressed ${KIVEX_DOC_BUILD_DIR}/${page}.1.gz)
  kivex_gzip_file(${source} ${compressed})
  list(APPEND KIVEX_DOC_OUTPUTS ${compressed})
  install(FILES ${compressed} DESTINATION ${KIVEX_MAN_DIR})

  # The "ad" build is the same program with the other expansion, so it shares
  # the page. A relative symbolic link made in the build tree is installed as
  # a link, which keeps it valid under any prefix and inside the package.
  set(link ${KIVEX_DOC_BUILD_DIR}/${page}ad.1.gz)
  file(CREATE_LINK ${page}.1.gz ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${KIVEX_MAN_DIR})
endforeach()

# The licence in the machine-readable form Debian reads, and the release
# history; a plain install gets them too, in share/doc/kivex.
set(KIVEX_CHANGELOG ${KIVEX_DOC_BUILD_DIR}/changelog.gz)
kivex_gzip_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${KIVEX_CHANGELOG})
list(APPEND KIVEX_DOC_OUTPUTS ${KIVEX_CHANGELOG})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${KIVEX_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(kivex_docs ALL DEPENDS ${KIVEX_DOC_OUTPUTS})

# What lintian reports about the package and is no fault, with the reason;
# lintian reads it where Debian keeps such notes, under any prefix harmless.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kivex)

# The Debian package: `make package` runs `cpack -G DEB` in the release build.
set(KIVEX_PACKAGE_MAINTAINER "kivex developers <kivex-devel@example.org>"
    CACHE STRING "Maintainer field of the Debian package, as 'Name <address>'")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KIVEX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME kivex)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KIVEX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the packaged programs link and the
# versions of the symbols they use, so Depends follows the build (a sanitizer
# build, a newer compiler) instead of a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the
# extended text, which CPack indents itself. It holds no double quotes, which
# CPack would mangle.
set(KIVEX_DESCRIBE_VIEW "")
if(TARGET kivexview)
  set(KIVEX_DESCRIBE_VIEW
      "\n - kivexview reports how the colours of a sheet meet a palette and draws
   the sheet as kivex will see it;")
endif()
set(KIVEX_DESCRIBE_PAL "")
if(TARGET kivexpal)
  set(KIVEX_DESCRIBE_PAL
      "\n - kivexpal chooses the 16 palette codes under which kivex converts the
   given sheets with the least error, and proves how close to the best it is;")
endif()
set(KIVEX_DESCRIBE_DRAW "")
if(TARGET kivexdraw)
  set(KIVEX_DESCRIBE_DRAW
      "\n - kivexdraw draws a sprite listing back into the PNG sheet it was made
   from, the exact inverse of kivex;")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Command-line tools that prepare PNG artwork for a display showing 16 colours
at 4 bits per pixel, whose palette entries are 8-bit codes of 3 bits red,
3 bits green and 2 bits blue.
 - kivex converts a sheet of 8x8 sprites and a palette string into a sprite
   listing, a header file holding one inline-assembly block;${KIVEX_DESCRIBE_VIEW}${KIVEX_DESCRIBE_PAL}${KIVEX_DESCRIBE_DRAW}
 - dormel draws a palette string as a 128x8 PNG of 16 swatches;
 - brasko prints the default palette string and writes its swatch PNG.
Each program also comes in a second build, named with the suffix ad (kivexad,
dormelad and so on), that stretches every colour field over the full range
0 to 255.")

include(CPack)
