// The console of both hosts: a model of the 80 x 25 colour text screen with DOS-style character
// output, and the front ends that show it and supply keys: a full-screen terminal, or headless
// (a plain transcript on stdout, keys from a script or from stdin).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr uint8_t kDefaultAttribute = 0x07;  // light grey on black

// Screen model: character + attribute per cell, cursor, DOS console output semantics.
class ConsoleModel {
 public:
  ConsoleModel();
  void clear();                       // blanks in the current attribute, cursor to 1,1
  void gotoXY(int column, int row);   // from 1; out-of-range values are clamped
  void write(const char* text, size_t length);  // CR, LF, BS, BEL (no glyph), wrap at 80, scroll at 25
  void poke(unsigned offset, uint8_t value);    // text screen memory, offsets 0..3999; others ignored
  uint8_t peek(unsigned offset) const;
  int cursorColumn() const;  // from 1
  int cursorRow() const;
  uint8_t attribute() const;
  // One row (1..25) as UTF-8, code page 437 glyphs mapped to Unicode (trailing blanks kept).
  std::string rowText(int row) const;
  std::string screenText() const;  // 25 rows, each ended by '\n'
  uint64_t version() const;        // grows on every change, for redraws
 private:
  uint8_t cells_[kRows * kColumns * 2];
  int column_ = 0, row_ = 0;
  uint8_t attribute_ = kDefaultAttribute;
  uint64_t version_ = 0;
};

// The Unicode character shown for a code page 437 byte (control codes as their glyphs).
char32_t cp437ToUnicode(uint8_t byte);
std::string utf8(char32_t c);

// A key as the program reads it, with the virtual time at which it was typed (seconds; 0 for
// "as soon as the program asks").
struct TypedKey {
  int code;           // 0..255, or -1 when the input has ended
  double typedAt;
};

// Supplies keys and words and shows the screen. Times are the host's virtual (or real) seconds.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  ConsoleModel& model() { return model_; }
  // Console output went into the model (headless front ends copy it to the transcript).
  virtual void written(const char* text, size_t length) = 0;
  virtual void screenChanged() {}
  // Whether a key has been typed by `now` (only timed script keys count before a blocking read).
  virtual bool keyWaiting(double now) = 0;
  // Blocks for one key; code -1 when the input has ended.
  virtual TypedKey readKey(double now) = 0;
  // One blank-delimited word, typed with its line end; returns the whole word's length, or -1
  // when the input ended first. Stores at most capacity - 1 characters and a zero.
  virtual int readWord(char* buffer, size_t capacity, double now, double* typedAt) = 0;
  // Leave the screen and terminal as they were found.
  virtual void restore() {}
 protected:
  ConsoleModel model_;
};

// Headless: transcript of every output byte on stdout; keys from a script (the --keys syntax:
// {@S} before a key types it at virtual second S, {ESC} {CR} {NUL} name bytes 27, 13, 0) or raw
// from stdin. Untimed keys are typed only when the program blocks for a key or a word.
std::unique_ptr<FrontEnd> makeHeadless(const std::string& script, bool scriptFromStdin);
// Terminal: full screen, CP437 glyphs as Unicode, raw keys (extended keys as 0 + scan code),
// word input with echo; the terminal is restored on exit, Ctrl-C and SIGTERM.
std::unique_ptr<FrontEnd> makeTerminal();
// Whether stdin and stdout are a terminal.
bool isTerminal();

// Writes the screen to DIR/NNNN.txt, numbering from 0001 (used by --screens).
class ScreenDumper {
 public:
  explicit ScreenDumper(std::string dir) : dir_(std::move(dir)) {}
  bool dump(const ConsoleModel& model);
 private:
  std::string dir_;
  int next_ = 1;
};

}  // namespace host
