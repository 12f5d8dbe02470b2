// The class table, argument and result conversions, the argument-mismatch
// message and the error texts of method calls, seen from Lua snippets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/binding/detail/scratch_strings.h"
#include "tests/script/binding/script_fixture.h"

namespace {

using namespace std::string_literals;

// Goes into the expected messages twice: as the start of a candidate line and as the name of a
// receiver that passes for a live wrapper. The class table tests expect the same text under
// "__name" and under the marker key.
const std::string kProcessor = "OsmLuaProcessing";
// The spelling libstdc++ gives std::string once its type name is demangled, including the space
// between the two closing brackets. The expected texts below therefore hold only with that library
// and its __cxx11 strings.
const std::string kString = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";

// Builds one candidate line of the mismatch message: two tabs, the class name, then the parameter
// types. A comma follows the last entry too, so candidate({"int"}) gives
// "\t\tOsmLuaProcessing,int,\n" and candidate({}) gives "\t\tOsmLuaProcessing,\n".
std::string candidate(const std::vector<std::string> &parameters) {
  std::string line = "\t\t" + kProcessor + ",";
  for (const std::string &parameter : parameters) line += parameter + ",";
  return line + "\n";
}

// The argument list is given without a trailing comma, unlike the candidate lines. For several
// overloads, pass the candidate() results joined together; their own newlines separate them.
std::string mismatch(const std::string &arguments, const std::string &candidates) {
  return "maybe...Argument mismatch:" + arguments + "\t candidate is:\n" + candidates;
}

// Adds known tags to the processor of ScriptFixture, so that a lookup from Lua succeeds only if
// the key arrives with exactly the right text.
class BindingTest : public ScriptFixture {
 protected:
  // The keys "5" and "12.5" are what Lua makes of those numbers as text, which lets number
  // arguments find a tag. The s suffix on the key with the zero byte is needed: from a plain
  // literal the string would end at the zero and the key would be "a".
  BindingTest() {
    processor.tags = {{"5", "five"}, {"12.5", "twelve and a half"}, {"name", "Main St"}, {"a\0b"s, "zero"}};
  }
};

// Snippets whose results tell what the class table holds.
struct TableCase {
  const char *name;
  std::string code;
  // The returned values as text, in order: a boolean is "true" or "false", a missing field is
  // "nil" and a number is its digits.
  std::vector<std::string> values;
};
// GoogleTest finds this overload through the namespace of TableCase, so it has to stay beside the
// type. Without it a failure would show the parameter as raw bytes.
void PrintTo(const TableCase &c, std::ostream *os) { *os << c.name; }

class ClassTableTest : public BindingTest, public testing::WithParamInterface<TableCase> {};

TEST_P(ClassTableTest, Holds) {
  const LuaOutcome outcome = run(GetParam().code);
  // Stops here when the snippet failed, because the values say nothing then; the Lua error is
  // printed instead.
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.values, GetParam().values);
}

// A Lua prefix that defines the 20 expected function names; the space at its end keeps it apart
// from the code appended to it. A newly registered method needs an entry here and a higher count
// in the cases below.
const char kAllNames[] =
    "local names = {'__gc', 'Id', 'Holds', 'Find', 'FindIntersecting', 'Intersects', 'FindCovering', 'CoveredBy',"
    " 'IsClosed', 'Area', 'AreaIntersecting', 'Length', 'Centroid', 'Layer', 'LayerAsCentroid', 'Attribute',"
    " 'AttributeNumeric', 'AttributeBoolean', 'MinZoom', 'ZOrder'} ";

