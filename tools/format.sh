#!/usr/bin/env bash
# Formats the project's C++ sources with the layout of .clang-format.
#   tools/format.sh           rewrite every tracked .cpp/.h file in place
#   tools/format.sh --check   change nothing; list the files that differ and fail (exit 1) when any does
# The layout depends on clang-format's version: this uses 14, Debian 12's (./quellpost.sh installs it).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
cf=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$cf" ] || { echo "format: clang-format is not installed (apt-get install clang-format)" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    "$cf" --style=file "$f" | cmp -s - "$f" || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'format: not in the layout of .clang-format: %s\n' "${bad[@]}" >&2
    echo "format: fix with: tools/format.sh" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files in the layout of .clang-format" >&2
else
  "$cf" --style=file -i "${files[@]}"
fi
