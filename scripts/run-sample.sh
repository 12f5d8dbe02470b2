#!/usr/bin/env bash
# Installs the dependencies, builds the gravelkin program alone (no tests, no
# benchmarks) and converts the hand-made sample in sample/ with the example
# profile, in both output forms: build/sample/tiles/ (z/x/y.pbf files and
# metadata.json) and build/sample/sample.mbtiles. Then lists the tiles and
# decodes one of them, with tools from Debian only.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DGRAVELKIN_WERROR=ON >/dev/null
cmake --build build --target gravelkin -j"$(nproc)"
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

# A tile is a gzipped protocol buffer; protoc decodes it with the schema in
# schemas/.
tile=$(find tiles/14 -name '*.pbf' | sort | head -n 1)
echo
echo "Layers and features of build/sample/${tile}:"
zcat "$tile" | protoc --decode=vector_tile.Tile -I ../../schemas ../../schemas/vector_tile.proto |
  awk '/^layers/ { features = 0 } /^  features/ { features++ } /^  name:/ { name = $2 }
       /^}/ { gsub(/"/, "", name); printf "  %-16s features: %d\n", name, features }'
echo
echo "The whole tile: zcat build/sample/${tile} | protoc --decode=vector_tile.Tile -I schemas schemas/vector_tile.proto"
echo "On a map: python3 sample/serve.py, then open http://localhost:8080/ (style: sample/style.json)"
