#pragma once
// Owners of shapelib's handles and records, and shapelib's error texts
// gathered instead of printed, so that the reader can say which file and
// which record they are about.

#include <shapefil.h>
#include <memory>
#include <string>

struct ShapeFileCloser {
  void operator()(SHPInfo *handle) const { SHPClose(handle); }
};
struct AttributeTableCloser {
  void operator()(DBFInfo *handle) const { DBFClose(handle); }
};
struct ShapeRecordDestroyer {
  void operator()(SHPObject *record) const { SHPDestroyObject(record); }
};

using ShapeFileHandle = std::unique_ptr<SHPInfo, ShapeFileCloser>;
using AttributeTableHandle = std::unique_ptr<DBFInfo, AttributeTableCloser>;
using ShapeRecord = std::unique_ptr<SHPObject, ShapeRecordDestroyer>;

// shapelib's default file hooks, except that its error texts are kept (for
// takeShapelibMessages) rather than written to standard error. Handles opened
// with them keep them for their whole life.
SAHooks messageKeepingHooks();

// The error texts shapelib reported on this thread since the last call,
// joined by "; ", and forgets them. Empty when there were none.
std::string takeShapelibMessages();
