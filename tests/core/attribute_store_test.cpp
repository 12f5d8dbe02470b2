#include "core/attribute_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

kv_with_minzoom stringKv(const std::string &key, const std::string &value, int8_t minzoom = 0) {
  kv_with_minzoom kv;
  kv.key = key;
  kv.value.set_string_value(value);
  kv.minzoom = minzoom;
  return kv;
}

kv_with_minzoom floatKv(const std::string &key, float value, int8_t minzoom = 0) {
  kv_with_minzoom kv;
  kv.key = key;
  kv.value.set_float_value(value);
  kv.minzoom = minzoom;
  return kv;
}

kv_with_minzoom boolKv(const std::string &key, bool value) {
  kv_with_minzoom kv;
  kv.key = key;
  kv.value.set_bool_value(value);
  return kv;
}

kv_with_minzoom intKv(const std::string &key, int64_t value) {
  kv_with_minzoom kv;
  kv.key = key;
  kv.value.set_int_value(value);
  return kv;
}

std::shared_ptr<AttributeBundle> bundleOf(std::initializer_list<kv_with_minzoom> entries) {
  auto bundle = std::make_shared<AttributeBundle>();
  for (const auto &kv : entries) bundle->insert(kv);
  return bundle;
}

}  // namespace

TEST(KeyValueLess, OrdersByMinzoomThenKeyThenKindThenValue) {
  const key_value_less less;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each row: a strictly before b.
  const std::pair<kv_with_minzoom, kv_with_minzoom> ordered[] = {
      {stringKv("z", "z", -1), stringKv("a", "a", 0)},  // minzoom first, signed
      {stringKv("ab", "z"), stringKv("abc", "a")},      // prefix key first
      {stringKv("k", "a"), stringKv("k", "b")},        {floatKv("k", -1.0f), floatKv("k", 2.5f)},
      {floatKv("k", 1e30f), floatKv("k", nan)},  // NaN after every number
      {boolKv("k", false), boolKv("k", true)},         {intKv("k", -5), intKv("k", 3)},
      {stringKv("k", "zzz"), floatKv("k", -100.0f)},  // kinds: string before float
      {floatKv("k", 100.0f), boolKv("k", false)},     // float before bool
  };
  for (const auto &[a, b] : ordered) {
    EXPECT_TRUE(less(a, b)) << a.key << " / " << b.key;
    EXPECT_FALSE(less(b, a)) << a.key << " / " << b.key;
  }
  // Equivalent pairs.
  const std::pair<kv_with_minzoom, kv_with_minzoom> equivalent[] = {
      {floatKv("k", 0.0f), floatKv("k", -0.0f)},
      {floatKv("k", nan), floatKv("k", -nan)},
      {stringKv("k", "v"), stringKv("k", "v")},
  };
  for (const auto &[a, b] : equivalent) {
    EXPECT_FALSE(less(a, b));
    EXPECT_FALSE(less(b, a));
  }
}

TEST(KeyValueLess, MixedKindsUnderOneKeyStayDistinctAndOrdered) {
  // Before kinds came first, a string and a float under one key could compare
  // equivalent to each other, and the set dropped one of them.
  AttributeBundle bundle;
  bundle.insert(floatKv("name", 0.0f));
  bundle.insert(stringKv("name", ""));
  bundle.insert(boolKv("name", false));
  bundle.insert(floatKv("name", std::numeric_limits<float>::quiet_NaN()));
  bundle.insert(floatKv("name", std::numeric_limits<float>::quiet_NaN()));
  ASSERT_EQ(bundle.size(), 4u);
  auto it = bundle.begin();
  EXPECT_TRUE((it++)->value.has_string_value());
  EXPECT_EQ((it++)->value.float_value(), 0.0f);
  EXPECT_TRUE(std::isnan((it++)->value.float_value()));
  EXPECT_TRUE((it++)->value.has_bool_value());
}

TEST(KeyValueLess, NumbersOfTwoFieldsUnderOneKeyOrderByNumber) {
  // A script's numbers take the narrowest exact field; under one key the
  // lowest number still comes first, and so is the one a feature shows.
  kv_with_minzoom sint;
  sint.key = "k";
  sint.value.set_sint_value(16777217);
  kv_with_minzoom fraction;
  fraction.key = "k";
  fraction.value.set_double_value(0.1);
  AttributeBundle bundle;
  bundle.insert(sint);
  bundle.insert(floatKv("k", 100.0f));
  bundle.insert(fraction);
  bundle.insert(floatKv("k", 0.0f));
  bundle.insert(intKv("k", 16777217));  // the same number in another field
  ASSERT_EQ(bundle.size(), 5u);
  auto it = bundle.begin();
  EXPECT_EQ((it++)->value.float_value(), 0.0f);
  EXPECT_EQ((it++)->value.double_value(), 0.1);
  EXPECT_EQ((it++)->value.float_value(), 100.0f);
  EXPECT_EQ((it++)->value.int_value(), 16777217);
  EXPECT_EQ((it++)->value.sint_value(), 16777217);
}

