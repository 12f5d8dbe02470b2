/*
 * Runs a program as a child process for tests and returns its status and captured output. The
 * child writes to two files in a temporary directory, which the parent reads once the child has
 * ended or been killed at the timeout.
 */
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

int waitWithTimeout(pid_t child, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (true) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught, so the blocking wait that follows ends and reaps the child.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child killed at the timeout gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult runProgram(const std::string &program, const std::vector<std::string> &arguments, const std::string &workDir,
                     int timeoutSeconds) {
  TempDir capture;
  const std::string outPath = capture.file("stdout"), errPath = capture.file("stderr");
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  // The pointers refer into argvStrings, which must not change from here on.
  for (std::string &a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before chdir, so their paths don't depend on workDir. _exit skips the
    // exit handlers and stdio buffers copied from the parent. Status 127 also reports a failed
    // execvp.
    if (out < 0 || err < 0 || chdir(workDir.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  RunResult result;
  result.status = waitWithTimeout(child, timeoutSeconds);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

RunResult runGravelkin(const std::vector<std::string> &arguments, const std::string &workDir, int timeoutSeconds) {
  return runProgram(GRAVELKIN_BINARY, arguments, workDir, timeoutSeconds);
}

std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "", "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string sharedDataDir() {
  boost::system::error_code error;
  const std::string dir = GRAVELKIN_SHARED_DATA;
  // An absent directory gives an empty string; otherwise the path is absolute and still holds
  // after a child changes directory.
  return boost::filesystem::is_directory(dir, error) ? boost::filesystem::canonical(dir).string() : std::string();
}
