// Runs several commands in interleaved rounds and prints, per command, the
// median, minimum and maximum wall time and the largest peak resident set.
// Used by bench/compare.sh to hold one build against another, and the
// programs against an empty C program, in one run on one machine: the
// machines here are noisy, so only ratios taken side by side mean anything.
//
//   kivex_bench_compare ROUNDS RUNS NAME [-C DIR] [-I FILE] [-S STATUS] -- ARGV... [';;' NAME ...]...
//
// -C runs the command in DIR (brasko writes into the current folder). -I
// gives the command FILE on standard input through a pipe, which a process
// of its own fills, so that the command's peak is its own. -S makes STATUS
// the exit status a sound run ends with (0 when not given), for a command
// that is measured refusing its input. Each round runs every command RUNS times in turn, the order rotating
// from round to round. Standard output and error of the commands go to /dev/null. A command that does not end
// with status 0 is counted and makes the exit status 1. The first command is the reference. Output: one
// tab-separated line per command:
//   NAME median_ms ratio min_ratio max_ratio peak_kib failures
// where ratio is its median over the reference's median, and min_ratio and
// max_ratio the least and greatest ratio of the two within one round.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string name;
  std::string folder;
  std::string input;  // fed through a pipe, when not empty
  int expectedStatus = 0;
  std::vector<char*> argv;
  std::vector<double> samples;       // every run, in milliseconds
  std::vector<double> roundMedians;  // one per round
  long peakKib = 0;
  int failures = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One run: fork, exec with output discarded, wait, and take the child's own
// peak resident set from wait4.
// A process that copies `path` into the write end of a pipe and ends; -1
// when it cannot be started.
pid_t startFeeder(const std::string& path, int ends[2]) {
  if (pipe(ends) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  const pid_t feeder = fork();
  if (feeder == 0) {
    close(ends[0]);
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) _exit(1);
    static char buffer[1 << 16];
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(ends[1], buffer + done, static_cast<std::size_t>(n - done));
        if (w <= 0) _exit(0);  // the command stopped reading
        done += w;
      }
    }
    _exit(0);
  }
  close(ends[1]);
  return feeder;
}

double runOnce(Command& command) {
  const auto start = std::chrono::steady_clock::now();
  int ends[2] = {-1, -1};
  const pid_t feeder = command.input.empty() ? -1 : startFeeder(command.input, ends);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    if (ends[0] >= 0) dup2(ends[0], STDIN_FILENO);
    if (!command.folder.empty() && chdir(command.folder.c_str()) != 0) _exit(126);
    execv(command.argv[0], command.argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    std::exit(2);
  }
  const auto end = std::chrono::steady_clock::now();
  if (feeder > 0) {
    close(ends[0]);
    int fed = 0;
    waitpid(feeder, &fed, 0);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != command.expectedStatus) ++command.failures;
  command.peakKib = std::max(command.peakKib, usage.ru_maxrss);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s ROUNDS RUNS NAME [-C DIR] [-I FILE] [-S STATUS] -- ARGV... [';;' NAME ...]...\n",
                 argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int runs = std::atoi(argv[2]);
  std::vector<Command> commands;
  for (int i = 3; i < argc;) {
    Command command;
    command.name = argv[i++];
    for (; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      if (option == "-C") {
        command.folder = argv[i + 1];
      } else if (option == "-I") {
        command.input = argv[i + 1];
      } else if (option == "-S") {
        command.expectedStatus = std::atoi(argv[i + 1]);
      } else {
        break;
      }
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0) {
      std::fprintf(stderr, "%s: expected -- after %s\n", argv[0], command.name.c_str());
      return 2;
    }
    ++i;
    while (i < argc && std::strcmp(argv[i], ";;") != 0) command.argv.push_back(argv[i++]);
    if (i < argc) ++i;
    if (command.argv.empty()) {
      std::fprintf(stderr, "%s: %s has no command\n", argv[0], command.name.c_str());
      return 2;
    }
    command.argv.push_back(nullptr);
    commands.push_back(std::move(command));
  }

  // One untimed run each, so that the first round does not pay for a cold cache.
  for (Command& command : commands) runOnce(command);
  for (Command& command : commands) command.failures = 0;

  const std::size_t count = commands.size();
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::vector<double>> thisRound(count);
    for (int run = 0; run < runs; ++run) {
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t which = (k + static_cast<std::size_t>(round)) % count;
        thisRound[which].push_back(runOnce(commands[which]));
      }
    }
    for (std::size_t k = 0; k < count; ++k) {
      commands[k].roundMedians.push_back(median(thisRound[k]));
      commands[k].samples.insert(commands[k].samples.end(), thisRound[k].begin(), thisRound[k].end());
    }
  }

  int status = 0;
  const Command& reference = commands.front();
  const double referenceMedian = median(reference.samples);
  for (const Command& command : commands) {
    double low = 0;
    double high = 0;
    for (std::size_t r = 0; r < command.roundMedians.size(); ++r) {
      const double ratio = command.roundMedians[r] / reference.roundMedians[r];
      low = r == 0 ? ratio : std::min(low, ratio);
      high = r == 0 ? ratio : std::max(high, ratio);
    }
    std::printf("%s\t%.4f\t%.3f\t%.3f\t%.3f\t%ld\t%d\n", command.name.c_str(), median(command.samples),
                median(command.samples) / referenceMedian, low, high, command.peakKib, command.failures);
    if (command.failures > 0) status = 1;
  }
  return status;
}
