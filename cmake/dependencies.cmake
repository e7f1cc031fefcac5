# The libraries dt1census links besides Allegro, each as one target that
# the rest of the build names whatever the platform:
#   deps::lcms2  Little CMS: colour conversion and CIEDE2000 differences
#   deps::spng   libspng (over zlib): writing the pictures as PNG
#   deps::json   nlohmann/json: the JSON Lines output
# On Linux they are Debian's -dev packages. For Windows they are built from
# Debian's sources by build-windows.sh and linked statically, as Allegro is.
if(WIN32)
  # Not wired in yet for the Windows builds: build-windows.sh is to build
  # them into prefixes of its cache and define these targets from there.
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
endif()
