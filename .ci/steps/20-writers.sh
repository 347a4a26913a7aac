#!/usr/bin/env bash
# Today's Debian TIFF writers still write what tests/fixtures/writers/README.md says: each
# fixture is written afresh and loads as the committed one does, and the rewrites the README
# recommends give files read as meant. Then the demo runs on the sample images and shows both
# outcomes. Needs build/ci from scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/ensure-packages.sh imagemagick graphicsmagick libtiff-tools netpbm python3-pil
QOR4_REQUIRE_WRITER_TOOLS=1 build/ci/tests/writer_fixtures_test --gtest_filter='WriterTools.*' \
  --gtest_brief=1

demo=$(scripts/demo.sh)
echo "$demo"
fail() {
  echo "20-writers: $1" >&2
  exit 1
}
! grep -q '^exit [1-9]' <<<"$demo" || fail "a demo run ended with a non-zero exit status"
grep -qE '^samples/[^ ]+ [^ ]+ FAIL$' <<<"$demo" || fail "no enrolment FAIL in the demo"
grep -qE '^samples/[^ ]+ [^ ]+ OK$' <<<"$demo" || fail "no enrolment OK in the demo"
grep -qE ' FAIL 0\.000000$' <<<"$demo" || fail "no matching FAIL in the demo"
grep -qE ' OK 0\.[0-9]{6}$' <<<"$demo" || fail "no matching OK below 1 in the demo"
