// Calling the script's globals with the processor: by name, through a
// reference and by resuming a coroutine, with failures reaching the error
// handler and the panic function.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/binding/lua_globals.h"
#include "tests/script/binding/script_fixture.h"

namespace {

// The two forms take different paths, and the tables below show it. By name, a missing global is
// refused with one status 0 report. By reference, the nil still gets as far as a call, which fails
// with status 2. A coroutine is resumed by name, but as a reference it is first reported as "not
// function" and then fails like a nil.
enum class Form { byName, byReference };

struct GlobalCase {
  const char *name;
  std::string script;
  Form form;
  int calls;                           // calls of the global, one after another
  std::vector<std::string> hostCalls;  // what the processor saw
  // Status 0 goes with a value refused before anything ran, and 2 is LUA_ERRRUN. An error value
  // that is not a string is reported as "unknown error", even a number, which Lua could turn into
  // text.
  std::vector<std::string> reports;    // "status:text" given to the handler
};
// GoogleTest finds this through the argument's namespace and prints the case's name when a test
// fails, instead of the raw bytes of the struct.
void PrintTo(const GlobalCase &c, std::ostream *os) { *os << c.name; }

class GlobalCallTest : public ScriptFixture, public testing::WithParamInterface<GlobalCase> {
 protected:
  // The view of the results is a local of the inner block, so it ends before the stack is checked
  // at the bottom. In the second branch it is declared after the reference and therefore ends
  // first.
  void callOnce(Form form) {
    const int top = lua_gettop(L);
    if (form == Form::byName) {
      LuaCallResults results = callGlobal(L, "node_function", &processor);
    } else {
      LuaFunctionReference reference(L, "node_function");
      LuaCallResults results = callFunctionRef(L, reference, &processor);
    }
    EXPECT_EQ(lua_gettop(L), top) << "the call leaves the stack as it found it";
  }

  std::vector<std::string> reportTexts() const {
    std::vector<std::string> texts;
    for (const Report &report : reports) texts.push_back(std::to_string(report.status) + ":" + report.message);
    return texts;
  }
};

TEST_P(GlobalCallTest, CallsAndReports) {
  const GlobalCase &c = GetParam();
  // The script only defines the global, so it has to load and run without error even in the cases
  // whose later call fails. An empty script is valid too and leaves node_function nil.
  ASSERT_TRUE(leaveResults(c.script));
  lua_settop(L, 0);
  lua_pushinteger(L, 99);  // something of the caller's that must stay
  // Repeated calls show what a coroutine keeps between them. One that has returned records a
  // single Id() for two calls, and the second call is reported as an error.
  for (int i = 0; i < c.calls; ++i) callOnce(c.form);
  EXPECT_EQ(processor.calls, c.hostCalls);
  EXPECT_EQ(reportTexts(), c.reports);
  EXPECT_EQ(lua_tointeger(L, 1), 99);
}

// The first resume passes the processor as the function's argument, later ones as the result of
// yield, so p has to be assigned again in each round. The loop never ends, which lets a test
// resume it as often as it likes, with one Find and two results each time.
const char kLoopingCoroutine[] =
    "node_function = coroutine.create(function(p) while true do p:Find('name') p = coroutine.yield(1, 2) end end)";

// One row per case, as written: the formatter would give every field its own line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    ByName, GlobalCallTest,
    testing::Values(
        GlobalCase{"Function", "function node_function(p) p:Id() return 1, 2 end", Form::byName, 2,
                   {"Id()", "Id()"}, {}},
        GlobalCase{"Missing", "", Form::byName, 1, {}, {"0: is not function or thread"}},
        GlobalCase{"NotCallable", "node_function = 5", Form::byName, 1, {}, {"0: is not function or thread"}},
        GlobalCase{"LoopingCoroutine", kLoopingCoroutine, Form::byName, 3, {"Find(name)", "Find(name)", "Find(name)"},
                   {}},
        GlobalCase{"CoroutineThatReturns", "node_function = coroutine.create(function(p) p:Id() end)", Form::byName,
                   2, {"Id()"}, {"2:attempt to call a userdata value"}},
        GlobalCase{"CoroutineError", "node_function = coroutine.create(function(p) error('stop', 0) end)",
                   Form::byName, 2, {}, {"2:stop", "2:cannot resume non-suspended coroutine"}},
        GlobalCase{"StringError", "function node_function() error('boom', 0) end", Form::byName, 1, {}, {"2:boom"}},
        GlobalCase{"TableError", "function node_function() error({}) end", Form::byName, 1, {},
                   {"2:unknown error"}},
        GlobalCase{"NumberError", "function node_function() error(5, 0) end", Form::byName, 1, {},
                   {"2:unknown error"}},
        GlobalCase{"UncaughtMethodError", "function node_function(p) p:ZOrder(500) end", Form::byName, 1,
                   {"ZOrder(500)"}, {"2:z_order is limited to 1 byte signed integer."}},
        GlobalCase{"ErrorInErrorValue", "function node_function() error(setmetatable({}, {__tostring = error})) end",
                   Form::byName, 1, {}, {"2:unknown error"}}));
// clang-format on

