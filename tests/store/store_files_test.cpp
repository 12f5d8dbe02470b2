// The store files of a run: made in the store directory with their names and
// sizes, and gone when the process ends, however it ends. Opening the store
// switches the whole process to store files, so every case runs the store in
// a forked child that the test watches from outside.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/element_store.h"
#include "store/mmap_allocator.h"
#include "store/store_directory.h"
#include "tests/support/temp_dir.h"

namespace fs = boost::filesystem;

// Under AddressSanitizer or ThreadSanitizer the runtime would take SIGBUS
// for its own report; these tests check the program's handler instead.
extern "C" const char *__asan_default_options() { return "handle_sigbus=0"; }
extern "C" const char *__tsan_default_options() { return "handle_sigbus=0"; }

namespace {

enum class Ending { Return, Exit1, Exit255, WorkerError, Sigint, Sigterm, FileCutShort };

struct ChildRun {
  pid_t pid = -1;
  int ready = -1;  // child -> parent: "store files are made"
  int go = -1;     // parent -> child: "end now"
  std::string stdoutFile;
  std::string storeDir;
};

// The child: opens the store, lets a worker thread allocate (which gives it
// a store file of its own), reports, waits for the word, then ends.
[[noreturn]] void runChild(const std::string &storeDir, Ending ending, int ready, int go) {
  try {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    auto *store = new ElementStore;
    store->openStoreFiles(storeDir);
    std::thread([store] {
      mmapDeallocate(mmapAllocate(16));
      std::vector<NodeRecord> nodes{{1, LatpLon{2, 3}}};
      store->appendNodes(nodes);
    }).join();
    store->orderNodesById(1);
    if (store->nodeAt(1).lon != 3) _exit(98);
    std::fflush(stdout);
    if (write(ready, "r", 1) != 1) _exit(97);
    char word;
    if (read(go, &word, 1) != 1) _exit(96);
    switch (ending) {
      case Ending::Return: delete store; std::exit(0);
      case Ending::Exit1: std::exit(1);
      case Ending::Exit255: std::exit(255);
      case Ending::WorkerError: std::thread([] { throw std::runtime_error("worker failed"); }).join(); break;
      case Ending::FileCutShort:
        // The parent has cut the main thread's file to nothing, as a full
        // disk leaves a page that cannot be written.
        std::memset(mmapAllocate(1 << 20), 1, 1 << 20);
        break;
      case Ending::Sigint:
      case Ending::Sigterm: break;
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "child: %s\n", e.what());
  }
  _exit(99);
}

ChildRun startChild(const std::string &storeDir, Ending ending, const std::string &stdoutFile) {
  int readyPipe[2], goPipe[2];
  if (pipe(readyPipe) != 0 || pipe(goPipe) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(stdoutFile.c_str(), "w", stdout);
    std::freopen((stdoutFile + ".err").c_str(), "w", stderr);
    close(readyPipe[0]);
    close(goPipe[1]);
    runChild(storeDir, ending, readyPipe[1], goPipe[0]);
  }
  close(readyPipe[1]);
  close(goPipe[0]);
  return ChildRun{pid, readyPipe[0], goPipe[1], stdoutFile, storeDir};
}

bool waitUntilReady(const ChildRun &child) {
  char word;
  return read(child.ready, &word, 1) == 1;
}

int finishChild(const ChildRun &child, Ending ending) {
  if (ending == Ending::FileCutShort) fs::resize_file(child.storeDir + "/mmap_0.dat", 0);
  if (ending == Ending::Sigint)
    kill(child.pid, SIGINT);
  else if (ending == Ending::Sigterm)
    kill(child.pid, SIGTERM);
  else if (write(child.go, "g", 1) != 1)
    ADD_FAILURE() << "child gone early";
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.ready);
  close(child.go);
  return status;
}

// Opens the store in a child whose error text goes to stderrFile; the
// child's status is 3 when opening failed, 0 when it worked.
int openStoreInChild(const std::string &storeDir, const std::string &stderrFile) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(stderrFile.c_str(), "w", stderr);
    try {
      ElementStore store;
      store.openStoreFiles(storeDir);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::exit(3);
    }
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

uint64_t fileSize(const std::string &path) { return fs::file_size(path); }

unsigned fileMode(const std::string &path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

}  // namespace

