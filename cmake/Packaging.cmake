# Manual pages, install rules for them, and CPack settings.
#
# The programs install themselves (cmake/Tools.cmake); this file adds the
# pages and the Debian package around them. Everything goes through install()
# rules, so CMAKE_INSTALL_PREFIX and DESTDIR behave as a packager expects and
# `cpack -G DEB` packages exactly what `cmake --install` installs.

set(KIVEX_MAN_PAGES kivex dormel brasko kivexview)
set(KIVEX_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)

foreach(page IN LISTS KIVEX_MAN_PAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/man/${page}.1 DESTINATION ${KIVEX_MAN_DIR})

  # The "ad" build is the same program with the other expansion, so it shares
  # the page. A relative symbolic link made in the build tree is installed as
  # a link, which keeps it valid under any prefix and inside the package.
  set(link ${CMAKE_CURRENT_BINARY_DIR}/man/${page}ad.1)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
  file(CREATE_LINK ${page}.1 ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${KIVEX_MAN_DIR})
endforeach()

# The Debian package: `make package` runs `cpack -G DEB` in the release build.
set(KIVEX_PACKAGE_MAINTAINER "kivex developers <kivex-devel@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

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
# The programs link the C and C++ runtimes and zlib dynamically, nothing else.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, zlib1g")
# The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the
# extended text, which CPack indents itself. It holds no double quotes, which
# CPack would mangle.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Command-line tools that prepare PNG artwork for a display showing 16 colours
at 4 bits per pixel, whose palette entries are 8-bit codes of 3 bits red,
3 bits green and 2 bits blue.
 - kivex converts a sheet of 8x8 sprites and a palette string into a sprite
   listing, a header file holding one inline-assembly block;
 - dormel draws a palette string as a 128x8 PNG of 16 swatches;
 - brasko prints the default palette string and writes its swatch PNG.
Each program also comes in a second build, named with the suffix ad (kivexad,
dormelad, braskoad), that stretches every colour field over the full range
0 to 255.")

include(CPack)