// One row per case, as written: the formatter would give every field its own line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    ByReference, GlobalCallTest,
    testing::Values(
        GlobalCase{"Function", "function node_function(p) p:Id() end", Form::byReference, 2, {"Id()", "Id()"}, {}},
        GlobalCase{"Missing", "", Form::byReference, 1, {}, {"2:attempt to call a nil value"}},
        GlobalCase{"Coroutine", kLoopingCoroutine, Form::byReference, 1, {},
                   {"0:not function", "2:attempt to call a nil value"}},
        GlobalCase{"CallableTable", "node_function = setmetatable({}, {__call = function() end})", Form::byReference,
                   1, {}, {"0:not function", "2:attempt to call a nil value"}},
        GlobalCase{"Error", "function node_function(p) error({}) end", Form::byReference, 1, {},
                   {"2:unknown error"}}));
// clang-format on

TEST_F(ScriptFixture, CoroutineReceivesEachCallsProcessor) {
  StandInProcessor other;
  ASSERT_TRUE(leaveResults(kLoopingCoroutine));
  lua_getfield(L, LUA_GLOBALSINDEX, "node_function");
  // lua_tothread gives a bare pointer that does not keep the coroutine alive. The global and the
  // value left on L's stack do that.
  lua_State *thread = lua_tothread(L, -1);
  // The first host comes back in the third round, so it ends with two Find calls and the other
  // host with one. A processor remembered from an earlier resume would shift these counts.
  for (StandInProcessor *host : {&processor, &other, &processor}) {
    LuaCallResults results = resumeWithProcessor(L, thread, host);
    EXPECT_EQ(results.status(), LUA_YIELD);
    EXPECT_EQ(results.state(), thread);
    // The index is one on the coroutine's own stack, not on L. It stays 1 in the later rounds only
    // because the previous view has removed its two yielded values.
    EXPECT_EQ(results.first(), 1);
    EXPECT_EQ(results.count(), 2);
  }
  EXPECT_EQ(lua_gettop(thread), 0) << "ending the view empties the coroutine's stack";
  EXPECT_EQ(processor.calls, (std::vector<std::string>{"Find(name)", "Find(name)"}));
  EXPECT_EQ(other.calls, std::vector<std::string>{"Find(name)"});
}

TEST_F(ScriptFixture, EveryCallGetsItsOwnUserdata) {
  // The script stores each p in a global table, which keeps both userdata from being collected
  // after their calls have ended.
  ASSERT_TRUE(leaveResults("seen = {} function node_function(p) seen[#seen + 1] = p end"));
  callGlobal(L, "node_function", &processor);
  callGlobal(L, "node_function", &processor);
  const LuaOutcome outcome = run("return seen[1] ~= seen[2], seen[1]:Id(), seen[2]:Id()");
  EXPECT_EQ(outcome.values, (std::vector<std::string>{"true", "42", "42"}));
}

TEST_F(ScriptFixture, ResultsStayWhileTheViewLives) {
  ASSERT_TRUE(leaveResults("function node_function(p) return 'a', 'b', 'c' end"));
  lua_settop(L, 0);
  {
    LuaCallResults results = callGlobal(L, "node_function", &processor);
    EXPECT_EQ(results.status(), 0);
    EXPECT_EQ(results.first(), 1);
    ASSERT_EQ(results.count(), 3);
    // The stack was empty before the call, so the three results are at 1 to 3 and the last one is
    // first() + count() - 1 = 3.
    EXPECT_STREQ(lua_tostring(L, 3), "c");
  }
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptFixture, NullProcessorIsNil) {
  ASSERT_TRUE(leaveResults("function node_function(p) got = type(p) end"));
  // The type has to be spelled out because nullptr gives the template nothing to deduce it from.
  callGlobal<StandInProcessor>(L, "node_function", nullptr);
  EXPECT_EQ(run("return got").values, std::vector<std::string>{"nil"});
}

TEST(ErrorHandlerTest, DefaultHandlerWritesToStandardError) {
  // A state of its own, since the fixture's constructor would install the recording handler in
  // place of the default one.
  LuaStateHolder state;
  StandInProcessor processor;
  testing::internal::CaptureStderr();
  callGlobal(state.get(), "node_function", &processor);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " is not function or thread\n");
}

// A global table whose "__index" raises: reading the missing global fails
// outside any protected call, so the panic function reports it and Lua ends
// the process.
void callWithFailingGlobals(bool installHandler) {
  LuaStateHolder state;
  lua_State *L = state.get();
  if (installHandler) {
    setLuaErrorHandler(L, {[](void *, int status, std::string_view message) {
                             std::fprintf(stderr, "handler %d: %.*s\n", status, static_cast<int>(message.size()),
                                          message.data());
                           },
                           nullptr});
  }
  // Level 0 keeps Lua from putting the source position before the message, so the tests can match
  // the whole text.
  luaL_dostring(L, "setmetatable(_G, {__index = function(_, name) error('no global named ' .. name, 0) end})");
  StandInProcessor processor;
  callGlobal(L, "node_function", &processor);
  // A child that got this far would exit with 0 and fail the check for EXIT_FAILURE.
  std::exit(0);  // not reached
}

TEST(PanicTest, ReportsThroughTheHandler) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
  // matches the pattern against the child's standard error.
  EXPECT_EXIT(callWithFailingGlobals(true), testing::ExitedWithCode(EXIT_FAILURE),
              "^handler 2: no global named node_function\n$");
}

TEST(PanicTest, WithoutHandlerPrintsPanic) {
  EXPECT_EXIT(callWithFailingGlobals(false), testing::ExitedWithCode(EXIT_FAILURE),
              "^PANIC: unprotected error in call to Lua API \\(no global named node_function\\)\n$");
}

}  // namespace
