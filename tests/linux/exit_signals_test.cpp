// The way out on a signal that ends the process: the lines released (and the drive reset when its
// fast loader may be running), real-time scheduling given back, the incomplete image named, the
// port's mode put back, exit code 128 + the signal; in a child process with the port and the
// scheduler faked, and with the built rivlane against the simulated drive.
#include "linux/exit_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "fake_platform.h"
#include "link/link.h"
#include "linux/realtime.h"
#include "sim_run.h"

namespace {

using linuxhost::ExitSignals;

// What the child's fakes do goes to this pipe as words (write is async-signal-safe).
int gPipe = -1;
void say(const char* word) {
  if (gPipe >= 0 && ::write(gPipe, word, strlen(word)) < 0) {
  }
}
void fakeOut(uint16_t port, uint8_t value) {
  char text[32];
  snprintf(text, sizeof text, "out %x %02x ", port, value);
  say(text);
}
int getPolicy(int* policy, sched_param* param) {
  *policy = SCHED_OTHER;
  param->sched_priority = 0;
  return 0;
}
int setPolicy(int policy, const sched_param*) {
  say(policy == SCHED_FIFO ? "fifo " : "other ");
  return 0;
}
int getAffinity(cpu_set_t* set) {
  CPU_ZERO(set);
  return 0;
}
int setAffinity(const cpu_set_t*) {
  return 0;
}
int currentCpu() {
  return 0;
}
int lockMemory() {
  return 0;
}
int unlockMemory() {
  say("unlock ");
  return 0;
}
int limit(unsigned long, unsigned long) {
  return 0;
}
int blockBriefly() {
  return 0;
}
const linuxhost::RealtimeCalls kFakeScheduler{getPolicy,    setPolicy,  getAffinity,
                                              setAffinity,  currentCpu, lockMemory,
                                              unlockMemory, limit,      blockBriefly};

struct Child {
  int status = 0;
  std::string said;  // the fakes' words
  std::string err;   // the child's standard error
};

std::string drain(int fd) {
  std::string text;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

Child runChild(void (*body)()) {
  int words[2], err[2];
  EXPECT_EQ(pipe(words), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(words[0]);
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    gPipe = words[1];
    body();
    _exit(99);
  }
  close(words[1]);
  close(err[1]);
  Child child;
  child.said = drain(words[0]);
  child.err = drain(err[0]);
  waitpid(pid, &child.status, 0);
  close(words[0]);
  close(err[0]);
  return child;
}

// A run in the middle of a fast import: ATN and CLK pulled, the drive program started, a
// timed section entered, an ECP port put in PS/2 mode.
void midImport(int signal) {
  ExitSignals exits;
  linuxhost::Realtime realtime(kFakeScheduler);
  setLptPort(0x378);
  linuxhost::exitAddPort(0x378, fakeOut);
  linuxhost::exitRestoreEcrAtEnd(0x378, 0x77A, 0x74);
  linuxhost::exitImageOpened("GAME.D64");
  exits.install(&realtime);
  ControlShadow = 0x07;
  DriveProgramMayRun = true;
  realtime.enter();
  say("| ");
  raise(signal);
  say("not ended ");
}

TEST(ExitSignals, ASignalReleasesTheLinesResetsTheDriveAndNamesTheImage) {
  struct Case {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"},
               {SIGINT, "SIGINT (Ctrl-C)"},
               {SIGHUP, "SIGHUP"},
               {SIGQUIT, "SIGQUIT (Ctrl-\\)"},
               {SIGPIPE, "SIGPIPE (the output was closed)"},
               {SIGUSR1, "SIGUSR1"},
               {SIGALRM, "SIGALRM"},
               {SIGRTMIN + 2, "SIGRTMIN+2"}};
  static int current;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = c.signal;
    Child child = runChild([] { midImport(current); });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 128 + c.signal);
    // ATN first, then RESET pulled (all else released) for the drive program, all released;
    // scheduling back and memory unlocked; the ECR last.
    EXPECT_EQ(child.said, "fifo | out 37a 06 out 37a 00 out 37a 04 other unlock out 77a 74 ");
    EXPECT_EQ(child.err, std::string("rivlane: ended by ") + c.name +
                             ".\nrivlane: the image file GAME.D64 is incomplete.\n");
  }
}

