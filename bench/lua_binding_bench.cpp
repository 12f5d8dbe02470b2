// Cost of script method calls through the binding: calls per second for the
// calls a tag-processing script makes most, on a host class (whose
// methods do almost nothing here), with the native and Lua allocations made
// per call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/binding_bench_host.h"
#include "script/binding/lua_globals.h"
#include "script/binding/lua_state.h"

namespace {

std::size_t nativeAllocations = 0;
std::size_t luaAllocations = 0;

struct LuaAllocator {
  lua_Alloc original;
  void *data;
};

// Counts every allocation or growth that Lua asks its allocator for.
void *countingLuaAlloc(void *ud, void *ptr, std::size_t osize, std::size_t nsize) {
  auto *allocator = static_cast<LuaAllocator *>(ud);
  if (nsize > osize) ++luaAllocations;
  return allocator->original(allocator->data, ptr, osize, nsize);
}

constexpr int kCalls = 2000000;

// Seconds for the loop body run kCalls times in a Lua for loop.
double secondsFor(lua_State *L, const std::string &body) {
  const std::string code = "local p = proc for i = 1, " + std::to_string(kCalls) + " do " + body + " end";
  if (luaL_loadstring(L, code.c_str()) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  if (lua_pcall(L, 0, 0, 0) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Counting replacements of the global allocation functions. GCC takes the
// free() of our own operator delete for a mismatch with the built-in new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
  ++nativeAllocations;
  if (void *memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

int main() {
  LuaStateHolder state;
  lua_State *L = state.get();
  LuaAllocator allocator{};
  allocator.original = lua_getallocf(L, &allocator.data);
  lua_setallocf(L, countingLuaAlloc, &allocator);

  BindingBenchHost processor;
  processor.tags = {{"highway", "primary"}, {"name", "Rue de la République"}, {"oneway", "yes"}};
  BindingBenchHost::buildClassTable(L);
  pushClassTable<BindingBenchHost>(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "OSM");
  pushProcessor(L, &processor);
  lua_setfield(L, LUA_GLOBALSINDEX, "proc");

  const double loop = secondsFor(L, "");
  std::printf("%d calls per case; empty loop %.1f ns per pass, subtracted\n", kCalls, loop / kCalls * 1e9);
  std::printf("%-52s %14s %10s %12s %12s\n", "call", "calls/s", "ns/call", "native allocs", "Lua allocs");
  const char *cases[] = {
      "p:Id()",
      "p:Holds('highway')",
      "p:Find('highway')",
      "p:Find(5)",
      "p:IsClosed()",
      "p:Area()",
      "p:Layer('transportation', false)",
      "p:Attribute('class', 'primary')",
      "p:Attribute('name', 'Rue de la République de France')",
      "p:Attribute('class', 'primary', 12)",
      "p:AttributeNumeric('width', 3.5)",
      "p:AttributeBoolean('oneway', true)",
      "p:MinZoom(12)",
      "p:ZOrder(5)",
      "p:FindIntersecting('regions')",
      "p:Centroid()",
      "p.Find('highway')  -- mismatch, caught by pcall",
  };
  for (const char *call : cases) {
    std::string body = call;
    if (body.find("mismatch") != std::string::npos) body = "pcall(p.Find, 'highway')";
    lua_gc(L, LUA_GCCOLLECT, 0);
    nativeAllocations = 0;
    luaAllocations = 0;
    const double seconds = secondsFor(L, body) - loop;
    std::printf("%-52s %14.0f %10.1f %12.2f %12.2f\n", call, kCalls / seconds, seconds / kCalls * 1e9,
                double(nativeAllocations) / kCalls, double(luaAllocations) / kCalls);
  }

  // One script call per object: a way-like function of 10 method calls.
  luaL_dostring(L,
                "function way_function(p)"
                " if p:Holds('highway') then local h = p:Find('highway') p:Layer('transportation', false)"
                " p:Attribute('class', h) p:Attribute('name', p:Find('name')) p:AttributeBoolean('oneway', "
                "p:Find('oneway') == 'yes') p:MinZoom(12) p:ZOrder(3) p:AttributeNumeric('width', 3.5) end end");
  constexpr int kObjects = 500000;
  lua_gc(L, LUA_GCCOLLECT, 0);
  nativeAllocations = 0;
  luaAllocations = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kObjects; ++i) {
    LuaFunctionReference reference(L, "way_function");
    callFunctionRef(L, reference, &processor);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "\nway_function of 10 method calls, called by reference: %.0f objects/s (%.0f ns per object, "
      "%.2f native and %.2f Lua allocations per object)\n",
      kObjects / seconds, seconds / kObjects * 1e9, double(nativeAllocations) / kObjects,
      double(luaAllocations) / kObjects);
  return 0;
}
