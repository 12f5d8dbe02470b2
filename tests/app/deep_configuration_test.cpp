// A configuration nested far deeper than any real one is refused with the
// usual messages: reading it must not run out of stack.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

struct DeepCase {
  const char *name;
  std::string config;
  std::string err;
};
void PrintTo(const DeepCase &c, std::ostream *os) { *os << c.name; }

class DeepConfigurationTest : public testing::TestWithParam<DeepCase> {};

TEST_P(DeepConfigurationTest, IsRefusedWithTheUsualMessage) {
  TempDir dir;
  dir.write("process.lua", "node_keys = {}\n");
  dir.write("config.json", GetParam().config);
  const RunResult r = runGravelkin({"--output", "out"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "No source .osm.pbf file supplied\n");
  EXPECT_EQ(r.err, GetParam().err);
}

// 200,000 levels overflowed the stack of a recursive parse (status 139), and
// a deep value among the metadata overflowed it again when written out.
const std::size_t kDepth = 200000;
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string settingsWith(const std::string &extra) {
  return R"({"settings":{"name":"n","version":"1","description":"d","compress":"none",)" + extra + R"(},"layers":{}})";
}

INSTANTIATE_TEST_SUITE_P(
    Nesting, DeepConfigurationTest,
    testing::Values(DeepCase{"Unclosed", std::string(kDepth, '['), "Invalid JSON file.\n"},
                    DeepCase{"Closed", nested(kDepth), "Invalid JSON file.\n"},
                    DeepCase{"InTheFileMetadata", settingsWith(R"("filemetadata":{"x":)" + nested(kDepth) + "}"),
                             "Invalid JSON file.\n"},
                    DeepCase{"InTheDatabaseMetadata", settingsWith(R"("metadata":{"x":)" + nested(kDepth) + "}"),
                             "Invalid JSON file.\n"},
                    DeepCase{"JustTooDeep", settingsWith(R"("metadata":{"x":)" + nested(998) + "}"),
                             "Invalid JSON file.\n"},
                    DeepCase{"DeepestTaken", nested(1000), "Couldn't find expected details in JSON file.\n"}));

}  // namespace
