// The terminal console: key decoding, screen drawing, and whole runs on a pseudo-terminal (raw
// keys, echoed word input, and the terminal put back however the program ends).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "case_names.h"
#include "console/console.h"

namespace {

using host::TerminalKey;

// Length and codes together tell three outcomes apart: length 0 asks for more bytes, a length with
// codes is a key, and a length without codes is a sequence to drop.
struct DecodeCase {
  std::string bytes;
  // Set when no further bytes are to be expected, so that an unfinished sequence must be settled
  // with what is there.
  bool complete;
  size_t length;           // bytes taken, 0 for "wait for more"
  std::vector<int> codes;  // the keys they make
};

std::string describe(const std::string& bytes) {
  std::string out;
  // The loop variable is unsigned: as a signed char, a byte above 127 would be negative and would
  // print as FFFFFFC3 instead of C3.
  for (unsigned char c : bytes) {
    if (c == 27) {
      out += "ESC";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << describe(c.bytes) << (c.complete ? " (complete)" : "");
}

// The bytes as words a test name can hold: "\x1b[1;5A" gives Esc_Bracket_1_Semicolon_5_A.
std::string decodeName(const testing::TestParamInfo<DecodeCase>& info) {
  static const std::pair<char, const char*> kWords[] = {
      {27, "Esc"}, {'[', "Bracket"}, {';', "Semicolon"}, {'~', "Tilde"}, {'?', "Question"}};
  std::string name;
  for (unsigned char c : info.param.bytes) {
    // isalnum is defined only for unsigned char values and EOF, which is why c is unsigned here.
    // Other bytes become "x" and their hex digits, unless the table above has a word for them.
    std::string word = std::isalnum(c) ? std::string(1, static_cast<char>(c)) : "x" + hexByte(c);
    for (const auto& [byte, text] : kWords)
      if (c == static_cast<unsigned char>(byte)) word = text;
    name += (name.empty() ? "" : "_") + word;
  }
  // The suffix is needed because some byte strings appear twice, once with each value of complete,
  // and GoogleTest refuses duplicate test names.
  return name + (info.param.complete ? "_Complete" : "");
}

class DecodeTerminalKey : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTerminalKey, GivesThePcKeyCodes) {
  const DecodeCase& c = GetParam();
  SCOPED_TRACE(describe(c.bytes) + (c.complete ? " (complete)" : ""));
  TerminalKey key = host::decodeTerminalKey(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                            c.bytes.size(), c.complete);
  EXPECT_EQ(key.length, c.length);
  // The count is asserted before the loop indexes c.codes with it.
  ASSERT_EQ(key.count, static_cast<int>(c.codes.size()));
  for (int i = 0; i < key.count; ++i) EXPECT_EQ(key.codes[i], c.codes[i]);
}

constexpr int kExt = 0;
// PC programs read an extended key as two codes, a zero and then the scan code, so cursor up is
// expected as {0, 0x48}.
std::vector<int> ext(int scan) {
  return {kExt, scan};
}

// An unfinished sequence such as ESC [ 1 ; 5 waits while more may come; once complete, only the
// ESC is taken, as key 27, and the rest is left for later calls. Modifiers are ignored, so ESC [ 1
// ; 5 A is plain cursor up. UTF-8 follows the same pattern: a lone 0xC3 waits, but before an x it
// is taken as the raw byte. The euro sign has no code page 437 byte, so its three bytes are
// consumed without making a key.
const DecodeCase kDecodeCases[] = {
    {"a", false, 1, {'a'}},
    {"ab", false, 1, {'a'}},
    {"\r", false, 1, {13}},
    {"\x7f", false, 1, {8}},
    {"\b", false, 1, {8}},
    {"\t", false, 1, {9}},
    {std::string(1, '\0'), false, 1, {0}},
    // ESC alone, and ESC before other keys.
    {"\x1b", false, 0, {}},
    {"\x1b", true, 1, {27}},
    {"\x1bx", false, 1, {27}},
    {"\x1b\x1b[A", false, 1, {27}},
    {"\x1b[", false, 0, {}},
    {"\x1b[", true, 1, {27}},
    {"\x1bO", false, 0, {}},
    {"\x1bO", true, 1, {27}},
    {"\x1b[1;5", false, 0, {}},
    {"\x1b[1;5", true, 1, {27}},
    {"\x1b[\x1b", false, 1, {27}},
    // Cursor keys, in both modes.
    {"\x1b[A", false, 3, ext(0x48)},
    {"\x1b[B", false, 3, ext(0x50)},
    {"\x1b[C", false, 3, ext(0x4D)},
    {"\x1b[D", false, 3, ext(0x4B)},
    {"\x1bOA", false, 3, ext(0x48)},
    {"\x1bOD", false, 3, ext(0x4B)},
    {"\x1b[Ax", false, 3, ext(0x48)},
    {"\x1b[1;5A", false, 6, ext(0x48)},
    // Editing keys.
    {"\x1b[H", false, 3, ext(0x47)},
    {"\x1bOH", false, 3, ext(0x47)},
    {"\x1b[1~", false, 4, ext(0x47)},
    {"\x1b[7~", false, 4, ext(0x47)},
    {"\x1b[F", false, 3, ext(0x4F)},
    {"\x1bOF", false, 3, ext(0x4F)},
    {"\x1b[4~", false, 4, ext(0x4F)},
    {"\x1b[8~", false, 4, ext(0x4F)},
    {"\x1b[5~", false, 4, ext(0x49)},
    {"\x1b[6~", false, 4, ext(0x51)},
    {"\x1b[2~", false, 4, ext(0x52)},
    {"\x1b[3~", false, 4, ext(0x53)},
    {"\x1b[3;2~", false, 6, ext(0x53)},
    {"\x1b[Z", false, 3, ext(0x0F)},
    // Function keys: xterm, VT220 and Linux console forms.
    {"\x1bOP", false, 3, ext(0x3B)},
    {"\x1bOQ", false, 3, ext(0x3C)},
    {"\x1bOR", false, 3, ext(0x3D)},
    {"\x1bOS", false, 3, ext(0x3E)},
    {"\x1b[1;2P", false, 6, ext(0x3B)},
    {"\x1b[11~", false, 5, ext(0x3B)},
    {"\x1b[12~", false, 5, ext(0x3C)},
    {"\x1b[13~", false, 5, ext(0x3D)},
    {"\x1b[14~", false, 5, ext(0x3E)},
    {"\x1b[15~", false, 5, ext(0x3F)},
    {"\x1b[17~", false, 5, ext(0x40)},
    {"\x1b[18~", false, 5, ext(0x41)},
    {"\x1b[19~", false, 5, ext(0x42)},
    {"\x1b[20~", false, 5, ext(0x43)},
    {"\x1b[21~", false, 5, ext(0x44)},
    {"\x1b[15;5~", false, 7, ext(0x3F)},
    {"\x1b[23~", false, 5, ext(0x85)},
    {"\x1b[24~", false, 5, ext(0x86)},
    {"\x1b[[A", false, 4, ext(0x3B)},
    {"\x1b[[E", false, 4, ext(0x3F)},
    {"\x1b[[", false, 0, {}},
    {"\x1bOM", false, 3, {13}},
    // Sequences that name no PC key are dropped whole.
    {"\x1b[200~", false, 6, {}},
    {"\x1b[99~", false, 5, {}},
    {"\x1b[?1;2c", false, 7, {}},
    {"\x1bOx", false, 3, {}},
    // UTF-8 characters as code page 437.
    {"\xC3\xA9", false, 2, {0x82}},
    {"\xE2\x96\x91", false, 3, {0xB0}},
    {"\xC3", false, 0, {}},
    {"\xC3", true, 1, {0xC3}},
    {"\xE2\x96", false, 0, {}},
    {"\xE2\x82\xAC", false, 3, {}},
    {"\xC3x", false, 1, {0xC3}},
    {"\xA9", false, 1, {0xA9}},
};

INSTANTIATE_TEST_SUITE_P(Table, DecodeTerminalKey, testing::ValuesIn(kDecodeCases), decodeName);

TEST(DecodeTerminalKey, EmptyInputIsNoKey) {
  // With size 0 the pointer must not be read, so null has to be accepted.
  TerminalKey key = host::decodeTerminalKey(nullptr, 0, true);
  EXPECT_EQ(key.length, 0u);
  EXPECT_EQ(key.count, 0);
}

struct ColourCase {
  uint8_t attribute;
  const char* sequence;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << "attribute " << hexByte(c.attribute);
}

class Colours : public testing::TestWithParam<ColourCase> {};

TEST_P(Colours, MapTheCgaColoursToAnsi) {
  EXPECT_EQ(host::ScreenRenderer::colours(GetParam().attribute), GetParam().sequence);
}

// The low four bits are the foreground, the next three the background and the top bit blinks. CGA
// and ANSI number red and blue the other way round: in 0x4E, background 4 is red and becomes 41,
// and foreground 0x0E is yellow, 93. Each sequence starts with 0, so nothing of the previous
// colour, blinking included, carries over.
INSTANTIATE_TEST_SUITE_P(
    Table, Colours,
    testing::Values(ColourCase{0x07, "\x1b[0;37;40m"}, ColourCase{0x0F, "\x1b[0;97;40m"},
                    ColourCase{0x1F, "\x1b[0;97;44m"}, ColourCase{0x4E, "\x1b[0;93;41m"},
                    ColourCase{0x70, "\x1b[0;30;47m"}, ColourCase{0x06, "\x1b[0;33;40m"},
                    ColourCase{0x31, "\x1b[0;34;46m"}, ColourCase{0x25, "\x1b[0;35;42m"},
                    ColourCase{0x08, "\x1b[0;90;40m"}, ColourCase{0x8C, "\x1b[0;5;91;40m"}),
    [](const testing::TestParamInfo<ColourCase>& info) {
      return "Attribute" + hexByte(info.param.attribute);
    });

// The rows an update draws: every cursor placement at column 1 but the last, which places the
// cursor itself.
std::vector<int> rowsDrawn(const std::string& out) {
  std::vector<std::pair<int, int>> moves;
  for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    int row = 0, column = 0;
    char final = 0;
    int taken = 0;
    // Other sequences drop out here: "0;37;40m" also parses two numbers and a character, but that
    // character is ';' and not 'H'. %n does not count towards the result, so a full match gives 3.
    if (std::sscanf(out.c_str() + at + 2, "%d;%d%c%n", &row, &column, &final, &taken) == 3 &&
        final == 'H')
      moves.push_back({row, column});
  }
  std::vector<int> rows;
  // Written as i + 1 < size() because size() - 1 would wrap to a huge number when no move was
  // found.
  for (size_t i = 0; i + 1 < moves.size(); ++i) {
    EXPECT_EQ(moves[i].second, 1);
    rows.push_back(moves[i].first);
  }
  return rows;
}

TEST(ScreenRenderer, FirstUpdateClearsAndDrawsEveryRow) {
  host::ConsoleModel model;
  model.write("Rivlane 2.2", 11);
  host::ScreenRenderer renderer;
  std::string out = renderer.update(model);
  // rfind with position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0), 0u);
  std::vector<int> expected;
  for (int row = 1; row <= 25; ++row) expected.push_back(row);
  EXPECT_EQ(rowsDrawn(out), expected);
  EXPECT_NE(out.find("Rivlane 2.2" + std::string(69, ' ')), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;37;40m"), std::string::npos);
  // The banner has 11 characters, so the cursor goes to column 12 of row 1, and only then is it
  // made visible.
  EXPECT_TRUE(out.ends_with("\x1b[1;12H\x1b[?25h")) << "cursor after the banner";
}

TEST(ScreenRenderer, LaterUpdatesDrawOnlyTheChangedRows) {
  host::ConsoleModel model;
  host::ScreenRenderer renderer;
  // This first update takes in the whole screen, so that the ones below return differences only.
  renderer.update(model);
  EXPECT_EQ(renderer.update(model), "") << "nothing changed";

  model.poke(484, 0x0A);   // row 4
  model.poke(3820, 0x3F);  // row 24
  std::string out = renderer.update(model);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(rowsDrawn(out), (std::vector<int>{4, 24}));
  EXPECT_NE(out.find("  ◙"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);

  model.gotoXY(10, 7);
  // The sequence names the row first, the reverse of gotoXY(10, 7).
  EXPECT_EQ(renderer.update(model), "\x1b[7;10H") << "only the cursor moved";

  model.poke(485, 0x1F);  // a colour alone changes the row too
  out = renderer.update(model);
  EXPECT_EQ(rowsDrawn(out), (std::vector<int>{4}));
  // The colour is switched for the one changed cell and set back to 0x07 right after it, so the
  // rest of the row keeps its own.
  EXPECT_NE(out.find("\x1b[0;97;44m◙\x1b[0;37;40m"), std::string::npos);
}

TEST(ScreenRenderer, InvalidateDrawsEverythingAgain) {
  host::ConsoleModel model;
  host::ScreenRenderer renderer;
  renderer.update(model);
  // The model has not changed, so without this the next update would return an empty string.
  renderer.invalidate();
  std::string out = renderer.update(model);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(rowsDrawn(out).size(), 25u);
}

TEST(ScreenRenderer, ScrollRedrawsEveryRowThatMoved) {
  host::ConsoleModel model;
  host::ScreenRenderer renderer;
  for (int row = 1; row <= 25; ++row) {
    std::string text = "line " + std::to_string(row) + (row < 25 ? "\r\n" : "");
    model.write(text.data(), text.size());
  }
  renderer.update(model);
  model.write("\r\n", 2);
  std::string out = renderer.update(model);
  EXPECT_EQ(rowsDrawn(out).size(), 25u);
  EXPECT_NE(out.find("\x1b[1;1Hline 2 "), std::string::npos);
  EXPECT_NE(out.find("\x1b[24;1Hline 25 "), std::string::npos);
}

// A child process whose stdin and stdout are a pseudo-terminal, driven by the test.
class PseudoTerminal {
 public:
  // The child runs body on the terminal's slave side while the test holds the master. Its reports
  // use a separate pipe, so they never mix with screen output. A failed step returns early and
  // leaves pid_ at -1, which started() reports.
  explicit PseudoTerminal(const std::function<void(int report)>& body) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    std::string name = ptsname(master_);
    winsize size{25, 80, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    slave_ = open(name.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal's modes readable
    // The modes are recorded before the fork, so the child cannot have changed them yet; found()
    // is what the endings are compared with.
    tcgetattr(slave_, &found_);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A new session has no controlling terminal, so the open below, without O_NOCTTY, can make
      // this one controlling. A typed Ctrl-C then reaches the child as SIGINT.
      setsid();
      int tty = open(name.c_str(), O_RDWR);  // becomes the controlling terminal
      dup2(tty, STDIN_FILENO);
      dup2(tty, STDOUT_FILENO);
      close(tty);
      close(master_);
      close(slave_);
      close(fds[0]);
      body(fds[1]);
      // _exit keeps the forked copy from going on into the remaining tests and from running the
      // exit handlers it inherited.
      _exit(0);
    }
    // With the parent's copy of the write end closed, a read of the reports ends when the child
    // dies instead of waiting for more.
    close(fds[1]);
    reports_ = fds[0];
  }
  ~PseudoTerminal() {
    // A child that has been waited for must not be signalled again, since its process number may
    // belong to another process by then.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, reports_})
      if (fd >= 0) close(fd);
  }
  bool started() const { return pid_ > 0; }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The next line the child reported; "" when none came (the child hung or died).
  std::string report() {
    std::string line;
    char c;
    // Reports are read a byte at a time so that nothing after the line end is taken from the next
    // report. Draining on each pass keeps the child from blocking on a full terminal buffer.
    while (wait(reports_)) {
      drain();
      if (read(reports_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // Whether the terminal output shows `text` (waiting for it to come).
  bool shows(const std::string& text) {
    // The search covers everything collected since the start, so text that arrived during an
    // earlier call is found at once.
    while (output_.find(text) == std::string::npos) {
      if (!wait(master_)) return false;
      drain();
    }
    return true;
  }

  int exitStatus() {
    int status = 0;
    // A blocking waitpid could hang both sides: the child may be unable to finish until its
    // terminal output is read, so the loop polls and drains in turn.
    while (true) {
      drain();
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0) return -1;
      usleep(1000);
    }
    reaped_ = true;
    // Picks up what the child wrote just before it ended, such as the sequence that leaves the
    // full screen.
    drain();
    return status;
  }

  termios modes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  const termios& found() const { return found_; }
  const std::string& output() const { return output_; }

 private:
  // Waits until fd is readable, keeping the terminal output flowing meanwhile. The limit only
  // keeps a broken child from hanging the test run.
  bool wait(int fd) {
    // Each idle poll lasts 10 ms, so with nothing arriving the limit is about 20 seconds.
    for (int waited = 0; waited < 20000; waited += 10) {
      pollfd watch[2] = {{fd, POLLIN, 0}, {master_, POLLIN, 0}};
      if (poll(watch, 2, 10) < 0) return false;
      // Any event counts, a hang-up included, so a closed pipe returns true and the caller's read
      // then finds the end.
      if (watch[0].revents) return true;
      if (watch[1].revents) drain();
    }
    return false;
  }
  void drain() {
    char chunk[4096];
    for (;;) {
      pollfd watch{master_, POLLIN, 0};
      // The zero timeout makes this return as soon as nothing is left to read, so it can be called
      // at any point without blocking.
      if (poll(&watch, 1, 0) <= 0 || !(watch.revents & POLLIN)) return;
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return;
      output_.append(chunk, static_cast<size_t>(n));
    }
  }

  int master_ = -1, slave_ = -1, reports_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios found_{};
  std::string output_;
};

// The line end is what report() waits for. If the pipe cannot be written, the child leaves with
// status 9.
void say(int report, const std::string& line) {
  std::string text = line + "\n";
  if (write(report, text.data(), text.size()) < 0) _exit(9);
}

// Program output takes both calls: the model gets the new picture and written() the bytes
// themselves.
void show(host::FrontEnd& front, const std::string& text) {
  front.model().write(text.data(), text.size());
  front.written(text.data(), text.size());
}

bool rawMode(const termios& modes) {
  // ISIG has to stay on so that Ctrl-C still raises a signal, and ICRNL has to be off so that
  // Enter arrives as 13 and not as a line feed.
  return !(modes.c_lflag & (ICANON | ECHO)) && (modes.c_lflag & ISIG) && !(modes.c_iflag & ICRNL);
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN];
}

TEST(TerminalFrontEnd, ReadsRawKeysAndEchoedWords) {
  PseudoTerminal tty([](int report) {
    say(report, host::isTerminal() ? "terminal" : "not a terminal");
    auto front = host::makeTerminal();
    show(*front, "Hello\r\n");
    say(report, front->keyWaiting(0) ? "waiting" : "idle");
    // Every code is reported as it is read, so an extended key gives two reports, until q ends the
    // loop.
    for (;;) {
      int code = front->readKey(0).code;
      say(report, std::to_string(code));
      if (code == 'q' || code < 0) break;
    }
    while (!front->keyWaiting(0)) usleep(1000);
    say(report, "key waiting");
    say(report, std::to_string(front->readKey(0).code));
    char word[16];
    int length = front->readWord(word, sizeof word, 0, nullptr);
    say(report, std::to_string(length) + " " + word);
    length = front->readWord(word, sizeof word, 0, nullptr);
    say(report, std::to_string(length) + " " + word);
    say(report, std::to_string(front->model().cursorRow()));
    front->restore();
    say(report, "restored");
  });
  ASSERT_TRUE(tty.started());
  EXPECT_EQ(tty.report(), "terminal");
  EXPECT_EQ(tty.report(), "idle");
  ASSERT_TRUE(tty.shows("\x1b[?1049h"));
  ASSERT_TRUE(tty.shows("Hello" + std::string(75, ' ')));
  EXPECT_TRUE(rawMode(tty.modes()));

  const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
      {"x", {"120"}},           {"\x1b[A", {"0", "72"}}, {"\x1bOP", {"0", "59"}},
      {"\x1b", {"27"}},         {"\x7f", {"8"}},         {"\r", {"13"}},
      {"\x1b[6~", {"0", "81"}}, {"\xC3\xA9", {"130"}},   {"q", {"113"}},
  };
  // The next key is typed only after the reports for the last one have come. This keeps the lone
  // ESC apart from the bytes of the following key, with which it could otherwise be decoded as one
  // sequence.
  for (const auto& [bytes, reports] : keys) {
    SCOPED_TRACE(describe(bytes));
    tty.type(bytes);
    for (const std::string& expected : reports) EXPECT_EQ(tty.report(), expected);
  }

  tty.type("k");
  EXPECT_EQ(tty.report(), "key waiting");
  EXPECT_EQ(tty.report(), "107");

  // The first Enter gives an empty line, which is skipped. The backspace removes the b, so the
  // line becomes "ac d": the first readWord returns "ac" and the second gets "d" from the kept
  // rest.
  tty.type("\rab\x7f");
  tty.type("c d\r");
  EXPECT_EQ(tty.report(), "2 ac") << "the empty line was skipped, the backspace edited";
  EXPECT_EQ(tty.report(), "1 d") << "the rest of the line, without more typing";
  // "Hello" and its line end leave the cursor on row 2; the empty line moves it to 3 and the
  // edited line to 4.
  EXPECT_EQ(tty.report(), "4") << "each Enter echoed a line end";
  EXPECT_TRUE(tty.shows("\x1b[3;1Hac d" + std::string(76, ' ')));
  EXPECT_EQ(tty.report(), "restored");
  EXPECT_TRUE(tty.shows("\x1b[?1049l"));
  int status = tty.exitStatus();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(sameModes(tty.modes(), tty.found()));
}

// Each case is one way for the program to end; whichever it is, the test expects the full screen
// left and the terminal modes as they were found.
struct EndingCase {
  const char* name;
  std::function<void(std::unique_ptr<host::FrontEnd>&)>
      end;            // in the child, after the terminal is set up
  std::string typed;  // what the test types then ("" for nothing)
  bool signalled;
  int code;  // exit code, or the signal that ended the child
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalEndings : public testing::TestWithParam<EndingCase> {};

TEST_P(TerminalEndings, PutTheTerminalBack) {
  const EndingCase& c = GetParam();
  PseudoTerminal tty([&](int report) {
    auto front = host::makeTerminal();
    show(*front, "running");
    // The text has to reach the terminal while the child waits below, because the test looks for
    // "running" before it types anything.
    front->flush();
    say(report, "ready");
    // Holds the child until the test types "g", so the raw modes can be checked before the ending
    // under test begins.
    front->readKey(0);  // the test has seen the terminal set up
    c.end(front);
    // Leaving by _exit skips the destructor of front and any exit handlers, so in the Restore case
    // the terminal can only have been put back by restore() itself.
    _exit(0);
  });
  ASSERT_TRUE(tty.started());
  ASSERT_EQ(tty.report(), "ready");
  ASSERT_TRUE(tty.shows("running"));
  EXPECT_TRUE(rawMode(tty.modes()));
  tty.type("g" + c.typed);
  int status = tty.exitStatus();
  // abort() must still end the child by its signal, while the other cases end with an exit code.
  if (c.signalled) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.code) << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status;
  }
  EXPECT_TRUE(tty.shows("\x1b[?1049l"));
  EXPECT_TRUE(sameModes(tty.modes(), tty.found()));
}

// Ctrl-C and SIGTERM are expected to end in an ordinary exit with 128 plus the signal number: 128
// + 2 = 130 and 128 + 15 = 143.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalEndings,
    testing::Values(EndingCase{"Restore", [](auto& f) { f->restore(); }, "", false, 0},
                    EndingCase{"Destroyed", [](auto& f) { f.reset(); }, "", false, 0},
                    EndingCase{"ExitWithoutRestore", [](auto&) { std::exit(5); }, "", false, 5},
                    EndingCase{"CtrlC", [](auto& f) { f->readKey(0); }, "\x03", false, 130},
                    EndingCase{"SigTerm",
                               [](auto& f) {
                                 // The child signals itself, and the key read after it keeps it
                                 // from running on to _exit(0) before the signal has ended it.
                                 kill(getpid(), SIGTERM);
                                 f->readKey(0);
                               },
                               "", false, 143},
                    EndingCase{"Abort", [](auto&) { std::abort(); }, "", true, SIGABRT}),
    NamedCase());

}  // namespace
