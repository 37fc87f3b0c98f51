# GeoTIFF grids in the tool: `tavo convert` to and from the GeoTIFF layout
# that PROJ and GDAL read.  They need libtiff (Debian: libtiff-dev); the
# library libtavo never does.  ON by default, and then required: a build
# without it must be asked for (-DTAVO_WITH_GEOTIFF=OFF), so that CI cannot
# lose the conversions silently.
option(TAVO_WITH_GEOTIFF "GeoTIFF conversions in the tool and their fuzz target (needs libtiff)" ON)

if(TAVO_WITH_GEOTIFF AND (TAVO_BUILD_TOOL OR TAVO_BUILD_FUZZ))
  find_package(TIFF)
  if(NOT TIFF_FOUND)
    message(FATAL_ERROR "GeoTIFF conversions need libtiff (Debian: apt-get install libtiff-dev), "
                        "or configure with -DTAVO_WITH_GEOTIFF=OFF")
  endif()
  # The reader and what both directions share, without the tool's own
  # parts: the fuzz target and the tests use it too.
  add_library(tavo_geotiff STATIC
    ${CMAKE_CURRENT_LIST_DIR}/geotiff_tiff.cpp
    ${CMAKE_CURRENT_LIST_DIR}/geotiff_read.cpp
    ${CMAKE_CURRENT_LIST_DIR}/geotiff_tree.cpp)
  target_include_directories(tavo_geotiff PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(tavo_geotiff PUBLIC TIFF::TIFF)
endif()
