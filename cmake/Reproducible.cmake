# Two builds of one commit in different folders give the same bytes. The only
# paths a compiler records are the source and build folders (assertion texts,
# debug information); they are written relative instead. The build folder
# comes last because it usually sits inside the source folder and the last
# matching map wins. Debug builds keep absolute paths, so a debugger finds
# the sources from anywhere.
add_compile_options(
  "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
