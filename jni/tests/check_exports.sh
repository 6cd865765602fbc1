#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with a list.
# usage: check_exports.sh LIBRARY EXPECTED_LIST
set -euo pipefail
# Linker-made symbols and the sanitizers' own markers are left out.
actual=$(nm -D --defined-only "$1" | awk '{print $3}' |
  grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$|^__odr_asan|^__asan|^__ubsan' | sort)
expected=$(grep -v '^#' "$2" | sed '/^$/d' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ (< expected, > actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
