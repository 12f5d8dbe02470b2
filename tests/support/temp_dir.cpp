/*
 * Gives a test its own uniquely named directory, with byte-exact file writing and reading, and
 * deletes the whole tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/gravelkin-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // Passing an error code keeps a failed removal from throwing out of the destructor, which would
  // terminate the program.
  boost::system::error_code ignored;
  boost::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string &name, const std::string &text) const {
  const std::string target = file(name);
  // Lets a name like "a/b.lua" work, since ofstream creates no directories.
  boost::filesystem::create_directories(boost::filesystem::path(target).parent_path());
  std::ofstream out(target, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + target);
  return target;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An unopened or empty file inserts nothing, so str() stays empty.
  text << in.rdbuf();
  return text.str();
}