// A fault of the program itself (here an abort) is cleaned up as well, and then keeps its own
// action: the process ends by the signal, for its core dump.
TEST(ExitSignals, AFaultsSignalCleansUpAndThenTakesItsOwnAction) {
  Child child = runChild([] {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    midImport(SIGABRT);
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
  EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
  EXPECT_EQ(child.said, "fifo | out 37a 06 out 37a 00 out 37a 04 other unlock out 77a 74 ");
  EXPECT_EQ(child.err,
            "rivlane: ended by SIGABRT.\nrivlane: the image file GAME.D64 is incomplete.\n");
}

// The real-time watchdog's SIGXCPU is not taken over: it gives scheduling back and goes on.
TEST(ExitSignals, TheWatchdogKeepsItsSignal) {
  Child child = runChild([] {
    ExitSignals exits;
    linuxhost::Realtime realtime(kFakeScheduler);
    realtime.installSignalHandlers();
    exits.install(&realtime);
    realtime.enter();
    raise(SIGXCPU);
    say(realtime.fifoHeld() ? "still fifo " : "given back ");
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
  EXPECT_EQ(WEXITSTATUS(child.status), 7);
  EXPECT_EQ(child.said, "fifo other given back ");
  EXPECT_EQ(child.err, "");
}

TEST(ExitSignals, NoResetWithoutTheDriveProgramAndNoImageLineWhenNoneIsOpen) {
  Child child = runChild([] {
    ExitSignals exits;
    setLptPort(0x278);
    linuxhost::exitAddPort(0x278, fakeOut);
    linuxhost::exitImageOpened("GAME.D64");
    linuxhost::exitImageClosed();
    exits.install(nullptr);
    ControlShadow = 0x0A;  // CLK and DATA pulled
    DriveProgramMayRun = false;
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 143);
  EXPECT_EQ(child.said, "out 27a 04 ");
  EXPECT_EQ(child.err, "rivlane: ended by SIGTERM.\n");
}

// nohup: a signal ignored when rivlane starts stays ignored.
TEST(ExitSignals, ASignalIgnoredAtStartStaysIgnored) {
  Child child = runChild([] {
    signal(SIGHUP, SIG_IGN);
    ExitSignals exits;
    signal(SIGHUP, SIG_DFL);  // a front end put its own in the meantime
    exits.install(nullptr);
    raise(SIGHUP);
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 7);
}

TEST(ExitSignals, RemovingPutsThePreviousHandlersBack) {
  Child child = runChild([] {
    ExitSignals exits;
    signal(SIGTERM, [](int) { _exit(5); });
    exits.install(nullptr);
    exits.remove();
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 5);
}

TEST(ExitSignals, TheImageLineIsMadeWhenTheFileIsCreated) {
  linuxhost::exitImageOpened("DISK.D64");
  EXPECT_STREQ(linuxhost::exitImageLine(), "rivlane: the image file DISK.D64 is incomplete.\n");
  std::string longName(400, 'A');
  linuxhost::exitImageOpened(longName.c_str());
  EXPECT_LT(strlen(linuxhost::exitImageLine()), 320u) << "cut to the fixed buffer";
  linuxhost::exitImageClosed();
  EXPECT_STREQ(linuxhost::exitImageLine(), "");
}

// The built rivlane, sent SIGTERM in the middle of an import from the simulated drive.
TEST(ExitSignals, RivlaneEndsAnImportOnSigtermWithCode143AndNamesTheFile) {
  TempDir dir;
  const std::string exe = binaryPath("rivlane");
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    int transcript = open("transcript", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(devnull, 0);
    dup2(transcript, 1);
    dup2(err[1], 2);
    close(err[0]);
    execl(exe.c_str(), exe.c_str(), "--simulated-drive", "--keys", "FGAME{CR}{CR}X",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  // Until the first sectors are in the file.
  struct stat st {};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until &&
         !(stat("GAME.D64", &st) == 0 && st.st_size >= 4 * 256)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(st.st_size, 4 * 256) << "the import did not get going";
  kill(pid, SIGTERM);
  std::string text = drain(err[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 143) << text;
  EXPECT_NE(text.find("rivlane: ended by SIGTERM.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("rivlane: the image file GAME.D64 is incomplete.\n"), std::string::npos)
      << text;
  // The transcript in the file is whole up to its last line.
  EXPECT_NE(readWholeFile("transcript").find("Select function: F\n"), std::string::npos);
}

}  // namespace
