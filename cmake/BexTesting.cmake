# Test helpers shared by every component folder.
#
#   bex_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
#     A GoogleTest executable registered with CTest as one test.
#
#   bex_add_java_test(<name> MAIN <class> JAVA_DIRS <dir>... [JARS <jar-target>...]
#                     [NATIVE_LIBS <target>...] [LABELS ...] [ARGS ...] [TIMEOUT s])
#     Compiles every .java file below the JAVA_DIRS with javac against the
#     jars of the JARS targets and runs <class> on the JVM with -Xcheck:jni,
#     those jars on the class path and java.library.path pointing at the
#     native targets. The test fails on a non-zero exit or on any JNI warning.

if(BEX_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()

set(BEX_JAVA_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_java_test.sh)

# Environment for tests that load an instrumented shared library into the JVM.
set(BEX_JVM_TEST_ENV "")
if(BEX_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE _ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND BEX_JVM_TEST_ENV
       "LD_PRELOAD=${_asan}:${_ubsan}"
       "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0")
endif()
set(BEX_TEST_ENV "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

function(bex_add_gtest name)
  if(NOT BEX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "${BEX_TEST_ENV}")
endfunction()

function(bex_add_java_test name)
  if(NOT BEX_BUILD_TESTS OR BEX_TSAN)
    return()  # the JVM does not run under ThreadSanitizer
  endif()
  cmake_parse_arguments(J "" "MAIN;TIMEOUT" "JAVA_DIRS;JARS;NATIVE_LIBS;LABELS;ARGS" ${ARGN})
  set(srcs "")
  foreach(dir ${J_JAVA_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.java)
    list(APPEND srcs ${found})
  endforeach()
  set(jars "")
  foreach(jar_target ${J_JARS})
    bex_java_jar_file(jar ${jar_target})
    list(APPEND jars ${jar})
  endforeach()
  list(JOIN jars ":" jarpath)
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${name}.classes)
  set(compile_cp "")
  if(jars)
    set(compile_cp -cp ${jarpath})
  endif()
  add_custom_command(
    OUTPUT ${classes}/.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
    COMMAND ${Java_JAVAC_EXECUTABLE} -Xlint:all -encoding UTF-8 ${compile_cp} -d ${classes} ${srcs}
    COMMAND ${CMAKE_COMMAND} -E touch ${classes}/.stamp
    DEPENDS ${srcs} ${jars} ${J_JARS}
    COMMENT "javac ${name}")
  add_custom_target(${name}_java ALL DEPENDS ${classes}/.stamp)
  foreach(jar_target ${J_JARS})
    add_dependencies(${name}_java ${jar_target})
  endforeach()
  set(libdirs "")
  foreach(lib ${J_NATIVE_LIBS})
    add_dependencies(${name}_java ${lib})
    list(APPEND libdirs $<TARGET_FILE_DIR:${lib}>)
  endforeach()
  list(JOIN libdirs ":" libpath)
  set(runpath ${classes})
  if(jars)
    set(runpath "${classes}:${jarpath}")
  endif()
  add_test(NAME ${name}
           COMMAND ${BEX_JAVA_RUNNER} ${Java_JAVA_EXECUTABLE} "${runpath}" "${libpath}"
                   ${J_MAIN} ${J_ARGS})
  if(NOT J_TIMEOUT)
    set(J_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "java;${J_LABELS}" TIMEOUT ${J_TIMEOUT}
                       ENVIRONMENT "${BEX_TEST_ENV};${BEX_JVM_TEST_ENV}")
endfunction()
