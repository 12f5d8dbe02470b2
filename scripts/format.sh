#!/usr/bin/env bash
# Formats our C++ sources with the tree's .clang-format. Usage:
#   scripts/format.sh           rewrites every tracked .h and .cpp in place
#   scripts/format.sh --check   changes nothing; names each file that is not
#                               formatted and fails if there is one
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.h' '*.cpp')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${sources[@]}"
else
  clang-format -i "${sources[@]}"
fi
