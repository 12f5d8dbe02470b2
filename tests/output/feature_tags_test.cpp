/*
 * Checks how attributes become pairs of indices into a key table and a value table that features
 * share. One group of tests pins which stored value a lookup returns, first with hand-picked
 * values, then by comparing the table's lookup with a plain scan over random ones. The other
 * builds objects from attribute lists and reads back the tags written for a zoom. The tables
 * outlive each call there, so the expected indices depend on the order in which features were
 * appended.
 */
#include "output/feature_tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

vector_tile::Tile_Value stringValue(const std::string &s) {
  vector_tile::Tile_Value v;
  v.set_string_value(s);
  return v;
}
vector_tile::Tile_Value floatValue(float f) {
  vector_tile::Tile_Value v;
  v.set_float_value(f);
  return v;
}
vector_tile::Tile_Value boolValue(bool b) {
  vector_tile::Tile_Value v;
  v.set_bool_value(b);
  return v;
}
vector_tile::Tile_Value doubleValue(double d) {
  vector_tile::Tile_Value v;
  v.set_double_value(d);
  return v;
}
vector_tile::Tile_Value intValue(int64_t i) {
  vector_tile::Tile_Value v;
  v.set_int_value(i);
  return v;
}
vector_tile::Tile_Value sintValue(int64_t i) {
  vector_tile::Tile_Value v;
  v.set_sint_value(i);
  return v;
}

kv_with_minzoom attribute(const std::string &key, vector_tile::Tile_Value value, int8_t minzoom = 0) {
  kv_with_minzoom kv;
  kv.key = key;
  kv.value = std::move(value);
  kv.minzoom = minzoom;
  return kv;
}

// Attributes take the bundle's own order, not the order listed by the caller. The geometry pointer
// is null, so the object suits only code that leaves geometry alone.
OutputObject objectWith(std::initializer_list<kv_with_minzoom> attributes) {
  auto bundle = std::make_shared<AttributeBundle>();
  for (const kv_with_minzoom &kv : attributes) bundle->insert(kv);
  return OutputObject(OutputGeometryType::POINT, 0, 1, nullptr, bundle);
}

// Tags are a flat list alternating key index and value index: {1, 1, 3, 0} is key 1 with value 1,
// then key 3 with value 0.
std::vector<uint32_t> tagsOf(const vector_tile::Tile_Feature &feature) {
  return std::vector<uint32_t>(feature.tags().begin(), feature.tags().end());
}

// The rule the table's lookup must reproduce, as a plain scan.
int32_t firstEqualByScan(const std::vector<vector_tile::Tile_Value> &entries, const vector_tile::Tile_Value &value) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto &e = entries[i];
    // An unset protobuf field reads as its default, so without the has_ checks a string entry
    // would equal a float 0. Plain == makes -0 equal 0 and NaN unequal even to itself. Int values
    // have no clause here, so the random test must not draw them.
    if ((e.has_string_value() && value.has_string_value() && e.string_value() == value.string_value()) ||
        (e.has_float_value() && value.has_float_value() && e.float_value() == value.float_value()) ||
        (e.has_double_value() && value.has_double_value() && e.double_value() == value.double_value()) ||
        (e.has_sint_value() && value.has_sint_value() && e.sint_value() == value.sint_value()) ||
        (e.has_bool_value() && value.has_bool_value() && e.bool_value() == value.bool_value())) {
      return int32_t(i);
    }
  }
  return -1;
}

}  // namespace