// The two counts belong together: 20 functions plus "__name", "__index" and the entry with a
// userdata key make 23. The first count shows that the listed names are present, the second that
// nothing else is. rawget looks at the table's own fields, so a value supplied by a metatable
// would not count. The parentheses around pcall cut its results to the first, which keeps the
// error text out of the expected values.
INSTANTIATE_TEST_SUITE_P(
    Entries, ClassTableTest,
    testing::Values(
        TableCase{"Name", "return rawget(OSM, '__name')", {kProcessor}},
        TableCase{"IndexIsItself", "return rawget(OSM, '__index') == OSM", {"true"}},
        TableCase{"IsTheMetatable", "return getmetatable(proc) == OSM", {"true"}},
        TableCase{"NoNewIndex", "return rawget(OSM, '__newindex')", {"nil"}},
        TableCase{"EveryNameIsAFunction",
                  kAllNames + "local n = 0 for _, name in ipairs(names) do"
                              " if type(rawget(OSM, name)) == 'function' then n = n + 1 end end return n"s,
                  {"20"}},
        TableCase{"NothingElseButNameIndexAndMarker",
                  "local n = 0 for _ in pairs(OSM) do n = n + 1 end return n",
                  {"23"}},
        TableCase{"MarkerHoldsTheClassName",
                  "for k, v in pairs(OSM) do if type(k) == 'userdata' then return v end end",
                  {kProcessor}},
        TableCase{"EqualSignaturesAreSeparateClosures", "return OSM.FindIntersecting ~= OSM.FindCovering", {"true"}},
        TableCase{"FieldAssignmentFails", "return (pcall(function() proc.x = 1 end))", {"false"}},
        TableCase{"UnknownMethodFails", "return (pcall(function() return proc:Nope() end))", {"false"}},
        TableCase{"ScriptMethodsJoinTheClass",
                  "function OSM.NameTag(self) return self:Find('name') end return proc:NameTag()",
                  {"Main St"}},
        TableCase{"EachPushIsANewUserdata", "return proc == OSM", {"false"}}));

// Registering a taken name must throw, and the text depends on what is added the second time: a
// plain method gets the hint about overloading, while an overload set or a second "__gc" gets the
// short text.
TEST(ClassRegistrationTest, RefusesANameTwice) {
  using P = StandInProcessor;
  // Runs addTwice on a fresh registration and turns the outcome into text, so that one comparison
  // covers both whether it throws and what it says. The parameter is generic because each caller
  // passes a different lambda.
  const auto message = [](auto addTwice) {
    try {
      LuaClassRegistration<P> registration;
      addTwice(registration);
    } catch (const KaguyaException &error) {
      return std::string(error.what());
    }
    // Reached only when both registrations were accepted; the comparison then fails with a
    // readable text.
    return std::string("no exception");
  };
  EXPECT_EQ(message([](auto &r) { r.registerLuaMethod("Find", &P::Find).registerLuaMethod("Find", &P::Find); }),
            "Find is already registered. To overload a function, use addOverloadedFunctions");
  // Attribute is overloaded, so its address alone is ambiguous; each cast selects one signature
  // for the set.
  const auto set =
      luaOverloads(static_cast<P::AttributeString>(&P::Attribute), static_cast<P::AttributeStringZoom>(&P::Attribute));
  // The name is first taken by a plain method, as in the check above, so the shorter text comes
  // from adding a set.
  EXPECT_EQ(message([&](auto &r) { r.registerLuaMethod("Attribute", &P::Id).registerLuaMethod("Attribute", set); }),
            "Attribute is already registered.");
  EXPECT_EQ(message([](auto &r) { r.registerLuaGc().registerLuaGc(); }), "__gc is already registered.");
}

TEST(ClassRegistrationTest, BuildingLeavesTheStackAsItWas) {
  LuaStateHolder state;
  // With one value already on the stack, a table left behind would show as a top of 2 and one pop
  // too many as 0.
  lua_pushinteger(state.get(), 1);
  StandInProcessor::buildClassTable(state.get());
  EXPECT_EQ(lua_gettop(state.get()), 1);
}

// Calls that succeed: what the native method received and what Lua got back.
struct CallCase {
  const char *name;
  std::string code;
  // The calls in the order they reached the native object, written as the name and the converted
  // arguments without spaces. An argument that the script left out appears only where the method
  // has a default for it: Layer('w') is recorded as "Layer(w,false)".
  std::vector<std::string> calls;
  // Empty when the snippet returns nothing; a list result is written in braces, such as "{50,10}".
  std::vector<std::string> values;
};
void PrintTo(const CallCase &c, std::ostream *os) { *os << c.name; }

class MethodCallTest : public BindingTest, public testing::WithParamInterface<CallCase> {};