TEST(AttributeBundle, DeduplicationRule) {
  AttributeBundle bundle;
  bundle.insert(stringKv("k", "v"));
  bundle.insert(stringKv("k", "v"));  // same key, value and minzoom: kept once
  bundle.insert(stringKv("k", "a"));  // same key, other value of one kind: both kept
  bundle.insert(stringKv("k", "v", 3));
  ASSERT_EQ(bundle.size(), 3u);
  auto it = bundle.begin();
  EXPECT_EQ(it->value.string_value(), "a");
  EXPECT_EQ((++it)->value.string_value(), "v");
  EXPECT_EQ((++it)->minzoom, 3);
}

TEST(BundleLess, SizeFirstThenEntries) {
  const bundle_less less;
  const auto two = bundleOf({stringKv("a", "a"), stringKv("b", "b")});
  const auto one = bundleOf({stringKv("zzz", "zzz")});
  EXPECT_TRUE(less(one, two));
  EXPECT_FALSE(less(two, one));
  EXPECT_TRUE(less(bundleOf({stringKv("a", "a")}), one));
  EXPECT_FALSE(less(one, bundleOf({stringKv("zzz", "zzz")})));
}

TEST(AttributeBundleHash, FixedValuesAndEquivalentNumbers) {
  EXPECT_EQ(hashAttributeBundle(AttributeBundle()), 0u);
  EXPECT_EQ(hashAttributeBundle(*bundleOf({floatKv("w", 0.0f)})),
            hashAttributeBundle(*bundleOf({floatKv("w", -0.0f)})));
  EXPECT_EQ(hashAttributeBundle(*bundleOf({floatKv("w", std::nanf("1"))})),
            hashAttributeBundle(*bundleOf({floatKv("w", std::nanf("2"))})));
  // Frozen from the implementation once it matched a step-by-step reading of
  // the hash by hand (seed 1, then Boost's 64-bit combine of minzoom, key
  // hash, tag and value hash per entry; the first bundle is one entry with
  // minzoom 0, hash("") = 0, tag 0 and bool value 1).
  EXPECT_EQ(hashAttributeBundle(*bundleOf({boolKv("", true)})), 7500175079248182733u);
  EXPECT_EQ(hashAttributeBundle(*bundleOf({stringKv("highway", "primary", 3)})), 2937699799508866068u);
  EXPECT_EQ(hashAttributeBundle(*bundleOf({floatKv("width", 2.5f), boolKv("oneway", false)})), 2071116285352564213u);
  EXPECT_EQ(hashAttributeBundle(*bundleOf({intKv("lanes", -5), stringKv("name", "Rue", -1)})), 12539648483882759423u);
}

TEST(AttributeStore, ShardCountIsBounded) {
  EXPECT_EQ(AttributeStore::shardCountFor(0), 1u);
  EXPECT_EQ(AttributeStore::shardCountFor(1), 1u);
  EXPECT_EQ(AttributeStore::shardCountFor(8), 64u);
  EXPECT_EQ(AttributeStore::shardCountFor(65536), AttributeStore::kMaxShards);  // 65536² wraps to 0 in 32 bits
  EXPECT_EQ(AttributeStore(1).shardCount(), 1u);
}

TEST(AttributeStore, EqualContentInternsToOnePointer) {
  AttributeStore store(4);
  const auto first = store.internBundle(bundleOf({stringKv("highway", "primary"), floatKv("lanes", 2.0f)}));
  const auto reordered = store.internBundle(bundleOf({floatKv("lanes", 2.0f), stringKv("highway", "primary")}));
  EXPECT_EQ(first.get(), reordered.get());
  EXPECT_EQ(store.internBundle(std::make_shared<AttributeBundle>()).get(),
            store.internBundle(std::make_shared<AttributeBundle>()).get());
  // Shapefile number columns that differ stay two sets.
  EXPECT_NE(store.internBundle(bundleOf({intKv("pop", 1)})).get(),
            store.internBundle(bundleOf({intKv("pop", 2)})).get());
}

TEST(AttributeStore, ConcurrentInterningAgreesOnOnePointerPerContent) {
  AttributeStore store(4);
  constexpr int kThreads = 8, kContents = 200;
  std::vector<std::vector<AttributeBundle *>> seen(kThreads, std::vector<AttributeBundle *>(kContents));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kContents; ++i)
        seen[t][i] = store.internBundle(bundleOf({stringKv("ref", std::to_string(i))})).get();
    });
  for (auto &thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}
