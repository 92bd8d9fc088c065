#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kivex::test {

std::filesystem::path programDir() { return KIVEX_PROGRAM_DIR; }

std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivex-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so the pattern holds the real folder name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are dropped throughout, since a destructor must not throw.
  std::error_code ignored;
  // Tests make folders read-only to force write failures; open them again first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// The child with its standard streams and folder, or -1 where it cannot start.
pid_t spawnChild(const std::vector<char*>& argv, char* const* envp, const std::filesystem::path& workDir,
                 int in, int out, int err, const std::vector<int>& closed) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) throw std::runtime_error("cannot prepare a spawn");
  bool ready = posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str()) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, in, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, out, 1) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, err, 2) == 0;
  for (const int fd : closed) ready = ready && posix_spawn_file_actions_addclose(&actions, fd) == 0;
  pid_t pid = -1;
  const int started = ready ? posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) : -1;
  posix_spawn_file_actions_destroy(&actions);
  if (!ready) throw std::runtime_error("cannot prepare a spawn");
  return started == 0 ? pid : -1;
}

// This process's environment, with the sanitizers' leak check turned off
// when `leakCheck` is false.
std::vector<std::string> childEnvironment(bool leakCheck) {
  std::vector<std::string> entries;
  bool given = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
    if (!leakCheck && entries.back().starts_with("ASAN_OPTIONS=")) {
      entries.back() += ":detect_leaks=0";
      given = true;
    }
  }
  if (!leakCheck && !given) entries.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  return entries;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir, const RunOptions& options) {
  const std::filesystem::path exe =
      (options.programDir.empty() ? programDir() : options.programDir) / program;
  TempDir capture;
  const bool captureOut = options.standardOutput.empty();
  const std::string outPath =
      captureOut ? (capture.path() / "stdout").string() : options.standardOutput.string();
  const std::string errPath = (capture.path() / "stderr").string();

  std::vector<std::string> argvStore;
  argvStore.push_back(exe.string());
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = childEnvironment(options.leakCheck);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Opened before the fork, so that a child killed before it gets going
  // still leaves its (empty) capture files behind to be read.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(outPath.c_str(), O_WRONLY | O_CLOEXEC | (captureOut ? O_CREAT | O_TRUNC : 0), 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_TRUNC, 0600);
  const auto closeAll = [&] {
    for (const int fd : {in, out, err})
      if (fd >= 0) close(fd);
  };
  if (in < 0 || out < 0 || err < 0) {
    closeAll();
    throw std::runtime_error("cannot open the standard streams for " + program);
  }
  pid_t pid = -1;
  if (options.limits.empty()) {
    // Spawned rather than forked: a fork copies the page tables of this
    // sanitized, threaded process for every run, which costs more than many
    // a run itself, and the spawn is safe from any thread.
    pid = spawnChild(argv, envp.data(), workDir, in, out, err, options.closed);
    if (pid < 0) {
      // As the forked child ends when it cannot change folder or start the program.
      closeAll();
      ProgramRun run;
      run.status = 127;
      if (captureOut) run.out = readFileBytes(outPath);
      run.err = readFileBytes(errPath);
      return run;
    }
  } else {
    pid = fork();
  }
  if (pid < 0) {
    closeAll();
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const int fd : options.closed) close(fd);
    for (const auto& [resource, value] : options.limits) {
      rlimit limit{};
      getrlimit(resource, &limit);
      limit.rlim_cur = value;
      if (setrlimit(resource, &limit) != 0) _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (options.killSignal != 0) {
    // A child that has ended already is a zombie until waited for, so the
    // signal cannot reach another process.
    usleep(static_cast<useconds_t>(options.killAfter.count()));
    kill(pid, options.killSignal);
  }
  closeAll();
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid failed");
  ProgramRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (captureOut) run.out = readFileBytes(outPath);
  run.err = readFileBytes(errPath);
  return run;
}

}  // namespace kivex::test

namespace kivex::test {

void forEachConcurrently(std::size_t count, const std::function<void(std::size_t)>& body) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int allowed = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  const std::size_t threads =
      std::min({std::size_t{4}, static_cast<std::size_t>(std::max(allowed, 1)), count});
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      // Off the main thread an exception would end the whole process.
      try {
        body(i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "exception: " << e.what();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace kivex::test