TEST_P(MethodCallTest, ConvertsArgumentsAndResults) {
  const LuaOutcome outcome = run(GetParam().code);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // The whole record is compared, so an extra, missing or reordered call fails as well as a
  // wrongly converted argument.
  EXPECT_EQ(processor.calls, GetParam().calls);
  EXPECT_EQ(outcome.values, GetParam().values);
  // String arguments borrow shared scratch buffers during a call. A mark other than 0 afterwards
  // means that some call did not give its buffers back, and later calls would start above them.
  EXPECT_EQ(lua_detail::scratchStrings().mark(), 0u);
}

// At 40 characters this exceeds the 15 that a libstdc++ string stores inside itself, so the long
// key also covers a string held on the heap.
const std::string kLongKey(40, 'k');

// The doubled backslash leaves the escape for Lua to read, so the zero byte arises inside the
// script; the expected text needs the s suffix to hold it. A number key is converted in the
// argument slot of the call, which is a copy, so the script's local k is still a number
// afterwards.
INSTANTIATE_TEST_SUITE_P(
    Strings, MethodCallTest,
    testing::Values(
        CallCase{"NumberKeyIsItsText", "return proc:Find(5)", {"Find(5)"}, {"five"}},
        CallCase{"FractionKeyIsItsText", "return proc:Holds(12.5)", {"Holds(12.5)"}, {"true"}},
        CallCase{"EmbeddedZeroKept", "return proc:Find('a\\0b')", {"Find(a\0b)"s}, {"zero"}},
        CallCase{"LongStringKept", "return proc:Holds('" + kLongKey + "')", {"Holds(" + kLongKey + ")"}, {"false"}},
        CallCase{"MissingTag",
                 "return proc:Find('nope'), proc:Holds('nope')",
                 {"Find(nope)", "Holds(nope)"},
                 {"", "false"}},
        CallCase{"NumberArgumentBecomesStringInLua",
                 "local k = 5 proc:Find(k) return type(k)",
                 {"Find(5)"},
                 {"number"}}));

// The second list entry has length 9, four characters on each side of the zero byte, which proves
// that it was not cut there. select('#', ...) counts results and so tells a method that returns
// nothing from one that returns nil.
INSTANTIATE_TEST_SUITE_P(
    Results, MethodCallTest,
    testing::Values(
        CallCase{"IdIgnoresExtraArguments", "return proc:Id(1, 2)", {"Id()"}, {"42"}},
        CallCase{"StringListWithZero",
                 "local l = proc:FindIntersecting('x') return l, #l[2]",
                 {"FindIntersecting(x)"},
                 {"{first,with\0zero}"s, "9"}},
        CallCase{"EmptyList", "return proc:FindCovering('x')", {"FindCovering(x)"}, {"{}"}},
        CallCase{"Booleans",
                 "return proc:Intersects('x'), proc:CoveredBy('x'), proc:IsClosed()",
                 {"Intersects(x)", "CoveredBy(x)", "IsClosed()"},
                 {"true", "false", "true"}},
        CallCase{"Numbers",
                 "return proc:Area(), proc:Length(), proc:AreaIntersecting('x')",
                 {"Area()", "Length()", "AreaIntersecting(x)"},
                 {"1.5", "2.5", "0.25"}},
        CallCase{"NumberList", "return proc:Centroid()", {"Centroid()"}, {"{50,10}"}},
        CallCase{"NothingReturned", "return select('#', proc:LayerAsCentroid('c'))", {"LayerAsCentroid(c)"}, {"0"}}));

// Conversion follows Lua's own truth rule: nil and false are false, while 0, the empty string and
// a table are true. An absent argument counts as false as well. The last case also passes the
// number 3 as the layer name, which arrives as "3".
INSTANTIATE_TEST_SUITE_P(Booleans, MethodCallTest,
                         testing::Values(CallCase{"Absent", "proc:Layer('w')", {"Layer(w,false)"}, {}},
                                         CallCase{"Nil", "proc:Layer('w', nil)", {"Layer(w,false)"}, {}},
                                         CallCase{"False", "proc:Layer('w', false)", {"Layer(w,false)"}, {}},
                                         CallCase{"Zero", "proc:Layer('w', 0)", {"Layer(w,true)"}, {}},
                                         CallCase{"EmptyString", "proc:Layer('w', '')", {"Layer(w,true)"}, {}},
                                         CallCase{"Table", "proc:Layer(3, {})", {"Layer(3,true)"}, {}}));

