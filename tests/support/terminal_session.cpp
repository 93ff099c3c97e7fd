/*
 * Drives a program through a pseudo-terminal, as if someone sat at its screen and keyboard. The
 * constructor starts the child on the slave side, and the test types and reads on the master side.
 * Output is collected only while shows or exitStatus runs, as these call drain, so the program's
 * text does not arrive by itself.
 */
#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "sim_run.h"

TerminalSession::TerminalSession(const std::string& program, const std::vector<std::string>& args) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  const std::string name = ptsname(master_);
  winsize size{25, 80, 0, 0};
  ioctl(master_, TIOCSWINSZ, &size);
  slave_ = open(name.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal's modes readable
  // Taken before the fork, so the child cannot have changed the modes yet; modesAsFound compares
  // with these.
  tcgetattr(slave_, &found_);
  const std::string exe = binaryPath(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // A session leader without a terminal can get one by opening it, so this comes before the
    // open, which leaves out O_NOCTTY.
    setsid();
    int tty = open(name.c_str(), O_RDWR);  // becomes the controlling terminal
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(tty, fd);
    close(tty);
    close(master_);
    close(slave_);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
}

TerminalSession::~TerminalSession() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_})
    if (fd >= 0) close(fd);
}

void TerminalSession::drain(int waitMs) {
  pollfd watch{master_, POLLIN, 0};
  if (poll(&watch, 1, waitMs) <= 0 || !(watch.revents & POLLIN)) return;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) return;
    output_.append(chunk, static_cast<size_t>(n));
    // Asked without waiting, because read would block once the output runs dry.
    if (poll(&watch, 1, 0) <= 0 || !(watch.revents & POLLIN)) return;
  }
}

bool TerminalSession::shows(const std::string& text, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The search covers all output since the start, so text shown earlier matches at once.
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    drain(10);
  }
  return true;
}

void TerminalSession::type(const std::string& bytes) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
}

void TerminalSession::signal(int number) {
  if (pid_ > 0 && !reaped_) kill(pid_, number);
}

int TerminalSession::exitStatus(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (!reaped_) {
    // Keeps the terminal's buffer from filling, which would block a child that still writes and
    // keep it from exiting.
    drain(5);
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
    } else if (done < 0) {
      return -1;
    } else if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
    }
  }
  // Fetches what the child wrote between the last drain and its exit.
  drain(0);
  return status;
}

bool TerminalSession::modesAsFound() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now.c_lflag == found_.c_lflag && now.c_iflag == found_.c_iflag &&
         now.c_oflag == found_.c_oflag && now.c_cc[VMIN] == found_.c_cc[VMIN];
}
