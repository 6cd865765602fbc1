#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job on the sample photo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
"$root/build/examples/bex_formats_example"
