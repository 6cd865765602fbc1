# The Java side of the two Java libraries: each ships a jar of the classes
# that declare its natives, built with add_jar. javac also writes the JNI
# headers of those classes (GENERATE_NATIVE_HEADERS), which the native code
# includes so that the compiler checks every native's C signature and every
# Java constant against the C side.

find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
include(UseJava)

set(CMAKE_JAVA_COMPILE_FLAGS -encoding UTF-8 -Xlint:all -Werror)

# bex_java_jar_file(<out-var> <jar-target>): the jar file a jar target makes.
function(bex_java_jar_file out target)
  get_target_property(jar ${target} JAR_FILE)
  set(${out} ${jar} PARENT_SCOPE)
endfunction()
