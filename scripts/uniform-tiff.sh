# shellcheck shell=bash
# Sourced by scripts that need small test images without any imaging tool.
# uniform_tiff PATH WIDTH HEIGHT VALUE: an 8-bit gray, uncompressed, one-strip, little-endian TIFF
# whose every pixel is VALUE, as the programs read it.
uniform_tiff() {
  local path=$1 width=$2 height=$3 value=$4
  # shellcheck disable=SC2059 # the format is the two bytes' escapes, made on purpose
  le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
  le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
  entry() { le16 "$1"; le16 "$2"; le32 1; le32 "$3"; } # tag, type, value (count 1)
  local entries=9
  local data=$((8 + 2 + entries * 12 + 4))
  {
    printf 'II'; le16 42; le32 8; le16 $entries
    entry 256 3 "$width"; entry 257 3 "$height"; entry 258 3 8; entry 259 3 1; entry 262 3 1
    entry 273 4 $data; entry 277 3 1; entry 278 3 "$height"; entry 279 4 $((width * height))
    le32 0
    head -c $((width * height)) /dev/zero | tr '\0' "\\$(printf %03o "$value")"
  } >"$path"
}
