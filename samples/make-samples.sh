#!/usr/bin/env bash
# make-samples.sh [FOLDER]
# Writes the demo's sample images with ImageMagick into FOLDER (default: the folder of this script,
# which rewrites the committed files). Each is an 8-bit grayscale, uncompressed, one-strip TIFF:
# ImageMagick's default layout, which the programs read as meant. README.md gives each one's mean.
set -euo pipefail
out=${1:-$(dirname "$0")}
cd "$out"

convert -size 72x54 pattern:checkerboard -colorspace Gray -blur 0x2 -depth 8 checker.tif
convert -size 80x60 gradient:gray22-gray61 -colorspace Gray -depth 8 gradient.tif
convert -seed 7 -size 96x72 plasma:grey50-grey70 -colorspace Gray -blur 0x1 -depth 8 plasma.tif
convert -size 64x48 'radial-gradient:white-rgb(75,75,75)' -colorspace Gray -depth 8 rings.tif
