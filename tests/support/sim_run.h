// Runs rivlane-sim as a separate process, as a user would, and collects what it left behind.
#pragma once

#include <string>
#include <vector>

struct SimRun {
  int exitCode = -1;
  std::string out;  // the transcript
  std::string err;
  bool timedOut = false;  // ended by the runner after its time limit (exitCode 128 + SIGKILL)
};

// Wall-clock seconds a run may take before the runner ends it: a program that hangs fails its
// test instead of holding the suite.
constexpr double kRunLimitSeconds = 300;

// Path of the built rivlane-sim (and of the other tools next to it).
std::string binaryPath(const std::string& name);

// Runs rivlane-sim with these arguments in the current directory (and the options that select
// the drive under test).
SimRun runSim(const std::vector<std::string>& args, double limitSeconds = kRunLimitSeconds);
// Runs another of the built programs (rivlane, d64build, ...) the same way.
SimRun runProgram(const std::string& name, const std::vector<std::string>& args,
                  double limitSeconds = kRunLimitSeconds);

// Events of a --log file: "tone 200", "tone off", "fault ...", "exit 0 control 04", each with
// its virtual time in seconds.
struct LogEvent {
  double at;
  std::string what;
};
std::vector<LogEvent> readLog(const std::string& path);

// The tones of a log as (frequency, milliseconds) steps; frequency 0 for silence between tones.
std::vector<std::pair<unsigned, double>> toneSteps(const std::vector<LogEvent>& log);