// Fractions are cut toward zero, but range is handled by type. Unsigned keeps the low 32 bits, so
// -1 becomes 4294967295 and 2^32 + 5 becomes 5; beyond 64 bits the result is 0, even for -1e20,
// whose low bits are not all zero. Signed does not wrap: 2^31, 1e10 and NaN all give -2147483648.
// A signed byte saturates at 127 and -128, and NaN gives 0. The ZOrder cases with large values sit
// in pcall because the method records its call and then raises an error for values outside one
// byte.
INSTANTIATE_TEST_SUITE_P(
    Numbers, MethodCallTest,
    testing::Values(
        CallCase{"UnsignedFromString", "proc:MinZoom('12')", {"MinZoom(12)"}, {}},
        CallCase{"UnsignedTruncates", "proc:MinZoom(3.9)", {"MinZoom(3)"}, {}},
        CallCase{"UnsignedWrapsNegative", "proc:MinZoom(-1)", {"MinZoom(4294967295)"}, {}},
        CallCase{"UnsignedKeepsLow32Bits", "proc:MinZoom(2^32 + 5)", {"MinZoom(5)"}, {}},
        CallCase{"UnsignedBeyond64Bits", "proc:MinZoom(2^63)", {"MinZoom(0)"}, {}},
        CallCase{"UnsignedHuge", "proc:MinZoom(-1e20)", {"MinZoom(0)"}, {}},
        CallCase{"UnsignedNaN", "proc:MinZoom(0/0)", {"MinZoom(0)"}, {}},
        CallCase{"SignedTruncatesTowardZero", "proc:ZOrder(-3.9) proc:ZOrder(3.9)", {"ZOrder(-3)", "ZOrder(3)"}, {}},
        CallCase{"SignedEdges",
                 "pcall(proc.ZOrder, proc, 2147483647.5) pcall(proc.ZOrder, proc, -2147483648.5)",
                 {"ZOrder(2147483647)", "ZOrder(-2147483648)"},
                 {}},
        CallCase{"SignedOutOfRange",
                 "pcall(proc.ZOrder, proc, 2^31) pcall(proc.ZOrder, proc, 1e10)",
                 {"ZOrder(-2147483648)", "ZOrder(-2147483648)"},
                 {}},
        CallCase{"SignedNaN", "pcall(proc.ZOrder, proc, 0/0)", {"ZOrder(-2147483648)"}, {}},
        CallCase{"ByteSaturates",
                 "proc:Attribute('k', 'v', 200) proc:Attribute('k', 'v', 256) proc:Attribute('k', 'v', 127.5)"
                 " proc:Attribute('k', 'v', -129) proc:Attribute('k', 'v', -1)",
                 {"Attribute(k,v,127)", "Attribute(k,v,127)", "Attribute(k,v,127)", "Attribute(k,v,-128)",
                  "Attribute(k,v,-1)"},
                 {}},
        CallCase{"ByteSaturatesInEveryAttributeMethod",
                 "proc:AttributeNumeric('k', 1, 300) proc:AttributeBoolean('k', true, -300)",
                 {"AttributeNumeric(k,1,127)", "AttributeBoolean(k,true,-128)"},
                 {}},
        CallCase{"ByteTruncates",
                 "proc:Attribute('k', 'v', 12.9) proc:Attribute('k', 'v', -12.9)",
                 {"Attribute(k,v,12)", "Attribute(k,v,-12)"},
                 {}},
        CallCase{"ByteOutOfRangeAndNaN",
                 "proc:Attribute('k', 'v', 1e10) proc:Attribute('k', 'v', -1e10) proc:Attribute('k', 'v', 0/0)",
                 {"Attribute(k,v,127)", "Attribute(k,v,-128)", "Attribute(k,v,0)"},
                 {}},
        // The number reaches the method as the script's double, unrounded:
        // the tile value chooses its own exact field.
        CallCase{"NumberWhole",
                 "proc:AttributeNumeric('k', 0.1) proc:AttributeNumeric('k', 123456789)",
                 {"AttributeNumeric(k,0.1)", "AttributeNumeric(k,123456789)"},
                 {}},
        CallCase{"NumberFromString", "proc:AttributeNumeric('k', '12.5')", {"AttributeNumeric(k,12.5)"}, {}},
        CallCase{"NumberBeyondFloat",
                 "proc:AttributeNumeric('k', 1e300) proc:AttributeNumeric('k', -1e300)"
                 " proc:AttributeNumeric('k', 1/0)",
                 {"AttributeNumeric(k,1e+300)", "AttributeNumeric(k,-1e+300)", "AttributeNumeric(k,inf)"},
                 {}},
        CallCase{"NumberNaN", "proc:AttributeNumeric('k', 0/0)", {"AttributeNumeric(k,nan)"}, {}}));

