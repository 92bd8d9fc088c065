#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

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
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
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
  const pid_t pid = fork();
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
    execv(argv[0], argv.data());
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
