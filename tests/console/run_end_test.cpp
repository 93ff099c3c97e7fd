// rivlane-sim ended by a signal, as a user ends it: on a terminal in the middle of an import, and
// with its transcript piped into a program that stops reading (rivlane-sim ... | head -c 2000).
// Every signal that ends the process ends the run cleanly: the terminal put back, what ended it
// said, the incomplete image named, exit code 128 + the signal's number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "fake_platform.h"
#include "sim_run.h"
#include "terminal_session.h"

namespace {

TEST(RunEnd, ASignalOnTheTerminalPutsItBackAndNamesTheImage) {
  struct Case {
    int signal;
    const char* name;
  } cases[] = {{SIGUSR1, "SIGUSR1"}, {SIGQUIT, "SIGQUIT (Ctrl-\\)"}, {SIGTERM, "SIGTERM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TerminalSession tty("rivlane-sim", {});
    ASSERT_TRUE(tty.started());
    ASSERT_TRUE(tty.shows("Select function:")) << tty.output();
    tty.type("F");
    ASSERT_TRUE(tty.shows("File name:")) << tty.output();
    // The ESC after the name is seen by the import's first look at the keyboard: the question
    // then waits with the image open.
    tty.type("GAME\r\x1b");
    ASSERT_TRUE(tty.shows("Terminate disk transfer ? [Y/N]")) << tty.output();
    tty.signal(c.signal);
    const int status = tty.exitStatus();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    const std::string& out = tty.output();
    const size_t left = out.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << "the full screen was left";
    EXPECT_TRUE(tty.modesAsFound()) << "the terminal is not left raw";
    const std::string said = std::string("rivlane-sim: ended by ") + c.name +
                             ".\r\nrivlane-sim: the image file GAME.D64 is incomplete.\r\n";
    EXPECT_NE(out.find(said, left), std::string::npos) << out.substr(left);
  }
}

// The transcript's reader goes away while the import is writing the image: the next write of the
// transcript brings SIGPIPE, which ends the run as any other signal.
TEST(RunEnd, AClosedTranscriptEndsTheRunWithSigpipeAndNamesTheImage) {
  TempDir dir;
  // The keys go into a pipe whose reader could die first: that must not end the test.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  int keys[2], transcript[2], err[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(pipe(transcript), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string exe = binaryPath("rivlane-sim");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(keys[0], STDIN_FILENO);
    dup2(transcript[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {keys[0], keys[1], transcript[0], transcript[1], err[0], err[1]}) close(fd);
    signal(SIGPIPE, SIG_DFL);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keys[0]);
  close(transcript[1]);
  close(err[1]);
  // Reads the transcript until `text` has come.
  std::string seen;
  auto readUntil = [&](const std::string& text) {
    char chunk[512];
    ssize_t n;
    while (seen.find(text) == std::string::npos &&
           (n = read(transcript[0], chunk, sizeof chunk)) > 0)
      seen.append(chunk, static_cast<size_t>(n));
    return seen.find(text) != std::string::npos;
  };
  auto type = [&](const std::string& text) {
    ASSERT_EQ(write(keys[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  EXPECT_TRUE(readUntil("Select function: ")) << seen;
  type("F");
  EXPECT_TRUE(readUntil("File name: ")) << seen;
  close(transcript[0]);  // nobody reads the rest
  type("GAME\n");
  std::string said;
  char chunk[512];
  for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
    said.append(chunk, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(keys[1]);
  close(err[0]);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
  EXPECT_EQ(said,
            "rivlane-sim: ended by SIGPIPE (the output was closed).\n"
            "rivlane-sim: the image file GAME.D64 is incomplete.\n");
}

}  // namespace
