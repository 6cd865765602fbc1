#!/usr/bin/env bash
# Installs what the hand-run model tools need beyond the build: libpng, which
# reads the PNG face crops of the data packs, OpenCV, used only as a
# yardstick by the face detector's evaluation program and its comparison
# benchmark (tools/detect, bench/detect), and dlib with its 68-point shape
# predictor, used only as a yardstick by the landmark evaluation program and
# benchmark (tools/landmarks, bench/landmarks). Nothing that ships links
# them, and CI does not install them.
set -euo pipefail
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends libpng-dev libopencv-dev opencv-data libdlib-dev libdlib-data
