// The headless console: the transcript of every output byte on stdout, and keys from a script or
// from whatever stdin holds.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "console/console.h"

namespace host {

namespace {

// Reads stdin as it is needed, so that a program at the other end of a pipe can answer prompts.
bool readStdin(std::deque<ScriptKey>* keys) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) keys->push_back({static_cast<uint8_t>(chunk[i]), false, 0});
    return true;
  }
}

class HeadlessFrontEnd : public FrontEnd {
 public:
  explicit HeadlessFrontEnd(KeyScript keys) : keys_(std::move(keys)) {}
  ~HeadlessFrontEnd() override { std::fflush(stdout); }

  void written(const char* text, size_t length) override {
    const std::string shown = transcriptText(text, length);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  }
  void flush() override { std::fflush(stdout); }
  bool keyWaiting(double now) override { return keys_.keyWaiting(now); }
  TypedKey readKey(double) override {
    std::fflush(stdout);
    return keys_.readKey();
  }
  int readWord(char* buffer, size_t capacity, double, double* typedAt) override {
    std::fflush(stdout);
    return keys_.readWord(buffer, capacity, typedAt);
  }
  void restore() override { std::fflush(stdout); }

 private:
  KeyScript keys_;
};

}  // namespace

std::unique_ptr<FrontEnd> makeHeadless(const std::string& script, bool scriptFromStdin) {
  if (scriptFromStdin) return std::make_unique<HeadlessFrontEnd>(KeyScript({}, readStdin));
  std::deque<ScriptKey> keys;
  std::string error;
  if (!parseKeyScript(script, &keys, &error)) throw std::invalid_argument(error);
  return std::make_unique<HeadlessFrontEnd>(KeyScript(std::move(keys)));
}

}  // namespace host
