# Run as a script at build time (cmake -P): writes OUTPUT, a header of one
# char array a file, each NAME=FILE of FILES, ending in a NUL, so that the
# tool carries its page's script and style without reading anything at
# run time. Only CMake is needed, on every build, the Windows ones too.
#   cmake -DOUTPUT=page_assets.h "-DFILES=page_script=page.js;page_style=page.css" -P embed.cmake
set(text "// Made at build time by cmake/embed.cmake: do not edit.\n#pragma once\n\nnamespace picture {\n")
foreach(pair IN LISTS FILES)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Lines of 16 bytes, so that a compiler's message points somewhere readable.
  string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" bytes "${bytes}")
  string(APPEND text "inline constexpr char ${name}[] = {\n${bytes}'\\0'};\n")
endforeach()
string(APPEND text "}  // namespace picture\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
