#!/usr/bin/env bash
# Installs the dependencies, builds gravelkin and converts the hand-made
# sample in sample/ with the example profile, in both output forms:
# build/sample/tiles/ (z/x/y.pbf files and metadata.json) and
# build/sample/sample.mbtiles.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build
mkdir -p build/sample
osmium cat --overwrite -o build/sample/sample.osm.pbf sample/sample.osm
cd build/sample
rm -rf tiles sample.mbtiles
for output in tiles sample.mbtiles; do
  ../app/gravelkin sample.osm.pbf --output "$output" \
    --config ../../sample/config.json --process ../../sample/process.lua
done
echo
echo "Tiles per zoom in build/sample/sample.mbtiles:"
sqlite3 sample.mbtiles 'SELECT zoom_level, count(*) FROM tiles GROUP BY zoom_level' | tr '|' ' '
