// The full-screen terminal console: the model drawn on the alternate screen, keys read raw, and
// the terminal put back as it was found however the program ends.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/console.h"
#include "console/run_end.h"

namespace host {

namespace {

constexpr int kEscapeTimeoutMs = 50;  // an ESC with nothing after it this long is the ESC key
constexpr auto kRedrawInterval = std::chrono::milliseconds(30);
constexpr size_t kLineLength = 127;  // a DOS line input holds 127 characters and the CR
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?7l";  // alternate screen, no line wrap
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// Besides every signal that ends the process (console/run_end.h): a stop, and a new size.
constexpr int kOtherSignals[] = {SIGTSTP, SIGWINCH};

void writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// What the signal handlers need to put the terminal back. There is one terminal console at a
// time, so this lives here rather than in the front end.
struct TerminalState {
  int in = STDIN_FILENO, out = STDOUT_FILENO;
  bool haveModes = false;
  termios found{}, raw{};
  volatile sig_atomic_t active = 0;
  volatile sig_atomic_t redraw = 0;  // resized or resumed: draw everything again
};
TerminalState terminal;

void leaveTerminal() {
  if (!terminal.active) return;
  terminal.active = 0;
  writeAll(terminal.out, kLeaveScreen, sizeof kLeaveScreen - 1);
  if (terminal.haveModes) tcsetattr(terminal.in, TCSADRAIN, &terminal.found);
}

void enterTerminal() {
  if (terminal.haveModes) tcsetattr(terminal.in, TCSADRAIN, &terminal.raw);
  writeAll(terminal.out, kEnterScreen, sizeof kEnterScreen - 1);
  terminal.active = 1;
  terminal.redraw = 1;
}

void onTerminate(int signal) {
  leaveTerminal();
  _exit(128 + signal);
}

void onCrash(int signal) {
  int saved = errno;
  leaveTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered with the default action once the handler returns
  errno = saved;
}

void onStop(int) {
  int saved = errno;
  bool wasActive = terminal.active;
  leaveTerminal();
  kill(getpid(), SIGSTOP);
  if (wasActive) enterTerminal();  // continued
  errno = saved;
}

void onResize(int) {
  terminal.redraw = 1;
}

void atExit() {
  leaveTerminal();
}

class TerminalFrontEnd : public FrontEnd {
 public:
  TerminalFrontEnd() : words_({}, [this](std::deque<ScriptKey>* keys) { return readLine(keys); }) {
    enter();
  }
  ~TerminalFrontEnd() override { restore(); }

  void written(const char* text, size_t length) override {
    if (std::memchr(text, 7, length)) bell_ = true;
    renderSoon();
  }
  void screenChanged() override { renderSoon(); }
  void flush() override { render(); }

  bool keyWaiting(double) override {
    renderSoon();
    if (!codes_.empty()) return true;
    if (!ended_ && waitForInput(0) == Input::kArrived) {
      while (decode(false)) {
      }
    }
    return !codes_.empty() || !input_.empty();
  }

  TypedKey readKey(double) override {
    render();
    return {nextCode(), 0};
  }

  int readWord(char* buffer, size_t capacity, double, double* typedAt) override {
    render();
    int length = words_.readWord(buffer, capacity, nullptr);
    if (typedAt) *typedAt = 0;
    render();
    return length;
  }

  void restore() override {
    if (!entered_) return;
    leaveTerminal();
    for (int signal = 1; signal < NSIG; ++signal) {
      if (changed_[signal]) sigaction(signal, &previous_[signal], nullptr);
      changed_[signal] = false;
    }
    entered_ = false;
  }

 private:
  enum class Input { kArrived, kTimeout, kInterrupted, kEnded };

  void enter() {
    terminal.haveModes = tcgetattr(terminal.in, &terminal.found) == 0;
    if (terminal.haveModes) {
      // Raw keys, no echo; the signal keys keep working (Ctrl-C ends the run, Ctrl-Z stops it).
      terminal.raw = terminal.found;
      terminal.raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | INPCK);
      terminal.raw.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
      terminal.raw.c_cc[VMIN] = 1;
      terminal.raw.c_cc[VTIME] = 0;
    }
    for (int signal = 1; signal < NSIG; ++signal) {
      if (host::endsTheRun(signal))
        install(signal, host::reportsAFault(signal) ? onCrash : onTerminate);
    }
    for (int signal : kOtherSignals) install(signal, signal == SIGTSTP ? onStop : onResize);
    static bool registered = false;
    if (!registered) registered = std::atexit(atExit) == 0;
    enterTerminal();
    entered_ = true;
    render();
  }

