/*
 * Checks how output objects are printed, built, shared and given new attributes. An object carries
 * its own reference count, which its handles raise and lower, while its attribute set is held by a
 * shared_ptr and may have other owners. The tests read that pointer's use count to see when an
 * object lets go of its set.
 */
#include "core/output_object.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

TEST(OutputGeometryType, PrintsItsName) {
  std::ostringstream out;
  // A value outside the enumeration prints nothing, so the expected text ends with the last bar.
  out << OutputGeometryType::POINT << '|' << OutputGeometryType::LINESTRING << '|' << OutputGeometryType::POLYGON << '|'
      << static_cast<OutputGeometryType>(7);
  EXPECT_EQ(out.str(), "OutputGeometryType::POINT|OutputGeometryType::LINESTRING|OutputGeometryType::POLYGON|");
}

TEST(OutputObject, ConstructionAndMinimumZoomRange) {
  OutputObjectHandle handle(new OutputObject(OutputGeometryType::LINESTRING, 3, 42, nullptr, nullptr));
  EXPECT_EQ(handle->refCount.load(), 1u);
  EXPECT_EQ(handle->outputId, 42u);
  EXPECT_EQ(handle->layer, 3);
  EXPECT_EQ(handle->z_order, 0);
  EXPECT_EQ(handle->minimumZoom, 0);
  handle->minimumZoom = 16;  // must not wrap to 0
  EXPECT_EQ(handle->minimumZoom, 16);
  // The count lives in the object, so a handle needs no more than one pointer.
  EXPECT_EQ(sizeof(OutputObjectHandle), sizeof(void *));
}

TEST(OutputObjectHandle, LastReleaseOnAnyThreadFreesOnceAndKeepsSharedAttributes) {
  auto attributes = std::make_shared<AttributeBundle>();
  OutputObjectHandle handle(new OutputObject(OutputGeometryType::POINT, 0, 1, nullptr, attributes));
  EXPECT_EQ(attributes.use_count(), 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([copy = handle]() mutable {
      // Every pass copies and drops handles, so eight threads change one count at the same time.
      for (int i = 0; i < 10000; ++i) {
        OutputObjectHandle another = copy;
        copy = another;
      }
    });
  // Dropped before the joins, so the last release may fall to a worker or to this thread.
  handle.reset();
  // The use count is read only after all threads have ended and their copies are gone.
  for (auto &thread : threads) thread.join();
  // The object is gone; the set lives on with its other owner.
  EXPECT_EQ(attributes.use_count(), 1);
}

TEST(OutputObject, ReplaceAttributesReleasesThePreviousSet) {
  auto original = std::make_shared<AttributeBundle>();
  auto interned = std::make_shared<AttributeBundle>();
  OutputObjectHandle handle(new OutputObject(OutputGeometryType::POLYGON, 0, 1, nullptr, original));
  handle->replaceAttributes(interned);
  // Down from 2 to 1: only the local pointer still owns the old set.
  EXPECT_EQ(original.use_count(), 1);
  EXPECT_EQ(handle->attributeSet, interned);
}
