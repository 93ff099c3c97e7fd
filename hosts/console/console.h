// The console of both hosts: a model of the 80 x 25 colour text screen with DOS-style character
// output, and the front ends that show it and supply keys: a full-screen terminal, or headless
// (a plain transcript on stdout, keys from a script or from stdin).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace host {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr unsigned kScreenBytes = kRows * kColumns * 2;  // 4000: character, attribute, ...
constexpr uint8_t kDefaultAttribute = 0x07;              // light grey on black

// Screen model: character + attribute per cell, cursor, DOS console output semantics.
class ConsoleModel {
 public:
  ConsoleModel();
  void clear();                      // blanks in the current attribute, cursor to 1,1
  void gotoXY(int column, int row);  // from 1; out-of-range values are clamped
  void write(const char* text,
             size_t length);  // CR, LF, BS, BEL (no glyph), wrap at 80, scroll at 25
  void poke(unsigned offset, uint8_t value);  // text screen memory, offsets 0..3999; others ignored
  uint8_t peek(unsigned offset) const;        // 0 outside 0..3999
  void setAttribute(uint8_t attribute);       // the colour of later output, clears and scrolls
  int cursorColumn() const;                   // from 1
  int cursorRow() const;
  uint8_t attribute() const;
  // One row (1..25) as UTF-8, code page 437 glyphs mapped to Unicode (trailing blanks kept);
  // empty for a row outside 1..25.
  std::string rowText(int row) const;
  std::string screenText() const;  // 25 rows, each ended by '\n'
  uint64_t version() const;        // grows on every change, for redraws
 private:
  void put(uint8_t character);
  void lineFeed();
  void blankRow(int row);
  uint8_t cells_[kRows * kColumns * 2];
  int column_ = 0, row_ = 0;
  uint8_t attribute_ = kDefaultAttribute;
  uint64_t version_ = 0;
};

// Console output as the C runtime's text mode writes it: each '\n' reaches the screen as CR LF.
void writeTextMode(ConsoleModel& model, const char* text, size_t length);

// The Unicode character shown for a code page 437 byte (control codes as their glyphs, 0x00 as
// a blank).
char32_t cp437ToUnicode(uint8_t byte);
// The code page 437 byte that shows a Unicode character, or -1 when there is none (for typed
// input). Plain ASCII maps to itself, control characters included.
int unicodeToCp437(char32_t c);
std::string utf8(char32_t c);
// Console output as the transcript shows it: printable ASCII and the four controls the screen
// acts on (CR, LF, BS, BEL) as they are, every other byte as the glyph the screen shows for it,
// in UTF-8. A disk's bytes (a disk name, a file name) thus never reach a terminal as an escape
// sequence or a C1 control, and the transcript is UTF-8 throughout.
std::string transcriptText(const char* text, size_t length);

// A key as the program reads it, with the virtual time at which it was typed (seconds; 0 for
// "as soon as the program asks").
struct TypedKey {
  int code;  // 0..255, or -1 when the input has ended
  double typedAt;
};

// One byte of scripted input and, for a timed key, the virtual second at which it is typed.
struct ScriptKey {
  uint8_t byte;
  bool timed;
  double at;  // 0 when untimed
};

// Parses the --keys text: bytes as written, except {@S} before a key (S in virtual seconds,
// decimals allowed) that makes that key typed at S, and {ESC}, {CR}, {LF}, {NUL} for bytes 27,
// 13, 10 and 0 (names in any letter case). Letters and digits in braces that name none of these
// are refused ("unknown key name"); any other "{" is itself a key.
// Returns false with a message for a malformed {@...} or one that no key follows.
bool parseKeyScript(const std::string& text, std::deque<ScriptKey>* keys, std::string* error);

// The keys of a run in the order they are typed, and the DOS rules by which key reads and word
// reads share them:
// - Untimed keys are typed only when the program blocks for a key or a word; keyWaiting sees a
//   timed key at the front once its time has come, and nothing else.
// - A word read takes whole lines, as a DOS prompt does: it skips blanks and empty lines, and
//   returns the first word of the first line that has one. The line end goes with the line
//   (CR, LF, or CR LF as one). What follows a blank after the word is kept, with its line end,
//   for the next word read; key reads never see it.
// - A word that the end of the input cuts short is taken as typed, as if Enter followed.
class KeyScript {
 public:
  // Appends more keys when the script has run dry; false when there are no more.
  using Source = std::function<bool(std::deque<ScriptKey>*)>;
  explicit KeyScript(std::deque<ScriptKey> keys = {}, Source more = {});
  bool keyWaiting(double now);
  TypedKey readKey();  // code -1 at the end of the script
  // Stores at most capacity - 1 characters and a zero; returns the whole word's length, or -1
  // when the script ended before a word. *typedAt (when given) is the latest time among the
  // keys typed for it, 0 when none was timed.
  int readWord(char* buffer, size_t capacity, double* typedAt);

