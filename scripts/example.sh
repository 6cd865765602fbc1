#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job on the sample photo:
# the Java example opens examples/data/grace_hopper_512x512.jpg through
# libBexJni.so, finds and analyses its faces, prints the eye and lip landmarks
# and the effects that apply to each, removes blemishes, smooths and tones the
# skin, sharpens the lips, enlarges the eyes and slims the face, each at a
# middle level, prints the engine's results, and writes the result as
# build/examples/grace_hopper_out.jpg. The library's log goes to
# build/examples/bex.log, from which the example reads the engine's results.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
classpath="$root/build/examples/classes:$root/build/jni/BexJni.jar:$root/build/jni/android_standins.jar"
log="$root/build/examples/bex.log"
rm -f "$log"
BEX_PLATFORM_LOG_FILE="$log" \
  java -Djava.library.path="$root/build/jni" -cp "$classpath" \
  example.ReencodePhoto "$root/examples/data/grace_hopper_512x512.jpg" \
  "$root/build/examples/grace_hopper_out.jpg" 90
