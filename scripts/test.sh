#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal
# build (warnings are errors there) and an AddressSanitizer +
# UndefinedBehaviorSanitizer build; the threaded tests (label threads) also
# run, first, in a ThreadSanitizer build. Without options, each fuzz target
# then runs for 20 s (scripts/fuzz.sh).
# usage: test.sh [ctest options, e.g. -L toolkit]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
jobs=$(nproc)
status=0

run() {
  local name=$1; shift
  echo "=== $name build"
  bash "$root/scripts/build.sh" "$root/build-$name" "$@"
  echo "=== $name tests"
  (cd "$root/build-$name" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}") || status=1
}

ctest_args=(-L threads "$@")
run tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBEX_TSAN=ON
ctest_args=("$@")
run normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBEX_WERROR=ON
run sanitize -DCMAKE_BUILD_TYPE=Debug -DBEX_SANITIZE=ON
if [ $# -eq 0 ]; then
  echo "=== fuzz targets"
  bash "$root/scripts/fuzz.sh" 20 || status=1
fi
exit $status
