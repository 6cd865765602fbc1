# Warnings and sanitizer builds.
option(BEX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(BEX_TSAN "Build with ThreadSanitizer" OFF)
option(BEX_BUILD_TESTS "Build the tests" ON)
option(BEX_BUILD_BENCH "Build the benchmarks in bench/" OFF)
option(BEX_BUILD_TOOLS "Build the model training tools in tools/" OFF)
option(BEX_FUZZ "Build the libFuzzer targets in fuzz/ (clang; AddressSanitizer and UBSan)" OFF)
option(BEX_WERROR "Treat compiler warnings as errors" OFF)

if(BEX_SANITIZE AND BEX_TSAN)
  message(FATAL_ERROR "BEX_SANITIZE and BEX_TSAN cannot be combined")
endif()
if(BEX_FUZZ AND (BEX_SANITIZE OR BEX_TSAN))
  message(FATAL_ERROR "BEX_FUZZ brings its own sanitizers; leave BEX_SANITIZE and BEX_TSAN off")
endif()
if(BEX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BEX_FUZZ needs clang (configure with CC=clang CXX=clang++)")
endif()

add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 -Wno-unused-parameter)
if(BEX_WERROR)
  add_compile_options(-Werror)
endif()

if(BEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BEX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(BEX_FUZZ)
  # Coverage instrumentation everywhere; the fuzz programs add libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Symbols that a deliverable exports on purpose (JNI natives use JNIEXPORT).
add_compile_definitions(BEX_EXPORT=__attribute__\(\(visibility\(\"default\"\)\)\))
