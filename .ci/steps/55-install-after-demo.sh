#!/usr/bin/env bash
# `cmake --install` right after scripts/demo.sh, which builds only the programs: every program,
# its compressed manual page and the documents the pages point to land under the prefix, and
# the pages name the installed documents.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/demo.sh >/dev/null
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
fail() {
  echo "install after the demo: $1" >&2
  exit 1
}
for program in enroll_qor4 match_qor4 qor4_batch qor4_eval qor4_inspect qor4-sbatch; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  [ -s "$prefix/share/man/man1/$program.1.gz" ] || fail "the manual page of $program is missing"
done
for document in README.md evaluation.md scale-out.md; do
  [ -s "$prefix/share/doc/qor4/$document" ] || fail "share/doc/qor4/$document is not installed"
done
[ -s "$prefix/share/qor4/qor4_plot.py" ] || fail "share/qor4/qor4_plot.py is not installed"
for pair in qor4_eval:evaluation.md qor4-sbatch:scale-out.md; do
  zcat "$prefix/share/man/man1/${pair%%:*}.1.gz" | grep -q "share/doc/qor4/${pair#*:}" ||
    fail "${pair%%:*}(1) does not name share/doc/qor4/${pair#*:}"
done
"$prefix/bin/qor4_eval" --version >/dev/null || fail "the installed qor4_eval does not run"
echo "install after the demo: programs, manual pages and documents under the prefix"
