/*
 * Runs the built programs as child processes and turns what they leave into values a test can
 * check. runSim puts the options for the drive under test in front and hands over to runProgram,
 * which sends the child's output to two temporary files, waits within a limit and reads them back.
 * The other functions parse a log file into events, and events into tone lengths.
 */
#include "sim_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_platform.h"
#include "test_drive.h"

#ifndef RIVLANE_BINARY_DIR
#define RIVLANE_BINARY_DIR "."
#endif

std::string binaryPath(const std::string& name) {
  return std::string(RIVLANE_BINARY_DIR) + "/" + name;
}

SimRun runSim(const std::vector<std::string>& args, double limitSeconds) {
  std::vector<std::string> all = testDriveArgs();  // before the fork: it may read the ROM
  all.insert(all.end(), args.begin(), args.end());
  return runProgram("rivlane-sim", all, limitSeconds);
}

namespace {

// Waits for the child, and ends it once the limit has passed.
int waitWithin(pid_t pid, double limitSeconds, bool* timedOut) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(limitSeconds));
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return status;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      *timedOut = true;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// Files take the output instead of pipes: the parent reads only after the child has ended, and a
// full pipe would block the child until the limit.
SimRun runProgram(const std::string& name, const std::vector<std::string>& args,
                  double limitSeconds) {
  SimRun run;
  char outName[] = "/tmp/rivlane-out-XXXXXX";
  char errName[] = "/tmp/rivlane-err-XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  std::string exe = binaryPath(name);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers copied from
    // the test process.
    _exit(127);
  }
  const int status = waitWithin(pid, limitSeconds, &run.timedOut);
  // A signal becomes 128 plus its number, so a child ended by SIGKILL at the limit gives 128 + 9 =
  // 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(outFd);
  close(errFd);
  run.out = readWholeFile(outName);
  run.err = readWholeFile(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

std::vector<LogEvent> readLog(const std::string& path) {
  std::vector<LogEvent> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    LogEvent e;
    s >> e.at;
    std::getline(s >> std::ws, e.what);
    events.push_back(e);
  }
  return events;
}

std::vector<std::pair<unsigned, double>> toneSteps(const std::vector<LogEvent>& log) {
  std::vector<std::pair<unsigned, double>> steps;
  double since = -1;
  unsigned hz = 0;
  for (const LogEvent& e : log) {
    if (e.what.rfind("tone ", 0) != 0) continue;
    if (since >= 0) steps.push_back({hz, std::round((e.at - since) * 1e4) / 10.0});
    since = e.at;
    hz = e.what == "tone off" ? 0 : static_cast<unsigned>(std::atoi(e.what.c_str() + 5));
    // Silence opens no step, so tone 200 at 1.0 s, tone 400 at 1.25 s and tone off at 1.5 s give
    // (200, 250) and (400, 250). A tone still on at the end of the log gives none.
    if (hz == 0) since = -1;
  }
  return steps;
}
