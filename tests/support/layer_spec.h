#pragma once
// A layer for tests: its name and zooms, every other field as a
// configuration that leaves it out would give; tests set the fields they
// need by name.

#include <cstdint>
#include <string>
#include <utility>

#include "core/config.h"

inline LayerSpec testLayer(std::string name, uint32_t minzoom = 0, uint32_t maxzoom = 14) {
  LayerSpec spec;
  spec.name = std::move(name);
  spec.minzoom = minzoom;
  spec.maxzoom = maxzoom;
  return spec;
}
