#!/usr/bin/env bash
# Runs one Java test class with JNI checking on; fails on a non-zero exit or on
# any warning that -Xcheck:jni prints.
# usage: run_java_test.sh JAVA CLASSPATH LIBPATH MAINCLASS [ARGS...]
set -u
java=$1; classpath=$2; libpath=$3; shift 3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$java" -Xcheck:jni -Xss8m -Djava.library.path="$libpath" -cp "$classpath" "$@" > >(tee "$log") 2>&1
rc=$?
wait
if grep -q -E 'WARNING in native method|FATAL ERROR in native method|WARNING: JNI' "$log"; then
  echo "run_java_test: JNI warning reported" >&2
  exit 1
fi
exit $rc
