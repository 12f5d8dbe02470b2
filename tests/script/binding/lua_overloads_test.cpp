// Scoring and choice between the two signatures of the attribute methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/script/binding/script_fixture.h"

namespace {

using P = StandInProcessor;

// Each value stands for a pair of signatures that differ only in a trailing zoom. It selects the
// candidates to score as well as the Lua method to call, so both checks of a case concern the same
// pair.
enum class Method { attribute, numeric, boolean };

struct OverloadCase {
  const char *name;
  Method method;
  std::string arguments;  // Lua expressions after the receiver
  // Candidate 0 is the signature without zoom, candidate 1 the one with it. In the table an exact
  // fit scores 255, one that needs a conversion 200, and 0 means no fit. With n surplus arguments
  // an exact fit scores 100 - n but at least 51, a converted one 50 - n but at least 1, so a
  // converted fit with surplus never overtakes an exact one.
  int score0;
  int score1;
  std::string call;  // what the chosen candidate received, "" for a mismatch
};
void PrintTo(const OverloadCase &c, std::ostream *os) { *os << c.name; }

const char *methodName(Method method) {
  switch (method) {
    case Method::attribute: return "Attribute";
    case Method::numeric: return "AttributeNumeric";
    default: return "AttributeBoolean";
  }
}

class OverloadTest : public ScriptFixture, public testing::WithParamInterface<OverloadCase> {
 protected:
  // The scores of the call's arguments, the receiver first unless the
  // arguments start with "-" (a call through the class table).
  std::vector<int> scores(const OverloadCase &c) {
    // Searching backwards from position 0 can match only at position 0, so this is a test for a
    // leading "-".
    const bool viaClassTable = c.arguments.rfind('-', 0) == 0;
    const std::string list = viaClassTable ? c.arguments.substr(1)
                                           : "proc" + (c.arguments.empty() ? "" : ", " + c.arguments);
    // Returning the list leaves the values from index 1 upwards, just as a bound C function would
    // find its arguments.
    EXPECT_TRUE(leaveResults("return " + list));
    std::uint8_t result[2] = {0, 0};
    switch (c.method) {
      case Method::attribute: scoreOverloads<P::AttributeString, P::AttributeStringZoom>(L, result); break;
      case Method::numeric: scoreOverloads<P::AttributeNumber, P::AttributeNumberZoom>(L, result); break;
      case Method::boolean: scoreOverloads<P::AttributeBool, P::AttributeBoolZoom>(L, result); break;
    }
    lua_settop(L, 0);
    // Widened to int so that a failed comparison prints numbers and not characters.
    return {result[0], result[1]};
  }

  LuaOutcome call(const OverloadCase &c) {
    const bool viaClassTable = c.arguments.rfind('-', 0) == 0;
    const std::string code = viaClassTable
                                 ? std::string("OSM.") + methodName(c.method) + "(" + c.arguments.substr(1) + ")"
                                 : std::string("proc:") + methodName(c.method) + "(" + c.arguments + ")";
    // The colon passes proc as the first argument, so the method gets the same list that scores()
    // put on the stack.
    return run(code);
  }
};

TEST_P(OverloadTest, ScoresAndChooses) {
  const OverloadCase &c = GetParam();
  // Scoring must not run a method: the check further down allows a single recorded call after both
  // steps.
  EXPECT_EQ(scores(c), (std::vector<int>{c.score0, c.score1}));
  const LuaOutcome outcome = call(c);
  if (c.call.empty()) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error.rfind("maybe...Argument mismatch:", 0), 0u) << outcome.error;
    // A mismatch has to be raised before a method body runs, since each body records its call
    // first.
    EXPECT_TRUE(processor.calls.empty());
  } else {
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(processor.calls, std::vector<std::string>{c.call});
  }
}

// The leading comma lets the list follow other arguments: numbers(2) is ", 1, 2". With the
// receiver, 'k' and 'v', numbers(50) makes 53 arguments, and its first number falls into the zoom
// slot of candidate 1.
std::string numbers(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) list += ", " + std::to_string(i);
  return list;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverloadTest,
    testing::Values(
        OverloadCase{"TwoStrings", Method::attribute, "'k', 'v'", 255, 0, "Attribute(k,v)"},
        OverloadCase{"NumberValue", Method::attribute, "'k', 2", 200, 0, "Attribute(k,2)"},
        OverloadCase{"NumberZoom", Method::attribute, "'k', 'v', 12", 99, 255, "Attribute(k,v,12)"},
        OverloadCase{"StringZoom", Method::attribute, "'k', 'v', '12'", 99, 200, "Attribute(k,v,12)"},
        OverloadCase{"ZoomNotANumber", Method::attribute, "'k', 'v', 'x'", 99, 0, "Attribute(k,v)"},
        OverloadCase{"ZoomNil", Method::attribute, "'k', 'v', nil", 99, 0, "Attribute(k,v)"},
        OverloadCase{"NumberValueAndZoom", Method::attribute, "'k', 1, 2", 49, 200, "Attribute(k,1,2)"},
        OverloadCase{"ExtraArgument", Method::attribute, "'k', 'v', 5, 6", 98, 99, "Attribute(k,v,5)"},
        OverloadCase{"KeyOnly", Method::attribute, "'k'", 0, 0, ""},
        OverloadCase{"NumericFromString", Method::numeric, "'k', '12.5'", 200, 0, "AttributeNumeric(k,12.5)"},
        OverloadCase{"BooleanFromString", Method::boolean, "'k', 'x'", 200, 0, "AttributeBoolean(k,true)"},
        OverloadCase{"BooleanAbsent", Method::boolean, "'k'", 49, 0, "AttributeBoolean(k,false)"},
        OverloadCase{"BooleanZoom", Method::boolean, "'k', true, 10", 99, 255, "AttributeBoolean(k,true,10)"},
        OverloadCase{"NoReceiver", Method::attribute, "-'k', 'v'", 0, 0, ""},
        OverloadCase{"TableReceiver", Method::attribute, "-setmetatable({}, OSM), 'k', 'v'", 0, 0, ""},
        // 53 arguments: both fit exactly and score 51; candidate 0 wins the tie.
        OverloadCase{"TieGoesToTheFirst", Method::attribute, "'k', 'v'" + numbers(50), 51, 51, "Attribute(k,v)"},
        OverloadCase{"OneFewerPrefersTheSecond", Method::attribute, "'k', 'v'" + numbers(49), 51, 52,
                     "Attribute(k,v,1)"},
        OverloadCase{"ConvertedTie", Method::attribute, "'k', 2, '3'" + numbers(50), 1, 1, "Attribute(k,2)"}));

}  // namespace
