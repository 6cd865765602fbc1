#!/usr/bin/env bash
# Runs the two JVM tools of a build tree with tests by hand, at full length:
#
#   java_tools.sh BUILD fuzz [options]   argument fuzzing of every native
#       (jnifuzz.Fuzz; default here: 50 batches of 5000 calls, 4 at once,
#       from seed 1000); options as the tool takes them, e.g.
#       --seed 1 --batches 200 --calls 5000 --jobs 4
#   java_tools.sh BUILD soak [options]   the soak (soak.Soak; default: 10,000
#       face cycles on 8 threads, 100,000 key engine cycles, growth limit 5 %)
#
# BUILD is a tree built by scripts/build.sh or scripts/test.sh (build-normal,
# build-sanitize, ...); in an AddressSanitizer tree the sanitizer runtimes are
# preloaded into the JVM as the tests do. The classes are the ones the tests
# compiled (fuzz/java, bench/soak).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
tool=$2
shift 2

java=java
[ -n "${JAVA_HOME:-}" ] && java=$JAVA_HOME/bin/java
jars=$build/jni/BexJni.jar:$build/jni/android_standins.jar:$build/kivengine/KivEngine_mbed_jni.jar
libs=$build/jni:$build/kivengine
if grep -q '^BEX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  export LD_PRELOAD="$($cxx -print-file-name=libasan.so):$($cxx -print-file-name=libubsan.so)"
  export ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

case $tool in
  fuzz)
    classes=$build/fuzz/java/fuzz_java_natives.classes
    [ $# -eq 0 ] && set -- --seed 1000 --batches 50 --calls 5000 --jobs 4
    exec "$java" -Xcheck:jni -cp "$classes:$jars" -Djava.library.path="$libs" jnifuzz.Fuzz "$@" \
      "$root/examples/data/grace_hopper_512x512.jpg" "$root/examples/data/astronaut.jpg" \
      "$root/jni/tests/data/gray_64x64.jpg" "$root/jni/tests/data/odd_641x481.jpg" ;;
  soak)
    classes=$build/bench/soak/soak_short.classes
    exec "$java" -cp "$classes:$jars" -Djava.library.path="$libs" soak.Soak "$@" \
      "$root/examples/data/grace_hopper_512x512.jpg" ;;
  *)
    echo "unknown tool $tool (fuzz or soak)" >&2
    exit 2 ;;
esac