// Calling "__gc" by hand with no argument, a number, a table or a foreign proxy must do nothing,
// even for a table whose metatable is OSM; the later Id call shows that proc still works. In the
// second case the call is recorded although it fails, since the error comes from the method itself
// after conversion.
INSTANTIATE_TEST_SUITE_P(
    Receivers, MethodCallTest,
    testing::Values(CallCase{"GcIgnoresWhatIsNotAWrapper",
                             "OSM.__gc() OSM.__gc(5) OSM.__gc({}) OSM.__gc(newproxy()) OSM.__gc(setmetatable({}, OSM))"
                             " return proc:Id()",
                             {"Id()"},
                             {"42"}},
                    CallCase{"ErrorIsCatchable",
                             "return pcall(proc.ZOrder, proc, 200)",
                             {"ZOrder(200)"},
                             {"false", "z_order is limited to 1 byte signed integer."}}));

// Calls that fail: the error value they raise.
struct ErrorCase {
  const char *name;
  std::string code;
  // The complete error value. It has no chunk name or line number in front, as an error raised
  // with Lua's own error function would have.
  std::string error;
};
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class MethodErrorTest : public BindingTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(MethodErrorTest, RaisesItsText) {
  const LuaOutcome outcome = run(GetParam().code);
  // Guards against a snippet that unexpectedly succeeds, whose error text would mean nothing.
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, GetParam().error);
  // Failed calls have to give their string buffers back too, whether the failure was a mismatch or
  // an exception from the method.
  EXPECT_EQ(lua_detail::scratchStrings().mark(), 0u);
}

// Names the arguments 2 to 300 of a call with 300 numbers, 299 entries in all. The first is left
// out because trying it as a string has already turned it into one, so the message lists it as
// "string".
std::string manyNumbers() {
  std::string text;
  for (int i = 2; i <= 300; ++i) text += ",number";
  return text;
}

// These constants must stay below kProcessor and kString: objects in a file are initialized in
// order of definition, and candidate() reads both.
const std::string kFindLine = candidate({kString});
// The order matters, since the message lists the overload with two strings before the one with the
// extra signed char.
const std::string kAttributeLines = candidate({kString, kString}) + candidate({kString, kString, "signed char"});

// Arguments are described as they stand after conversion was tried, so OSM.Find(nil, 5) lists
// "nil,string". With a dot instead of a colon, 'k' takes the receiver's place and is the only
// entry. A receiver is named by the current "__name" of the class table, so renaming the class
// changes the argument list, while the candidate lines keep the registered name.
INSTANTIATE_TEST_SUITE_P(
    Mismatch, MethodErrorTest,
    testing::Values(
        ErrorCase{"DotInsteadOfColon", "proc.Find('k')", mismatch("string", kFindLine)},
        ErrorCase{"ConvertedBeforeReceiverTest", "OSM.Find(nil, 5)", mismatch("nil,string", kFindLine)},
        ErrorCase{"NoArguments", "OSM.Find()", mismatch("", kFindLine)},
        ErrorCase{"TableIsNeverAReceiver", "OSM.Id(setmetatable({}, OSM))", mismatch("table", candidate({}))},
        ErrorCase{"Unsigned", "proc:MinZoom('x')", mismatch(kProcessor + ",string", candidate({"unsigned int"}))},
        ErrorCase{"Signed", "proc:ZOrder({})", mismatch(kProcessor + ",table", candidate({"int"}))},
        ErrorCase{"StringAndBool", "proc:Layer(nil, true)",
                  mismatch(kProcessor + ",nil,boolean", candidate({kString, "bool"}))},
        ErrorCase{"OtherUserdataByTypeName", "proc:Find(function() end, io.stdout)",
                  mismatch(kProcessor + ",function,userdata", kFindLine)},
        ErrorCase{"RenamedClass", "OSM.__name = 'Renamed' OSM.Find(proc, {})", mismatch("Renamed,table", kFindLine)},
        ErrorCase{"ManyArguments", "local t = {} for i = 1, 300 do t[i] = i end OSM.Find(nil, unpack(t))",
                  mismatch("nil,string" + manyNumbers(), kFindLine)},
        ErrorCase{"TwoCandidateLines", "proc:Attribute('k')", mismatch(kProcessor + ",string", kAttributeLines)},
        ErrorCase{"NumericCandidates", "proc:AttributeNumeric('k', 'x')",
                  mismatch(kProcessor + ",string,string",
                           candidate({kString, "double"}) + candidate({kString, "double", "signed char"}))},
        ErrorCase{"BooleanCandidates", "proc:AttributeBoolean({}, true)",
                  mismatch(kProcessor + ",table,boolean",
                           candidate({kString, "bool"}) + candidate({kString, "bool", "signed char"}))}));

