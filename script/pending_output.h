#pragma once
// An output that the script created for the object it is being shown: the
// new object, and the attribute set that the attribute methods fill and that
// replaces the object's set when the object is finished.

#include <memory>

#include "core/attribute_bundle.h"
#include "core/output_object.h"

struct PendingOutput {
  OutputObjectHandle handle;
  std::shared_ptr<AttributeBundle> bundle;
};
