# The libraries dt1census links besides Allegro, each as one target that
# the rest of the build names whatever the platform:
#   deps::lcms2  Little CMS: colour conversion and CIEDE2000 differences
#   deps::spng   libspng (over zlib): writing the pictures as PNG, reading
#                a PNG palette's PLTE
#   deps::zlib   zlib itself: the CRC of a picture's palette chunk, changed
#                in place to show the same pixels in another palette
#   deps::json   nlohmann/json: the JSON Lines output
#   deps::md     libmd: SHA-256, the digests the record of a fix in place
#                keeps of what each file held and was given
#   deps::fileattrs libacl and libattr (Linux alone): the ACL and extended
#                attributes a file replaced in place keeps; Windows keeps
#                them with ReplaceFileW
#   deps::mount  libmount (Linux alone): where a directory lies whatever
#                bind mounts show it under
# On Linux they are Debian's -dev packages. For Windows they are linked
# statically, as Allegro is: Little CMS built from Debian's source by
# build-windows.sh, libspng's source compiled here over Debian's MinGW
# zlib, and the same nlohmann/json header as on Linux.
if(WIN32)
  # Little CMS: configured and installed into a prefix of build-windows.sh's
  # cache, from Debian's lcms2 source. Without CMS_DLL its header declares
  # no DLL import, as a static library needs.
  set(LCMS2_ROOT "" CACHE PATH "Install prefix of a static Little CMS for Windows")
  if(NOT EXISTS "${LCMS2_ROOT}/lib/liblcms2.a")
    message(FATAL_ERROR "no ${LCMS2_ROOT}/lib/liblcms2.a: set LCMS2_ROOT, or run build-windows.sh")
  endif()
  add_library(deps::lcms2 INTERFACE IMPORTED)
  set_target_properties(deps::lcms2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${LCMS2_ROOT}/include"
    INTERFACE_LINK_LIBRARIES "${LCMS2_ROOT}/lib/liblcms2.a")

  # libspng is one C file: Debian's source of it, compiled here, over the
  # zlib that Debian ships cross-built (libz-mingw-w64-dev). libz.a by name,
  # as the import library of its DLL lies beside it.
  set(SPNG_SOURCE "" CACHE PATH "Debian's libspng source tree, holding spng/spng.c")
  if(NOT EXISTS "${SPNG_SOURCE}/spng/spng.c")
    message(FATAL_ERROR "no ${SPNG_SOURCE}/spng/spng.c: set SPNG_SOURCE, or run build-windows.sh")
  endif()
  enable_language(C)
  find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
  add_library(spng_windows STATIC "${SPNG_SOURCE}/spng/spng.c")
  target_include_directories(spng_windows SYSTEM PUBLIC "${SPNG_SOURCE}/spng")
  target_compile_definitions(spng_windows PUBLIC SPNG_STATIC)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # Its SIMD code needs SSE2, which 32-bit x86 doesn't promise, and only
    # speeds up decoding pixels: the pictures are only written, and a
    # palette's PNG is read no further than its PLTE.
    target_compile_definitions(spng_windows PRIVATE SPNG_DISABLE_OPT)
  endif()
  # Not this project's code: its warnings are neither shown nor made errors.
  target_compile_options(spng_windows PRIVATE -w -Wno-error)
  target_link_libraries(spng_windows PUBLIC "${ZLIB_STATIC}")
  add_library(deps::spng ALIAS spng_windows)
  add_library(deps::zlib INTERFACE IMPORTED)
  set_target_properties(deps::zlib PROPERTIES INTERFACE_LINK_LIBRARIES "${ZLIB_STATIC}")

  # nlohmann/json is header-only: nlohmann-json3-dev's headers serve both
  # targets. Its directory alone is linked into the build tree, so that the
  # cross build sees nothing else of the host's /usr/include.
  find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(json_include "${CMAKE_BINARY_DIR}/deps/json/include")
  file(MAKE_DIRECTORY "${json_include}")
  file(CREATE_LINK "${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann" "${json_include}/nlohmann" SYMBOLIC)
  add_library(deps::json INTERFACE IMPORTED)
  set_target_properties(deps::json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${json_include}")

  # libmd: configured and installed into a prefix of build-windows.sh's
  # cache, from Debian's libmd source.
  set(LIBMD_ROOT "" CACHE PATH "Install prefix of a static libmd for Windows")
  if(NOT EXISTS "${LIBMD_ROOT}/lib/libmd.a")
    message(FATAL_ERROR "no ${LIBMD_ROOT}/lib/libmd.a: set LIBMD_ROOT, or run build-windows.sh")
  endif()
  add_library(deps::md INTERFACE IMPORTED)
  set_target_properties(deps::md PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${LIBMD_ROOT}/include"
    INTERFACE_LINK_LIBRARIES "${LIBMD_ROOT}/lib/libmd.a")
  add_library(deps::fileattrs INTERFACE IMPORTED)
  add_library(deps::mount INTERFACE IMPORTED)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
  find_package(nlohmann_json 3 REQUIRED)
  add_library(deps::lcms2 INTERFACE IMPORTED)
  target_link_libraries(deps::lcms2 INTERFACE PkgConfig::LCMS2)
  add_library(deps::spng INTERFACE IMPORTED)
  target_link_libraries(deps::spng INTERFACE PkgConfig::SPNG)
  add_library(deps::json INTERFACE IMPORTED)
  target_link_libraries(deps::json INTERFACE nlohmann_json::nlohmann_json)
  find_package(ZLIB REQUIRED)
  add_library(deps::zlib INTERFACE IMPORTED)
  target_link_libraries(deps::zlib INTERFACE ZLIB::ZLIB)
  pkg_check_modules(LIBMD REQUIRED IMPORTED_TARGET libmd)
  add_library(deps::md INTERFACE IMPORTED)
  target_link_libraries(deps::md INTERFACE PkgConfig::LIBMD)
  pkg_check_modules(ACL REQUIRED IMPORTED_TARGET libacl)
  pkg_check_modules(ATTR REQUIRED IMPORTED_TARGET libattr)
  add_library(deps::fileattrs INTERFACE IMPORTED)
  target_link_libraries(deps::fileattrs INTERFACE PkgConfig::ACL PkgConfig::ATTR)
  pkg_check_modules(MOUNT REQUIRED IMPORTED_TARGET mount)
  add_library(deps::mount INTERFACE IMPORTED)
  target_link_libraries(deps::mount INTERFACE PkgConfig::MOUNT)
endif()
