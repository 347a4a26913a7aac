#!/usr/bin/env bash
# make-workload.sh TREE MANIFEST [LINES]
# Writes a folder of images, a configuration and log folders into TREE (new or empty) and a
# manifest of LINES lines (default 10,000) relative to TREE into MANIFEST, for comparing a batch
# with the same lines run as separate processes. The manifest enrols every image, then mixes
# matches and enrolments with every failing status: a missing configuration (2), a log that cannot
# be opened (3), a missing image (4), a missing template (5), images the reader refuses (6), a
# template that cannot be created (7), a log that cannot be written (8), malformed lines (1). Some
# lines write onto files that later lines read as images (through the path itself, a symbolic
# link and a hard link), so a measurement taken before the batch must not be used for them.
# The same arguments give the same manifest with the same awk (its random choices have a fixed
# seed).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: make-workload.sh TREE MANIFEST [LINES]" >&2; exit 1; }
tree=$1 manifest=$2 lines=${3:-10000}
samples=$(cd "$(dirname "$0")/../../samples" && pwd)
mkdir -p "$tree"
[ -z "$(ls -A "$tree")" ] || { echo "make-workload: $tree is not empty" >&2; exit 1; }
cd "$tree"
mkdir img tpl log

# Images of one uncompressed strip right after a little-endian directory of nine entries.
# image PATH WIDTH HEIGHT VALUE: every pixel VALUE, or random bytes when VALUE is "noise".
image() {
  perl -e '
    my ($path, $width, $height, $value) = @ARGV;
    srand($width * 65536 + $height);
    my @entries = ([256, 3, $width], [257, 3, $height], [258, 3, 8], [259, 3, 1], [262, 3, 1],
      [273, 4, 8 + 2 + 9 * 12 + 4], [277, 3, 1], [278, 3, $height], [279, 4, $width * $height]);
    my $bytes = pack("a2 v V v", "II", 42, 8, scalar @entries);
    $bytes .= pack("v v V V", $$_[0], $$_[1], 1, $$_[2]) for @entries;
    $bytes .= pack("V", 0);
    $bytes .= $value eq "noise" ? join("", map { chr(int(rand(256))) } 1 .. $width * $height)
                                : chr($value) x ($width * $height);
    open(my $out, ">:raw", $path) or die "$path: $!";
    print $out $bytes or die "$path: $!";
    close($out) or die "$path: $!";
  ' "$@"
}

# Uniform images of every gray level at sizes whose sums are exact and at sizes past 2^24, where
# the single-precision sum rounds; both acceptance tests see multiples of 21 and of 19.
sizes=("300 300" "64 48" "17 1" "388 374" "640 640" "120 90")
for value in $(seq 0 255); do
  read -r width height <<<"${sizes[$((value % ${#sizes[@]}))]}"
  image "img/u$value.tif" "$width" "$height" "$value"
done
for k in $(seq 0 39); do
  image "img/n$k.tif" $((32 + k * 7)) $((24 + k * 5)) noise
done
cp "$samples"/*.tif img/
# Files the reader refuses or cannot read, and a folder where an image is expected.
head -c 60 img/u100.tif >img/truncated.tif
printf 'not an image\n' >img/text.tif
: >img/empty.tif
mkdir img/folder.tif
ln -s u5.tif img/link-u5.tif
ln img/u6.tif img/hard-u6.tif
: >qor4.conf
mkdir log/full-folder.log

images=()
for path in img/*.tif; do
  [ -d "$path" ] || images+=("$path")
done

LC_ALL=C awk -v lines="$lines" -v images="${images[*]}" '
  BEGIN {
    srand(14)
    n = split(images, image, " ")
    nlogs = 6
    out = 0
    # Every image is enrolled once first, to its own template.
    for (i = 1; i <= n; i++) {
      print "enroll\t" image[i] "\t" template_of(image[i]) "\tqor4.conf\tlog/enrol.log"; out++
    }
    middle = int(lines / 2)
    while (out < lines) {
      if (out == middle) {
        # Lines that write onto images which earlier lines measured: a template over an image,
        # through a symbolic link and over a hard link, and log lines appended to an image.
        print "enroll\timg/u100.tif\timg/u200.tif\tqor4.conf\tlog/a.log"
        print "enroll\timg/u150.tif\timg/link-u5.tif\tqor4.conf\tlog/a.log"
        print "enroll\timg/u120.tif\timg/u6.tif\tqor4.conf\tlog/a.log"
        print "match\timg/u130.tif\ttpl/u130.tpl\tqor4.conf\timg/u131.tif"
        print "match\timg/u131.tif\ttpl/u131.tpl\tqor4.conf\tlog/a.log"
        print "match\timg/hard-u6.tif\ttpl/u6.tpl\tqor4.conf\tlog/a.log"
        print "match\timg/u5.tif\ttpl/u5.tpl\tqor4.conf\tlog/a.log"
        print "match\timg/u200.tif\ttpl/u200.tpl\tqor4.conf\tlog/a.log"
        out += 8
        continue
      }
      r = rand()
      img = image[1 + int(rand() * n)]
      tpl = template_of(image[1 + int(rand() * n)])
      lg = "log/" substr("abcdef", 1 + int(rand() * nlogs), 1) ".log"
      if (r < 0.70) line = "match\t" img "\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.80) line = "enroll\t" img "\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.81) line = "match_qor4\t" img "\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.82) line = "enroll_qor4\t" img "\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.83) line = "match\t" img "\t" tpl "\tmissing.conf\t" lg
      else if (r < 0.84) line = "match\t" img "\t" tpl "\tqor4.conf\tlog/missing/x.log"
      else if (r < 0.85) line = "enroll\t" img "\t" tpl "\tqor4.conf\tlog/full-folder.log"
      else if (r < 0.86) line = "match\timg/missing.tif\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.87) line = "match\t" img "\ttpl/never.tpl\tqor4.conf\t" lg
      else if (r < 0.88) line = "enroll\t" img "\ttpl/no/such/folder.tpl\tqor4.conf\t" lg
      else if (r < 0.89) line = "match\t" img "\t" tpl "\tqor4.conf\t/dev/full"
      else if (r < 0.90) line = "match\t" tpl "\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.91) line = "enroll\timg/folder.tif\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.92) line = "match\t" img "\t" tpl "\tqor4.conf\t" lg "\r"
      else if (r < 0.93) line = "match\t" img "\t" tpl "\tqor4.conf"
      else if (r < 0.94) line = "match\t" img "\t" tpl "\tqor4.conf\t" lg "\textra"
      else if (r < 0.95) line = "verify\t" img "\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.96) line = ""
      else if (r < 0.97) line = "match\t\t" tpl "\tqor4.conf\t" lg
      else if (r < 0.972) line = "enroll\t" img "\t" img "\tqor4.conf\t" lg
      else line = "match\t./" img "\t" tpl "\tqor4.conf\t" lg
      print line
      out++
    }
  }
  function template_of(path) {
    sub(/^img\//, "tpl/", path)
    sub(/\.tif$/, ".tpl", path)
    return path
  }
' >"$manifest"
# The last line ends without LF, which still makes it a line.
truncate -s -1 "$manifest"
