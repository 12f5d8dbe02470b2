#!/usr/bin/env bash
# Installs vtcheck, the independent tile-set checker that the tests run on
# the tiles they write, from the shared tools folder into a cache directory,
# with its npm packages. Safe to run again: a copy that matches the shared
# tool and has its packages is left alone. Without the shared folder (a
# clone on its own) there is nothing to install and the tests that need the
# checker skip.
#
# The cache is $GRAVELKIN_VTCHECK_DIR, else $XDG_CACHE_HOME/gravelkin/vtcheck,
# else ~/.cache/gravelkin/vtcheck (tests/support/vtcheck.cpp looks in the
# same place).
set -euo pipefail
cd "$(dirname "$0")/.."

source_dir=${GRAVELKIN_VTCHECK_SOURCE:-$(pwd)/../shared/tools/vtcheck}
target_dir=${GRAVELKIN_VTCHECK_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/gravelkin/vtcheck}

if [ ! -f "$source_dir/vtcheck.mjs" ]; then
  echo "vtcheck: no shared tool at $source_dir; tests that need it will skip"
  exit 0
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "vtcheck: node and npm are needed to install it; tests that need it will skip" >&2
  exit 0
fi

installed() {
  cmp -s "$source_dir/vtcheck.mjs" "$target_dir/vtcheck.mjs" &&
    cmp -s "$source_dir/package.json" "$target_dir/package.json" &&
    [ -f "$target_dir/node_modules/.installed" ]
}

mkdir -p "$(dirname "$target_dir")"
# Test processes may run this at the same time; one installs, the rest wait.
exec 9>"$target_dir.lock"
flock 9
if installed; then
  exit 0
fi

rm -rf "$target_dir"
mkdir -p "$target_dir"
# The shared copy is read-only; the cache copy must be writable for npm.
cp "$source_dir/vtcheck.mjs" "$source_dir/package.json" "$target_dir/"
chmod u+w "$target_dir"/*
(cd "$target_dir" && npm install --no-audit --no-fund --loglevel=error >/dev/null)

# The package pins better-sqlite3 at major version 12, the one that builds on
# Node.js 20; a different one means the install did not follow the pin.
sqlite_version=$(node -p "require('$target_dir/node_modules/better-sqlite3/package.json').version")
case "$sqlite_version" in
  12.*) ;;
  *)
    echo "vtcheck: better-sqlite3 $sqlite_version installed, version 12 expected" >&2
    exit 1
    ;;
esac
touch "$target_dir/node_modules/.installed"
echo "vtcheck: installed in $target_dir"
