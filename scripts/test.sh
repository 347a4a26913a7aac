#!/usr/bin/env bash
# Builds the project with warnings as errors and runs the whole test suite, with the TIFF writers
# the writer tests drive (ImageMagick, GraphicsMagick, libtiff's tools, Netpbm, Pillow) installed
# first: they are installed here, so a writer test that finds one missing fails instead of
# skipping. qor4_eval's checks need scikit-learn, matplotlib and numpy (Debian's, for
# /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev libtiff-dev \
  nlohmann-json3-dev imagemagick graphicsmagick libtiff-tools netpbm python3-pil python3-sklearn \
  python3-scipy python3-mpmath python3-matplotlib python3-numpy libboost-math-dev
export QOR4_REQUIRE_WRITER_TOOLS=1
cmake --workflow --preset ci
