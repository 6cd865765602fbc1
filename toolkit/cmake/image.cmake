# Image routines: nearest-neighbour resamplers, crops and working copies,
# pixel readers and conversions, rotated sampling, colour statistics, colour
# gain curves, conversions between YUV layouts, and the job pool and worker
# threads.
add_library(bex_toolkit_image STATIC
  src/image/resample.cc
  src/image/crop.cc
  src/image/pixel.cc
  src/image/rotate.cc
  src/image/colourstats.cc
  src/image/gaincurves.cc
  src/image/jobpool.cc
  src/image/convert.cc
)
target_include_directories(bex_toolkit_image PUBLIC include)
target_link_libraries(bex_toolkit_image PUBLIC bex_toolkit_core Threads::Threads)
target_link_libraries(bex_toolkit INTERFACE bex_toolkit_image)

bex_add_gtest(toolkit_image_tests
  SOURCES
    tests/image/resample_test.cc
    tests/image/crop_test.cc
    tests/image/pixel_test.cc
    tests/image/rotate_test.cc
    tests/image/colourstats_test.cc
    tests/image/gaincurves_test.cc
    tests/image/convert_test.cc
  LIBS bex_toolkit_image bex_test_heap
  LABELS toolkit)

bex_add_gtest(toolkit_image_thread_tests
  SOURCES
    tests/image/jobpool_test.cc
  LIBS bex_toolkit_image bex_test_heap
  LABELS toolkit threads)
