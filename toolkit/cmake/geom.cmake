# Geometry: the symmetric 3x3 eigen solver, face regions from the eyes,
# splines and curve resampling, eye polygons and meshes, landmark records and
# landmark checks.
add_library(bex_toolkit_geom STATIC
  src/geom/spline.cc
  src/geom/eigen.cc
  src/geom/faceregions.cc
  src/geom/eye_enlarge_factor.cc
  src/geom/eyepolygons.cc
  src/geom/facerecords.cc
)
target_include_directories(bex_toolkit_geom PUBLIC include)
target_link_libraries(bex_toolkit_geom PUBLIC bex_toolkit_core)
target_link_libraries(bex_toolkit INTERFACE bex_toolkit_geom)

bex_add_gtest(toolkit_geom_tests
  SOURCES
    tests/geom/spline_test.cc
    tests/geom/eigen_test.cc
    tests/geom/faceregions_test.cc
    tests/geom/eyepolygons_test.cc
    tests/geom/facerecords_test.cc
  LIBS bex_toolkit_geom bex_test_heap
  LABELS toolkit)
