#pragma once
// The features a PBF file's header may require. A file that needs anything
// else (history, say, or locations on ways) would be misread, so it is
// refused before any of it is read. Optional features are never a reason to
// refuse.

#include <stdexcept>
#include <string>

#include "osmformat.pb.h"

class PbfUnsupportedFeatureError : public std::runtime_error {
 public:
  PbfUnsupportedFeatureError(const std::string &source, const std::string &feature);
  const std::string &feature() const { return feature_; }

 private:
  std::string feature_;
};

// Throws PbfUnsupportedFeatureError for the first required feature that is
// neither "OsmSchema-V0.6" nor "DenseNodes".
void refuseUnsupportedFeatures(const HeaderBlock &header, const std::string &source);
