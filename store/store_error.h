#pragma once
// Failures of the stores that end the run: store files that cannot be made,
// compact-mode ids beyond what compact mode can hold.

#include <stdexcept>

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
