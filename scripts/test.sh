#!/usr/bin/env bash
# Builds the project with warnings as errors and runs the whole test suite, with the TIFF writers
# the writer tests drive (ImageMagick, GraphicsMagick, libtiff's tools, Netpbm, Pillow) installed
# first: they are installed here, so a writer test that finds one missing fails instead of
# skipping.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev libtiff-dev \
  imagemagick graphicsmagick libtiff-tools netpbm python3-pil
export QOR4_REQUIRE_WRITER_TOOLS=1
cmake --workflow --preset ci