  // A signal that is ignored (nohup) stays ignored.
  void install(int signal, void (*handler)(int)) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0) return;
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = signal == SIGTSTP ? SA_RESTART : 0;
    changed_[signal] = sigaction(signal, &action, &previous_[signal]) == 0;
  }

  void render() {
    if (!terminal.active) return;
    if (terminal.redraw) {
      terminal.redraw = 0;
      renderer_.invalidate();
    }
    std::string out = renderer_.update(model_);
    if (bell_) out += '\a';
    bell_ = false;
    if (!out.empty()) writeAll(terminal.out, out.data(), out.size());
    lastRender_ = std::chrono::steady_clock::now();
  }

  // During output: draw at most every kRedrawInterval; the reads draw what is left.
  void renderSoon() {
    if (std::chrono::steady_clock::now() - lastRender_ >= kRedrawInterval) render();
  }

  Input waitForInput(int timeoutMs) {
    pollfd watch{terminal.in, POLLIN, 0};
    int ready = ::poll(&watch, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? Input::kInterrupted : end();
    if (ready == 0) return Input::kTimeout;
    char chunk[256];
    ssize_t n = ::read(terminal.in, chunk, sizeof chunk);
    if (n > 0) {
      input_.append(chunk, static_cast<size_t>(n));
      return Input::kArrived;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Input::kInterrupted;
    return end();
  }

  Input end() {
    ended_ = true;
    return Input::kEnded;
  }

  // Turns the first key in the input into codes; false when it is not all there yet.
  bool decode(bool complete) {
    if (input_.empty()) return false;
    TerminalKey key =
        decodeTerminalKey(reinterpret_cast<const uint8_t*>(input_.data()), input_.size(), complete);
    if (key.length == 0) return false;
    for (int i = 0; i < key.count; ++i) codes_.push_back(key.codes[i]);
    input_.erase(0, key.length);
    return true;
  }

  // The next key code, waiting for it; -1 when the terminal has gone.
  int nextCode() {
    for (;;) {
      if (!codes_.empty()) {
        int code = codes_.front();
        codes_.pop_front();
        return code;
      }
      if (decode(false)) continue;
      if (ended_) {
        if (input_.empty()) return -1;
        decode(true);
        continue;
      }
      Input input = waitForInput(input_.empty() ? -1 : kEscapeTimeoutMs);
      if (input == Input::kTimeout) decode(true);
      if (input == Input::kInterrupted && terminal.redraw) render();
    }
  }

  void echo(const char* text) {
    model_.write(text, std::strlen(text));
    render();
  }

  // One line typed at a word prompt, edited and echoed as DOS does; false when the terminal has
  // gone before anything was typed.
  bool readLine(std::deque<ScriptKey>* keys) {
    std::string line;
    for (;;) {
      render();
      int code = nextCode();
      if (code < 0) {
        if (line.empty()) return false;
        break;  // taken as typed
      }
      if (code == 0) {
        nextCode();  // an extended key has no place in a line
        continue;
      }
      if (code == 13 || code == 10) {
        echo("\r\n");
        line += '\r';
        break;
      }
      if (code == 8) {
        if (!line.empty()) {
          line.pop_back();
          echo("\b \b");
        }
        continue;
      }
      if (code == '\t') code = ' ';
      if (code < 32) continue;  // ESC and the other control keys
      if (line.size() >= kLineLength) {
        bell_ = true;
        continue;
      }
      char typed[2] = {static_cast<char>(code), 0};
      line += typed[0];
      echo(typed);
    }
    for (char c : line) keys->push_back({static_cast<uint8_t>(c), false, 0});
    return true;
  }

  ScreenRenderer renderer_;
  KeyScript words_;
  std::string input_;      // bytes from the terminal, not yet keys
  std::deque<int> codes_;  // keys decoded, not yet read
  bool ended_ = false;
  bool bell_ = false;
  bool entered_ = false;
  std::chrono::steady_clock::time_point lastRender_{};
  struct sigaction previous_[NSIG] = {};
  bool changed_[NSIG] = {};
};

}  // namespace

void restoreTerminalFromSignal() {
  int saved = errno;
  leaveTerminal();
  errno = saved;
}

std::unique_ptr<FrontEnd> makeTerminal() {
  return std::make_unique<TerminalFrontEnd>();
}

}  // namespace host
