/*
 * Runs a script's attribute_function on one fixed pair of column values and checks where its
 * answer ends up. The call helper builds a processor from the Lua text and passes the columns, the
 * second layer and an output object to addAttributes. Results come back by three routes:
 * attributes in the bundle, the minimum zoom on the object and the attribute kinds in the layer's
 * spec. A result of the wrong type must surface as a ScriptError instead.
 */
#include "script/shape_attribute_function.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/script_error.h"
#include "tests/support/script_host_fixture.h"

// attribute_function called with column values alone, no shapefile behind
// them: the table it receives and the attributes, kinds and minimum zoom
// that come back.
class ShapeAttributeFunctionTest : public ScriptHostFixture {
 protected:
  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, so the
  // test that called it goes on with an untouched bundle.
  void call(const std::string &script, AttributeBundle &bundle) {
    processor = makeProcessor(script);
    ShapeAttributeFunction function(*processor);
    ASSERT_TRUE(function.present());
    function.addAttributes(columns, layers.specs[1], object, bundle);
  }

  const std::vector<ShapeColumnValue> columns{{"pop", true, 1200, ""}, {"name", false, 0, "Vaduz"}};
  OutputObject object{OutputGeometryType::POINT, 1, 7, nullptr, nullptr};
  std::unique_ptr<OsmLuaProcessing> processor;
};

TEST_F(ShapeAttributeFunctionTest, GivesTheResultsAttributesKindsAndMinimumZoom) {
  AttributeBundle bundle;
  call(
      "function attribute_function(a, layer)\n"
      "  return { label = a.name .. ' ' .. layer, half = a.pop / 2, capital = true, _minzoom = 9 }\n"
      "end\n",
      bundle);
  // A map makes the comparison independent of the bundle's order. It also shows that _minzoom is
  // not stored as an attribute: its 9 is found on the object instead, while pop 1200 halved gives
  // 600.
  std::map<std::string, std::string> values;
  for (const kv_with_minzoom &attribute : bundle) values[attribute.key] = attribute.value.ShortDebugString();
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"capital", "bool_value: true"},
                                                        {"half", "float_value: 600"},
                                                        {"label", "string_value: \"Vaduz areas\""}}));
  EXPECT_EQ(object.minimumZoom, 9);
  EXPECT_EQ(layers.specs[1].attributeKinds, (std::map<std::string, uint32_t>{{"capital", AttributeKindBoolean},
                                                                             {"half", AttributeKindNumber},
                                                                             {"label", AttributeKindString}}));
}

TEST_F(ShapeAttributeFunctionTest, AResultThatIsNotATableEndsWithScriptError) {
  AttributeBundle bundle;
  testing::internal::CaptureStderr();
  try {
    call("function attribute_function() return 5 end", bundle);
    ADD_FAILURE() << "no ScriptError";
  } catch (const ScriptError &error) {
    EXPECT_EQ(error.message(), "not table");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lua runtime error: not table\n");
  EXPECT_TRUE(bundle.empty());
}
