// Reading a whole PBF extract (the three passes, the sorts, the script's
// calls) against a full decode by osmium-tool (`osmium fileinfo -e`) on the
// same file, at 1 and 8 threads; OSMIUM_POOL_THREADS sets osmium's count.
//
//   pbf_read_bench [file.osm.pbf] [runs]
//   pbf_read_bench --once THREADS [file.osm.pbf]   one read with the script, for
//                                                 timing the whole process
//   pbf_read_bench --silent-once THREADS [file]    the same without a script
//
// The script defines node_keys and empty node_function and way_function, so
// it sees every way, every multipolygon and every node with a listed key but
// emits nothing. A second figure uses a processor that does nothing at all:
// the decoder and the store alone. Each figure is the best of the runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/attribute_store.h"
#include "core/config.h"
#include "readers/pbf_reader.h"
#include "script/processor_factory.h"
#include "store/element_store.h"
#include "store/shape_object_store.h"
#include "store/tile_buckets.h"
#include "tests/support/layer_spec.h"

extern char **environ;

namespace {

constexpr const char *kDefaultInput = "../shared/data/osm/union_28_extracts.osm.pbf";  // from the project root
constexpr unsigned kBaseZoom = 14;

const char *const kScript =
    "node_keys = { 'amenity', 'shop', 'place', 'tourism', 'natural', 'highway' }\n"
    "function node_function(node) end\n"
    "function way_function(way) end\n";

class SilentProcessor {
 public:
  void processNode(uint64_t, LatpLon, const OsmTagList &) {}
  void processWay(uint64_t, ElementIdSpan, const OsmTagList &) {}
  void processRelation(uint64_t, ElementIdSpan, ElementIdSpan, const OsmTagList &) {}
  void processRelation(uint64_t, uint64_t, ElementIdSpan, ElementIdSpan, const OsmTagList &) {}
};

struct SilentProcessorFactory {
  std::unique_ptr<SilentProcessor> makeProcessor() const { return std::make_unique<SilentProcessor>(); }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One read, with everything it prints (progress lines, reports, the script
// host's notes on relations it cannot assemble) sent to /dev/null.
template <typename Factory>
double timeOneRead(const std::string &path, unsigned threads, ElementStore &store, const Factory &factory,
                   const NodeKeySet &keys) {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1), savedErr = dup(2);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  dup2(devNull, 2);
  const auto start = std::chrono::steady_clock::now();
  PbfExtractReader(store).readPbfInPhases(keys, threads, openInputFileStream(path), factory);
  const double seconds = secondsSince(start);
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  close(devNull);
  return seconds;
}

double bestLuaRead(const std::string &path, unsigned threads, int runs, const std::string &scriptPath) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    ElementStore store;
    Config config;
    config.basezoom = kBaseZoom;
    LayerTable layers;
    layers.addLayer(testLayer("roads"));
    TileBuckets buckets(kBaseZoom);
    ShapeObjectStore shapes(store, kBaseZoom);
    AttributeStore attributes(threads);
    const ProcessorFactory factory(store, config, layers, scriptPath, shapes, buckets, attributes);
    const NodeKeySet keys{"amenity", "shop", "place", "tourism", "natural", "highway"};
    best = std::min(best, timeOneRead(path, threads, store, factory, keys));
  }
  return best;
}

double bestSilentRead(const std::string &path, unsigned threads, int runs) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    ElementStore store;
    const NodeKeySet keys{"amenity", "shop", "place", "tourism", "natural", "highway"};
    best = std::min(best, timeOneRead(path, threads, store, SilentProcessorFactory(), keys));
  }
  return best;
}

struct ChildRun {
  double seconds = 0;
  long peakKilobytes = 0;
};

// osmium fileinfo -e, its output discarded; wall time and the child's peak.
ChildRun runOsmium(const std::string &path, unsigned threads) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("OSMIUM_POOL_THREADS=", 0) != 0) env.emplace_back(*e);
  env.push_back("OSMIUM_POOL_THREADS=" + std::to_string(threads));
  std::vector<char *> envp;
  for (std::string &s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = "osmium", fileinfo = "fileinfo", extended = "-e", input = path;
  char *argv[] = {program.data(), fileinfo.data(), extended.data(), input.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  ChildRun result;
  if (posix_spawnp(&child, "osmium", &actions, nullptr, argv, envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    result.seconds = -1;
    return result;
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  result.seconds = secondsSince(start);
  result.peakKilobytes = usage.ru_maxrss;
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

ChildRun bestOsmium(const std::string &path, unsigned threads, int runs) {
  ChildRun best;
  best.seconds = 1e9;
  for (int run = 0; run < runs; ++run) {
    const ChildRun one = runOsmium(path, threads);
    if (one.seconds < 0) return one;
    if (one.seconds < best.seconds) best = one;
  }
  return best;
}

long peakKilobytesOfThisProcess() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  const bool silentOnce = argc > 2 && std::string(argv[1]) == "--silent-once";
  const bool once = silentOnce || (argc > 2 && std::string(argv[1]) == "--once");
  const int argumentBase = once ? 3 : 1;
  const std::string path = argc > argumentBase ? argv[argumentBase] : kDefaultInput;
  const int runs = !once && argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!std::ifstream(path)) {
    std::cerr << "pbf_read_bench: no input " << path << "\n";
    return 0;
  }
  const std::string scriptPath = "/tmp/pbf_read_bench_" + std::to_string(getpid()) + ".lua";
  std::ofstream(scriptPath) << kScript;
  if (once) {
    const auto threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
    const double seconds = silentOnce ? bestSilentRead(path, threads, 1) : bestLuaRead(path, threads, 1, scriptPath);
    std::printf("%.3f s\n", seconds);
    std::remove(scriptPath.c_str());
    return 0;
  }

  std::printf("input %s, best of %d runs\n", path.c_str(), runs);
  std::printf("%-8s %12s %12s %12s %10s %10s\n", "threads", "ours (s)", "silent (s)", "osmium (s)", "ours/osm",
              "silent/osm");
  // osmium first: a child keeps its parent's peak memory across exec, so it
  // is started while this process is still small.
  const unsigned threadCounts[2] = {1, 8};
  ChildRun osmium[2];
  for (int i = 0; i < 2; ++i) osmium[i] = bestOsmium(path, threadCounts[i], runs);
  double ours[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const unsigned threads = threadCounts[i];
    ours[i] = bestLuaRead(path, threads, runs, scriptPath);
    const double silent = bestSilentRead(path, threads, runs);
    if (osmium[i].seconds < 0)
      std::printf("%-8u %12.3f %12.3f %12s\n", threads, ours[i], silent, "(no osmium)");
    else
      std::printf("%-8u %12.3f %12.3f %12.3f %10.2f %10.2f\n", threads, ours[i], silent, osmium[i].seconds,
                  ours[i] / osmium[i].seconds, silent / osmium[i].seconds);
  }
  const long osmiumPeak = std::max(osmium[0].peakKilobytes, osmium[1].peakKilobytes);
  std::printf("speed-up from 1 to 8 threads: %.2f\n", ours[0] / ours[1]);
  std::printf("peak memory: ours %.0f MB, osmium %.0f MB\n", peakKilobytesOfThisProcess() / 1024.0,
              osmiumPeak / 1024.0);
  std::remove(scriptPath.c_str());
  return 0;
}
