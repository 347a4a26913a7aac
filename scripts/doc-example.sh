# shellcheck shell=bash
# Sourced by the scripts that build the documentation's examples as they stand in the docs.
# doc_example FILE NAME: prints the fenced block that follows the line <!-- NAME --> in FILE.
doc_example() {
  awk -v marker="<!-- $2 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$1"
}