// Userdata that carry the class table but are not live wrappers fail the
// receiver test like any other value.
INSTANTIATE_TEST_SUITE_P(
    ForgedReceivers, MethodErrorTest,
    testing::Values(ErrorCase{"EmptyProxy", "local u = newproxy() debug.setmetatable(u, OSM) u:Find('k')",
                              mismatch(kProcessor + ",string", kFindLine)},
                    ErrorCase{"FileHandle", "debug.setmetatable(io.stderr, OSM) io.stderr:Id()",
                              mismatch(kProcessor, candidate({}))},
                    ErrorCase{"EndedWrapper", "OSM.__gc(proc) OSM.__gc(proc) proc:Id()",
                              mismatch(kProcessor, candidate({}))},
                    ErrorCase{"EndedWrapperInOverload", "OSM.__gc(proc) proc:Attribute('k', 'v')",
                              mismatch(kProcessor + ",string,string", kAttributeLines)},
                    ErrorCase{"WrapperWithoutMarker", "local p = proc debug.setmetatable(p, {__index = OSM}) p:Id()",
                              mismatch("userdata", candidate({}))}));

// A standard exception keeps its own text, and a thrown int, which has none, becomes "Unknown
// exception". A mismatch thrown by the method passes through if it has a text of its own; the
// plain one is replaced by the full message with arguments and candidates. kFindLine fits there
// because LayerAsCentroid also takes a single string.
INSTANTIATE_TEST_SUITE_P(
    NativeFailures, MethodErrorTest,
    testing::Values(ErrorCase{"StandardException", "proc:ZOrder(200)", "z_order is limited to 1 byte signed integer."},
                    ErrorCase{"OutOfRange", "proc:Layer('missing', true)",
                              "ERROR: Layer(): a layer named as \"missing\" doesn't exist."},
                    ErrorCase{"MismatchWithItsOwnText", "proc:Holds('throw-mismatch')", "custom mismatch text"},
                    ErrorCase{"MismatchWithTheMarkerText", "proc:LayerAsCentroid('throw-plain-mismatch')",
                              mismatch(kProcessor + ",string", kFindLine)},
                    ErrorCase{"NotAStandardException", "proc:LayerAsCentroid('throw-int')", "Unknown exception"}));

}  // namespace

