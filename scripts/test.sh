#!/usr/bin/env bash
# Builds the project with warnings as errors and runs the whole test suite, with the TIFF writers
# the writer tests drive (ImageMagick, GraphicsMagick, libtiff's tools, Netpbm, Pillow) installed
# first: they are installed here, so a writer test that finds one missing fails instead of
# skipping. qor4_eval's checks need scikit-learn, matplotlib, numpy and pandas (Debian's, for
# /usr/bin/python3). The Python module needs pybind11 and Python's headers to build, and its tests
# pytest, build, setuptools, wheel, venv and pip (the wheel installed in a virtual environment).
# The C library's examples are built against an installed tree with pkg-config (pkgconf).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev libtiff-dev \
  nlohmann-json3-dev imagemagick graphicsmagick libtiff-tools netpbm python3-pil python3-sklearn \
  python3-scipy python3-mpmath python3-matplotlib python3-numpy python3-pandas python3-dev \
  python3-pybind11 pybind11-dev python3-pytest python3-build python3-setuptools python3-wheel \
  python3-venv python3-pip pkgconf libboost-math-dev
export QOR4_REQUIRE_WRITER_TOOLS=1
cmake --workflow --preset ci
