#!/usr/bin/env bash
# Installs everything gravelkin needs to build, run and test, from Debian 12
# packages (clang and its libFuzzer runtime build the fuzz targets). Safe to
# run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libboost-program-options-dev libboost-filesystem-dev libboost-system-dev
  libboost-iostreams-dev libboost-dev
  libprotobuf-dev protobuf-compiler
  libsqlite3-dev sqlite3
  zlib1g-dev
  rapidjson-dev
  liblua5.1-0-dev
  libshp-dev shapelib
  libgtest-dev googletest
  osmium-tool
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