TEST(FindTileValueIndex, EqualityRules) {
  TileValueTable table;
  table.append(floatValue(1.0f));   // 0
  table.append(stringValue("1"));   // 1
  table.append(boolValue(true));    // 2
  table.append(floatValue(-0.0f));  // 3
  table.append(floatValue(NAN));    // 4
  table.append(doubleValue(2.5));   // 5
  table.append(intValue(7));        // 6
  vector_tile::Tile_Value both = stringValue("x");
  both.set_float_value(9.0f);          // a stored value with two fields
  table.append(both);                  // 7
  table.append(sintValue(123456789));  // 8
  table.append(doubleValue(-0.0));     // 9
  struct Case {
    const char *name;
    vector_tile::Tile_Value value;
    int32_t index;
  } cases[] = {
      {"float", floatValue(1.0f), 0},
      {"string spelling a number", stringValue("1"), 1},
      {"bool", boolValue(true), 2},
      {"false is not true", boolValue(false), -1},
      {"0 equals -0", floatValue(0.0f), 3},
      {"NaN equals nothing", floatValue(NAN), -1},
      {"double", doubleValue(2.5), 5},
      {"int", intValue(7), 6},
      {"sint", sintValue(123456789), 8},
      {"double 0 equals -0", doubleValue(0.0), 9},
      {"double NaN equals nothing", doubleValue(NAN), -1},
      {"numbers of two fields never", doubleValue(1.0), -1},
      {"sint is not int", sintValue(7), -1},
      {"either field of a stored value", floatValue(9.0f), 7},
      {"empty string", stringValue(""), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(findTileValueIndex(table, c.value), c.index) << c.name;
}

TEST(FindTileValueIndex, IndexedLookupGivesTheScansAnswer) {
  // The fixed seed makes a failure repeatable, though another standard library may map the same
  // engine output to different picks.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 40);
  auto randomValue = [&]() {
    const int n = pick(random);
    switch (n % 7) {
      case 5: return doubleValue(n > 30 ? NAN : double(n % 3) * 0.1);
      case 6: return sintValue(n % 4 - 2);
      case 0: return stringValue("v" + std::to_string(n / 5));
      case 1: return floatValue(n % 10 == 1 ? -0.0f : float(n / 5));
      case 2: return boolValue(n % 2 == 0);
      case 3: return floatValue(n > 30 ? NAN : 0.0f);
      default: {
        // A value with two fields can match through either, and the lowest index must win: n = 11
        // gives "v1" with 1.0f, which equals both the string from n = 7 and the float from n = 8.
        vector_tile::Tile_Value v = stringValue("v" + std::to_string(n / 7));
        v.set_float_value(float(n / 7));
        return v;
      }
    }
  };
  TileValueTable table;
  std::vector<vector_tile::Tile_Value> entries;
  for (int step = 0; step < 400; ++step) {
    const vector_tile::Tile_Value probe = randomValue();
    // Probing before appending keeps a value from finding itself; the first step searches an empty
    // table.
    ASSERT_EQ(table.find(probe), firstEqualByScan(entries, probe)) << "table size " << entries.size();
    table.append(probe);  // duplicates too, as a stored layer may hold them
    entries.push_back(probe);
  }
}

TEST(AppendFeatureTags, SharesEntriesAndHonoursMinimumZooms) {
  TileKeyTable keys;
  TileValueTable values;
  const OutputObject first = objectWith({attribute("name", stringValue("A")), attribute("height", floatValue(1.0f)),
                                         attribute("ref", stringValue("r"), 12)});
  const OutputObject second = objectWith({attribute("width", floatValue(1.0f)), attribute("name", stringValue("A"))});

  vector_tile::Tile_Feature atEleven, atTwelve, other;
  appendFeatureTags(first, keys, values, atEleven, 11);
  // Bundle order: minimum zoom, then key.
  EXPECT_EQ(tagsOf(atEleven), (std::vector<uint32_t>{0, 0, 1, 1}));
  appendFeatureTags(first, keys, values, atTwelve, 12);
  EXPECT_EQ(tagsOf(atTwelve), (std::vector<uint32_t>{0, 0, 1, 1, 2, 2}));
  // In bundle order name precedes width. It reuses key 1 and value 1; width becomes key 3, but its
  // 1.0f is already stored at index 0 for height.
  appendFeatureTags(second, keys, values, other, 12);
  EXPECT_EQ(tagsOf(other), (std::vector<uint32_t>{1, 1, 3, 0}));
  EXPECT_EQ(keys, (TileKeyTable{"height", "name", "ref", "width"}));
  EXPECT_EQ(values.size(), 3u);
}

TEST(AppendFeatureTags, AKeyIsWrittenOncePerFeature) {
  TileKeyTable keys;
  TileValueTable values;
  const OutputObject object =
      objectWith({attribute("name", stringValue("low"), 3), attribute("name", stringValue("high"), 10)});
  vector_tile::Tile_Feature early, late;
  appendFeatureTags(object, keys, values, early, 5);
  // At zoom 12 both entries are visible and "low" comes first by its smaller minimum zoom. "high"
  // is never stored, so the value table stays at one entry.
  appendFeatureTags(object, keys, values, late, 12);
  EXPECT_EQ(tagsOf(early), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(tagsOf(late), (std::vector<uint32_t>{0, 0}));  // the first visible entry wins
  EXPECT_EQ(values.size(), 1u);
}