namespace {

// The collector runs "__gc" metamethods inside the allocations of a call (here
// the conversion of a number key to text), so script methods can run in the
// middle of another method's argument conversion. Each must keep its own
// string arguments.
TEST_F(BindingTest, CallsNestedByTheCollectorKeepTheirArguments) {
  // A pause of 0 starts a new collection without waiting, so finalizers run during the loop. The
  // outer key is a number on purpose: its conversion to text allocates and gives the collector a
  // chance to run the inner call. The final collectgarbage() finalizes the proxies that are left,
  // which makes the inner count exact.
  const LuaOutcome outcome = run(
      "collectgarbage('setpause', 0) collectgarbage('setstepmul', 100)"
      " for i = 1, 1000 do"
      "   local u = newproxy(true)"
      "   getmetatable(u).__gc = function() proc:Attribute('inner key of some length', 'inner value of some length') end"
      "   proc:Attribute(100000 + i, 'outer value of some length')"
      " end collectgarbage()");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // Counts the outer calls and also predicts the next key: the first must be 100001, the second
  // 100002 and so on, wherever inner calls fall between them.
  int outer = 0;
  int inner = 0;
  for (const std::string &call : processor.calls) {
    if (call == "Attribute(inner key of some length,inner value of some length)") {
      ++inner;
    } else {
      // Anything but the exact inner text lands here, so an inner call with damaged arguments
      // fails this comparison too.
      ++outer;
      EXPECT_EQ(call, "Attribute(" + std::to_string(100000 + outer) + ",outer value of some length)");
    }
  }
  EXPECT_EQ(outer, 1000);
  // One inner call for each proxy, since a finalizer runs once for its object.
  EXPECT_EQ(inner, 1000);
  EXPECT_EQ(lua_detail::scratchStrings().mark(), 0u);
}

}  // namespace

namespace {

// A "__gc" metamethod of the script that raises runs inside whichever
// allocation the collector steps in: here the conversion of a number key and
// the push of a list result. The error must reach the script's pcall without
// skipping the native clean-up of the call: the list result is freed (the
// sanitizer build's leak check sees it otherwise) and the string buffers of
// the call are given back.
TEST_F(BindingTest, ErrorsOfTheCollectorInsideACallKeepNativeCleanUp) {
  // The armed flag confines the error to the call under test: gc clears it before raising, so one
  // arming gives at most one error, and expectCollectorError clears it before its own work can
  // allocate. An error with any other text fails the assert. When the collector steps in cannot be
  // controlled, hence the many rounds; the key i + 0.5 makes each Attribute call convert a number.
  // The pause returns to Lua's default of 200 before the last collection.
  const LuaOutcome outcome =
      run("collectgarbage('setpause', 0) collectgarbage('setstepmul', 1000)"
          " local armed, raised = false, 0"
          " local function gc() if armed then armed = false error('collector error') end end"
          " local function expectCollectorError(ok, text)"
          "   armed = false"
          "   if not ok then assert(text:find('collector error'), text) raised = raised + 1 end"
          " end"
          " for i = 1, 20000 do"
          "   local u = newproxy(true) getmetatable(u).__gc = gc u = nil"
          "   armed = true expectCollectorError(pcall(proc.FindIntersecting, proc, 'layer of a long enough name'))"
          "   armed = true expectCollectorError(pcall(proc.Attribute, proc, i + 0.5, 'value of a long enough length'))"
          " end collectgarbage('setpause', 200) collectgarbage() return raised > 0");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // True means that at least one call was really interrupted; without this the test could pass
  // with no error raised at all.
  EXPECT_EQ(outcome.values, std::vector<std::string>{"true"});
  // Holds after thousands of calls, some of them ended by an error during conversion, so a single
  // lost buffer would show.
  EXPECT_EQ(lua_detail::scratchStrings().mark(), 0u);
}

// Near Lua's stack limit no extra stack slot can be asked for, yet the
// message still names the receiver by its class.
TEST_F(BindingTest, MismatchWithThousandsOfArgumentsNamesTheReceiver) {
  // The receiver, the table and 7998 booleans make 8000 arguments, the usual limit of Lua 5.1 for
  // the stack of a C function. The table in place of the key forces the mismatch.
  const LuaOutcome outcome =
      run("local t = {} for i = 1, 7998 do t[i] = true end return pcall(proc.Find, proc, {}, unpack(t))");
  // The run succeeds because the snippet catches the error itself; the message is the second
  // result of its pcall.
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_EQ(outcome.values.size(), 2u);
  const std::string opening = "maybe...Argument mismatch:" + kProcessor + ",table,boolean,";
  // Only the opening is compared, as the rest repeats "boolean" thousands of times. It shows the
  // receiver under its class name, not as plain "userdata".
  EXPECT_EQ(outcome.values[1].substr(0, opening.size()), opening);
  EXPECT_EQ(lua_detail::scratchStrings().mark(), 0u);
}

}  // namespace
