# ZLIB::ZLIB for the browser build: Debian's zlib source at the version the
# programs link, fetched once into the build tree (web/fetch_zlib.sh) and
# compiled with the page's compiler. KIVEX_ZLIB_SOURCE_DIR names an unpacked
# zlib source to use instead, for a machine that cannot reach the archive.
set(KIVEX_ZLIB_SOURCE_DIR "" CACHE PATH "An unpacked zlib source for the browser build, instead of fetching Debian's")

if(KIVEX_ZLIB_SOURCE_DIR)
  set(kivex_zlib_dir ${KIVEX_ZLIB_SOURCE_DIR})
else()
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fetch_zlib.sh ${CMAKE_BINARY_DIR}/zlib-source
    RESULT_VARIABLE kivex_zlib_fetch)
  if(NOT kivex_zlib_fetch EQUAL 0)
    message(FATAL_ERROR "Could not fetch Debian's zlib source for the browser build; "
      "set KIVEX_ZLIB_SOURCE_DIR to an unpacked zlib source instead")
  endif()
  set(kivex_zlib_dir ${CMAKE_BINARY_DIR}/zlib-source/zlib)
endif()

# What the PNG reader and writer call: no gz* files.
add_library(kivex_zlib STATIC
  ${kivex_zlib_dir}/adler32.c
  ${kivex_zlib_dir}/compress.c
  ${kivex_zlib_dir}/crc32.c
  ${kivex_zlib_dir}/deflate.c
  ${kivex_zlib_dir}/infback.c
  ${kivex_zlib_dir}/inffast.c
  ${kivex_zlib_dir}/inflate.c
  ${kivex_zlib_dir}/inftrees.c
  ${kivex_zlib_dir}/trees.c
  ${kivex_zlib_dir}/uncompr.c
  ${kivex_zlib_dir}/zutil.c)
# The large-file names, as Debian's build of zlib has them, so that the
# writer's adler32_combine64 is declared on this 32-bit target too: the C
# library has 64-bit file offsets but does not say so the way zlib asks.
# zlib's own build optimises with -O3.
target_compile_definitions(kivex_zlib PUBLIC _LARGEFILE64_SOURCE=1 _LFS64_LARGEFILE=1)
target_compile_options(kivex_zlib PRIVATE -O3)
target_include_directories(kivex_zlib SYSTEM PUBLIC ${kivex_zlib_dir})
# zlib's files share internal names, so they stay files of their own where
# the page's build joins each library's files into one.
set_target_properties(kivex_zlib PROPERTIES UNITY_BUILD OFF)
add_library(ZLIB::ZLIB ALIAS kivex_zlib)
