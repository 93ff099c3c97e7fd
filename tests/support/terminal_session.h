// A built program run as a user at a terminal runs it: its standard input, output and error are
// one pseudo-terminal that the test reads and types into.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

class TerminalSession {
 public:
  // Starts `program` (a name for binaryPath) with `args` in the current directory on an 80 x 25
  // terminal; started() tells whether that worked.
  TerminalSession(const std::string& program, const std::vector<std::string>& args);
  ~TerminalSession();  // a program still running is killed
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether the output shows `text`, waiting for it at most `seconds`.
  bool shows(const std::string& text, double seconds = 30);
  void type(const std::string& bytes);
  void signal(int number);
  // Waits for the program to end (at most `seconds`, then kills it) and returns its wait status.
  int exitStatus(double seconds = 30);
  const std::string& output() const { return output_; }
  // Whether the terminal's modes are those it had before the program started (not left raw).
  bool modesAsFound() const;

 private:
  void drain(int waitMs);
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios found_{};
  std::string output_;
};