 private:
  bool fill();
  const ScriptKey* front();  // the next key of the script, refilling it; null at the end
  void take();
  void keepRestOfLine();
  std::deque<ScriptKey> keys_;
  Source more_;
  std::string kept_;           // the rest of a line after a word, for later word reads
  bool skipLineFeed_ = false;  // a CR ended a line: an LF right after it belongs to it
  double latest_ = 0;          // latest time of a key taken by the running word read
};

// Supplies keys and words and shows the screen. Times are the host's virtual (or real) seconds.
// The host writes console output, clears, cursor moves and pokes into model() itself, then
// tells the front end with written() or screenChanged().
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  ConsoleModel& model() { return model_; }
  // Console output went into the model (headless front ends copy it to the transcript).
  virtual void written(const char* text, size_t length) = 0;
  virtual void screenChanged() {}
  // Show every change now (a host calls it before it waits or works for a while without
  // output; reads of keys and words do it themselves).
  virtual void flush() {}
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

// Headless: transcript of every output byte on stdout; keys from a script (the --keys syntax of
// parseKeyScript) or raw from stdin (no {..} names), under the rules of KeyScript. Word input is
// not echoed (as with redirected input on DOS). Throws std::invalid_argument with the message of
// parseKeyScript for a malformed script.
std::unique_ptr<FrontEnd> makeHeadless(const std::string& script, bool scriptFromStdin);
// Terminal: full screen, CP437 glyphs as Unicode, raw keys (extended keys as 0 + scan code),
// word input with echo; the terminal is restored on exit and on every signal that ends the process
// (a fault's signal then takes its own action).
std::unique_ptr<FrontEnd> makeTerminal();
// Whether stdin and stdout are a terminal.
bool isTerminal();
// Puts the terminal back as it was found when a terminal console has it (leaves the full
// screen, restores the modes); async-signal-safe, for a host's own signal handlers. Nothing
// happens when no terminal console is active.
void restoreTerminalFromSignal();

// PC scan codes of the extended keys, as the second code after a 0.
enum ScanCode : int {
  kScanShiftTab = 0x0F,
  kScanF1 = 0x3B,  // F1..F10 are 0x3B..0x44
  kScanF10 = 0x44,
  kScanHome = 0x47,
  kScanUp = 0x48,
  kScanPageUp = 0x49,
  kScanLeft = 0x4B,
  kScanRight = 0x4D,
  kScanEnd = 0x4F,
  kScanDown = 0x50,
  kScanPageDown = 0x51,
  kScanInsert = 0x52,
  kScanDelete = 0x53,
  kScanF11 = 0x85,
  kScanF12 = 0x86,
};

// The first key in bytes read from a terminal. `length` is the number of bytes it took, 0 when
// the bytes begin an escape sequence (or UTF-8 character) that has not fully arrived; with
// `complete` (no more bytes came within the escape timeout) a lone ESC is the key 27. Codes: one
// byte (Enter 13, Backspace 8, other characters in code page 437), or 0 and a scan code; none
// for a sequence that names no key of the PC (it is dropped). Modifiers are ignored.
struct TerminalKey {
  size_t length;
  int count;
  int codes[2];
};
TerminalKey decodeTerminalKey(const uint8_t* bytes, size_t length, bool complete);

// Turns the model into terminal output: only the rows that changed since the last update,
// colours as ANSI sequences, and the terminal's cursor at the model's cursor.
class ScreenRenderer {
 public:
  // The bytes that bring the terminal up to date; empty when nothing changed.
  std::string update(const ConsoleModel& model);
  void invalidate();  // the next update clears and draws everything (new or resized terminal)
  // The select-graphic-rendition sequence of a text attribute (foreground, intensity,
  // background, blink).
  static std::string colours(uint8_t attribute);

 private:
  uint8_t shown_[kScreenBytes] = {};
  bool valid_ = false;
  int attribute_ = -1;  // attribute in force on the terminal, -1 when unknown
  int column_ = -1, row_ = -1;
  uint64_t version_ = 0;
};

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
