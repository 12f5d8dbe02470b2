#!/usr/bin/env bash
# Installs the dependencies, builds gravelkin and converts the hand-made
# sample in sample/ into tiles under build/sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build
mkdir -p build/sample
osmium cat --overwrite -o build/sample/sample.osm.pbf sample/sample.osm
cd build/sample
../app/gravelkin sample.osm.pbf --output tiles \
  --config ../../sample/config.json --process ../../sample/process.lua
