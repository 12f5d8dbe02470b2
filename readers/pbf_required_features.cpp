/*
 * Compares the header's required features, in their stored order, with two exact names and throws
 * at the first that matches neither, so later unsupported ones go unnamed; a header that requires
 * none passes.
 */
#include "readers/pbf_required_features.h"

namespace {

bool isSupported(const std::string &feature) { return feature == "OsmSchema-V0.6" || feature == "DenseNodes"; }

}  // namespace

PbfUnsupportedFeatureError::PbfUnsupportedFeatureError(const std::string &source, const std::string &feature)
    : std::runtime_error("Can't read .pbf file " + source + ": it requires the feature \"" + feature +
                         "\", which this program does not support"),
      feature_(feature) {}

void refuseUnsupportedFeatures(const HeaderBlock &header, const std::string &source) {
  for (const std::string &feature : header.required_features())
    if (!isSupported(feature)) throw PbfUnsupportedFeatureError(source, feature);
}
