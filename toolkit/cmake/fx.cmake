# Effect primitives: box filters, connected regions, mask dilation and row
# paths, lookup-table blends and correction grids.
add_library(bex_toolkit_fx STATIC
  src/fx/boxfilter.cc
  src/fx/regions.cc
  src/fx/lutblend.cc
  src/fx/gridblend.cc
  src/fx/masks.cc
  src/fx/stepprofile.cc
  src/fx/brightspot.cc
)
target_include_directories(bex_toolkit_fx PUBLIC include)
target_link_libraries(bex_toolkit_fx PUBLIC bex_toolkit_core bex_toolkit_geom)
target_link_libraries(bex_toolkit INTERFACE bex_toolkit_fx)

bex_add_gtest(toolkit_fx_tests
  SOURCES
    tests/fx/boxfilter_test.cc
    tests/fx/regions_test.cc
    tests/fx/lutblend_test.cc
    tests/fx/gridblend_test.cc
    tests/fx/masks_test.cc
    tests/fx/stepprofile_test.cc
    tests/fx/brightspot_test.cc
  LIBS bex_toolkit_fx bex_test_heap
  LABELS toolkit)