TEST(StoreFiles, ExistDuringTheRunAndAreGoneAfterItHoweverItEnds) {
  struct Case {
    const char *name;
    Ending ending;
    bool directoryExists;  // made before the run (so it must stay)
    bool exited;
    int code;  // exit status, or the signal that ended the child
  } cases[] = {
      {"return from main", Ending::Return, false, true, 0},
      {"exit status 1", Ending::Exit1, false, true, 1},
      {"exit status 255, existing directory", Ending::Exit255, true, true, 255},
      {"error on a worker thread", Ending::WorkerError, false, false, SIGABRT},
      {"SIGINT", Ending::Sigint, false, false, SIGINT},
      {"SIGTERM, existing directory", Ending::Sigterm, true, false, SIGTERM},
      // Reported and ended as any other failure of the run.
      {"store file write fails (disk full)", Ending::FileCutShort, false, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::string storeDir = temp.file("store");
    if (c.directoryExists) fs::create_directory(storeDir);
    ChildRun child = startChild(storeDir, c.ending, temp.file("stdout.txt"));
    ASSERT_TRUE(waitUntilReady(child));

    // During the run: the main thread's file and the worker's own.
    EXPECT_EQ(fileSize(storeDir + "/mmap_0.dat"), 1024000000u);
    EXPECT_EQ(fileSize(storeDir + "/mmap_1.dat"), 1024000032u);
    EXPECT_EQ(fileMode(storeDir + "/mmap_0.dat"), 0600u);
    EXPECT_FALSE(fs::exists(storeDir + "/mmap_2.dat"));

    const int status = finishChild(child, c.ending);
    if (c.exited) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.code);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.code);
    }
    EXPECT_FALSE(fs::exists(storeDir + "/mmap_0.dat"));
    EXPECT_FALSE(fs::exists(storeDir + "/mmap_1.dat"));
    EXPECT_EQ(fs::exists(storeDir), c.directoryExists);
    EXPECT_EQ(readFile(child.stdoutFile).substr(0, readFile(child.stdoutFile).find('\n')),
              "Filename: " + storeDir + "/mmap_0.dat, size: 1024000000");
    if (c.ending == Ending::FileCutShort) {
      EXPECT_EQ(readFile(child.stdoutFile + ".err"),
                "Bus error while using the store files: the store directory's disk may be full\n");
    }
  }
}

TEST(StoreFiles, ACreatedDirectoryThatCannotBeRemovedIsReportedAndTheRunEndsNormally) {
  TempDir temp;
  const std::string storeDir = temp.file("store");
  ChildRun child = startChild(storeDir, Ending::Exit1, temp.file("stdout.txt"));
  ASSERT_TRUE(waitUntilReady(child));
  temp.write("store/someone-elses-file", "x");
  const int status = finishChild(child, Ending::Exit1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(storeDir + "/mmap_0.dat"));
  EXPECT_TRUE(fs::exists(storeDir + "/someone-elses-file"));
  EXPECT_NE(readFile(child.stdoutFile).find("Directory not empty"), std::string::npos) << readFile(child.stdoutFile);
}

TEST(StoreFiles, AnExistingStoreFileOrPlantedLinkIsRefusedAndLeftAlone) {
  for (const bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "planted link" : "existing file");
    TempDir temp;
    const std::string storeDir = temp.file("store");
    const std::string victim = temp.write("victim.txt", "keep me");
    fs::create_directory(storeDir);
    if (asLink)
      fs::create_symlink(victim, storeDir + "/mmap_0.dat");
    else
      temp.write("store/mmap_0.dat", "keep me");
    const int status = openStoreInChild(storeDir, temp.file("stderr.txt"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(readFile(temp.file("stderr.txt")),
              "Store file " + storeDir + "/mmap_0.dat already exists; refusing to overwrite it\n");
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(fs::exists(fs::symlink_status(storeDir + "/mmap_0.dat")));
    EXPECT_EQ(readFile(storeDir + "/mmap_0.dat"), "keep me");
  }
}

TEST(StoreFiles, ADanglingPlantedLinkCreatesNothingAtItsTarget) {
  TempDir temp;
  const std::string storeDir = temp.file("store");
  fs::create_directory(storeDir);
  fs::create_symlink(temp.file("planted-target"), storeDir + "/mmap_0.dat");
  const int status = openStoreInChild(storeDir, temp.file("stderr.txt"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(fs::exists(temp.file("planted-target")));
}

TEST(StoreFiles, AMissingParentDirectoryIsAnErrorNamingThePath) {
  TempDir temp;
  const int status = openStoreInChild(temp.file("no/such/dir"), temp.file("stderr.txt"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_NE(readFile(temp.file("stderr.txt")).find(temp.file("no/such/dir")), std::string::npos);
}

// Threads that need a store file at the same moment make theirs side by
// side: each gets a file of its own, numbered in turn without a gap, and
// every one is gone when the process ends.
TEST(StoreFiles, ThreadsThatNeedAFileAtOnceEachGetTheirOwnNumberedInTurn) {
  TempDir temp;
  const std::string storeDir = temp.file("store");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(temp.file("stdout.txt").c_str(), "w", stdout);
    constexpr int kThreads = 8;
    constexpr std::size_t kBytes = 1 << 20;
    ElementStore store;
    store.openStoreFiles(storeDir);
    // Every thread allocates before any ends, so none takes over the file
    // of a thread that has ended.
    std::atomic<int> starting{kThreads}, allocating{kThreads};
    std::vector<char *> memory(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (--starting; starting.load() > 0;) std::this_thread::yield();
        memory[t] = static_cast<char *>(mmapAllocate(kBytes));
        std::memset(memory[t], t + 1, kBytes);
        for (--allocating; allocating.load() > 0;) std::this_thread::yield();
      });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
      if (memory[t][kBytes - 1] != t + 1) _exit(10);
    for (int number = 1; number <= kThreads; ++number) {
      const std::string name = storeFileName(storeDir, number);
      if (!fs::exists(name) || fileSize(name) != storeFileBytesFor(kBytes)) _exit(10 + number);
    }
    if (fs::exists(storeFileName(storeDir, kThreads + 1))) _exit(30);
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(temp.file("stdout.txt"));
  EXPECT_FALSE(fs::exists(storeDir));
}
