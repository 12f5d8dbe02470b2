/*
 * Turns argv into RunOptions and breaks the bounding box text into checked numbers.
 * parseCommandLine builds the option table, lets Boost fill the fields bound to it and copies the
 * remaining ones by hand, with the thread count passing through its own validate overload. The box
 * stays plain text during parsing; start-up splits it and converts the pieces afterwards. Bad
 * input is reported on std::cerr and ends the run through RunExit.
 */
#include "app/command_line.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <cmath>
#include <iostream>

#include "core/run_failure.h"

namespace po = boost::program_options;

namespace {

// The thread count as its own type so that "-1" is refused: a plain unsigned
// value would be wrapped to 4294967295 by the conversion.
struct WorkerCountValue {
  unsigned value = 0;
};

// Found by argument-dependent lookup from Boost.Program_options.
void validate(boost::any &target, const std::vector<std::string> &values, WorkerCountValue *, int) {
  // Throws when target already holds a value, so a repeated --threads is an error instead of the
  // last one winning.
  po::validators::check_first_occurrence(target);
  const std::string &text = po::validators::get_single_string(values);
  const bool allDigits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  unsigned long parsed = 0;
  try {
    if (allDigits) parsed = std::stoul(text);
  } catch (const std::out_of_range &) {
    throw po::invalid_option_value(text);
  }
  // Where unsigned long has 64 bits, 4294967296 converts without an exception, and this bound
  // keeps the cast below from turning it into 0. With 32 bits the catch above refuses it.
  if (!allDigits || parsed > 0xFFFFFFFFul) throw po::invalid_option_value(text);
  target = WorkerCountValue{unsigned(parsed)};
}

const char *const kCaption =
    "gravelkin 2.0.0-2021-09-09\nConvert OpenStreetMap .pbf files into vector tiles\n\nAvailable options";

}  // namespace

// The description keeps pointers into options, so options must outlive it.
po::options_description describeOptions(RunOptions &options) {
  po::options_description description(kCaption, 80, 40);
  // clang-format off
  description.add_options()
    ("help", "show help message")
    ("input", po::value<std::vector<std::string>>(&options.inputPaths), "source .osm.pbf file")
    ("output", po::value<std::string>(&options.outputTarget), "target directory or .mbtiles/.sqlite file")
    ("bbox", po::value<std::string>(&options.bboxOption),
       "bounding box to use if input file does not have a bbox header set, example: minlon,minlat,maxlon,maxlat")
    ("merge", po::bool_switch(&options.mergeExisting)->default_value(false),
       "merge with existing .mbtiles (overwrites otherwise)")
    ("config", po::value<std::string>(&options.configPath)->default_value("config.json"), "config JSON file")
    ("process", po::value<std::string>(&options.scriptPath)->default_value("process.lua"), "tag-processing Lua file")
    ("store", po::value<std::string>(&options.storePath), "temporary storage for node/ways/relations data")
    ("compact", po::bool_switch(&options.compactMode)->default_value(false),
       "Reduce overall memory usage (compact mode).\nNOTE: This requires the input to be renumbered (osmium renumber)")
    ("verbose", po::bool_switch(&options.verboseOutput)->default_value(false), "verbose error output")
    ("threads", po::value<WorkerCountValue>()->default_value(WorkerCountValue{}, "0"),
       "number of threads (automatically detected if 0)");
  // clang-format on
  return description;
}

void parseCommandLine(int argc, const char *const argv[], RunOptions &options) {
  po::options_description description = describeOptions(options);
  po::positional_options_description positional;
  positional.add("input", -1);
  po::variables_map values;
  try {
    // store only checks and collects the values; notify then writes the bound fields, so a syntax
    // error leaves options untouched.
    po::store(po::command_line_parser(argc, argv).options(description).positional(positional).run(), values);
    po::notify(values);
  } catch (const po::unknown_option &e) {
    std::cerr << "Unknown option: " << e.get_option_name() << std::endl;
    throw RunExit(-1);
  } catch (const po::error &e) {
    std::cerr << "Invalid command line: " << e.what() << std::endl;
    throw RunExit(-1);
  }
  options.helpRequested = values.count("help") > 0;
  options.outputGiven = values.count("output") > 0;
  // The default guarantees a value here even without --threads; runStartup later replaces 0 with
  // the processor count.
  options.workerCount = values["threads"].as<WorkerCountValue>().value;
  // Reached only after a successful parse: --help beside an unknown option ends with -1 and no
  // help text.
  if (options.helpRequested) {
    std::cout << description << std::endl;
    throw RunExit(0);
  }
}

bool endsWith(const std::string &text, const std::string &suffix) {
  // The length test comes first because the subtraction would wrap for a longer suffix.
  // "a.mbtiles" against ".mbtiles" compares 8 characters from position 1.
  return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> splitBoundingBox(const std::string &text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  // Neighbouring commas are not merged: "1,,2,3" gives four pieces, and parseCoordinate refuses
  // the empty one.
  boost::algorithm::split(pieces, text, [](char c) { return c == ','; });
  if (pieces.size() != 4) {
    std::cerr << "Bounding box must contain 4 elements: minlon,minlat,maxlon,maxlat" << std::endl;
    throw RunExit(1);
  }
  return pieces;
}

double parseCoordinate(const std::string &text) {
  double value = 0;
  if (!boost::conversion::try_lexical_convert(text, value)) {
    std::cerr << "Failed to parse coordinate " << text << std::endl;
    throw RunExit(1);
  }
  // The conversion accepts "nan" and "inf", so they have to be refused separately.
  if (!std::isfinite(value)) {
    std::cerr << "Coordinate " << text << " is not a finite number" << std::endl;
    throw RunExit(1);
  }
  return value;
}
