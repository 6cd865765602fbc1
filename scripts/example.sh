#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job on the sample photo:
# the Java example opens examples/data/grace_hopper_512x512.jpg through
# libBexJni.so, prints the faces it finds and writes the photo back as
# build/examples/grace_hopper_out.jpg.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
classpath="$root/build/examples/classes:$root/build/jni/BexJni.jar:$root/build/jni/android_standins.jar"
java -Djava.library.path="$root/build/jni" -cp "$classpath" \
  example.ReencodePhoto "$root/examples/data/grace_hopper_512x512.jpg" \
  "$root/build/examples/grace_hopper_out.jpg" 90
