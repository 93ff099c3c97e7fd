// Scripted keys: the --keys grammar, and how key reads, word reads and keyWaiting share the
// stream of typed bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "case_names.h"
#include "console/console.h"

namespace {

using host::KeyScript;
using host::ScriptKey;

// One step of a case: what the program does, and what it must get.
struct Step {
  // The kind decides which of the fields below run() compares; the helper functions fill the
  // others with zeros, so a new kind needs its own branch there.
  enum Kind { kKey, kWord, kWaiting } kind;
  double now;        // for kWaiting
  int code;          // kKey: the key, -1 at the end; kWord: the returned length, -1 at the end
  // An untimed key or word reports time 0, which is also the default in key() and word().
  double typedAt;    // kKey and kWord
  std::string word;  // kWord
  bool waiting;      // kWaiting
};

Step key(int code, double typedAt = 0) {
  return {Step::kKey, 0, code, typedAt, "", false};
}
// The expected length comes from the text itself, so word("disk") expects readWord to return 4.
Step word(const std::string& text, double typedAt = 0) {
  return {Step::kWord, 0, static_cast<int>(text.size()), typedAt, text, false};
}
// The time is 0, not the -1 that run() preloads, so a readWord that finds no word must still store
// a time.
Step noWord() {
  return {Step::kWord, 0, -1, 0, "", false};
}
Step waiting(double now, bool expected) {
  return {Step::kWaiting, now, 0, 0, "", expected};
}

struct ScriptCase {
  const char* name;
  std::string script;
  std::vector<Step> steps;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing parameter
// would be printed as a dump of its bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.name;
}

// The steps share one KeyScript, so each depends on what the earlier ones consumed. Failed
// expectations do not stop the loop: after a first mismatch, later failures may only be its
// consequences.
void run(KeyScript& keys, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.kind) {
      case Step::kKey: {
        host::TypedKey typed = keys.readKey();
        EXPECT_EQ(typed.code, step.code);
        EXPECT_DOUBLE_EQ(typed.typedAt, step.typedAt);
        break;
      }
      case Step::kWord: {
        // The marker text shows whether readWord touched the buffer: a result of -1 must leave
        // "unchanged" in place, while any other length must replace it.
        char buffer[64] = "unchanged";
        // No step expects -1, so a readWord that forgets to store the time is noticed.
        double typedAt = -1;
        int length = keys.readWord(buffer, sizeof buffer, &typedAt);
        EXPECT_EQ(length, step.code);
        EXPECT_EQ(std::string(buffer), length >= 0 ? step.word : "unchanged");
        EXPECT_DOUBLE_EQ(typedAt, step.typedAt);
        break;
      }
      case Step::kWaiting:
        EXPECT_EQ(keys.keyWaiting(step.now), step.waiting);
        break;
    }
  }
}

class KeyScriptCases : public testing::TestWithParam<ScriptCase> {};

TEST_P(KeyScriptCases, GiveTheProgramItsKeysAndWords) {
  std::deque<ScriptKey> parsed;
  std::string error;
  ASSERT_TRUE(host::parseKeyScript(GetParam().script, &parsed, &error)) << error;
  KeyScript keys(parsed);
  run(keys, GetParam().steps);
}

// Steps follow the script byte by byte. In "{@3}a{@4}b c{@6}\nX" the whole line goes with the
// first word, so "ab" carries the latest time, 6, though its own letters have 3 and 4; "c" comes
// later from the kept rest with time 0. Kept text serves word reads alone: after "one two
// three\nK" a key read gets K while "two" and "three" still wait. Timed keys show in keyWaiting
// from their time on, but only at the front of the stream.
const ScriptCase kCases[] = {
    {"KeysInOrder", "ab", {key('a'), key('b'), key(-1), key(-1)}},
    {"EmptyScriptEndsAtOnce", "", {waiting(1e9, false), key(-1), noWord()}},
    {"NamedBytes", "{ESC}{CR}{NUL}{LF}", {key(27), key(13), key(0), key(10), key(-1)}},
    {"NamesInAnyCase", "{esc}{Cr}", {key(27), key(13)}},
    {"ExtendedKeyAsZeroAndScanCode", "{NUL}H", {key(0), key(0x48)}},
    {"BraceNamingNothingIsALiteral", "{ }{", {key('{'), key(' '), key('}'), key('{'), key(-1)}},
    {"UntimedKeysNeverWait", "ab", {waiting(0, false), waiting(1e9, false), key('a')}},
    {"TimedKeyWaitsFromItsTime",
     "{@2.5}{ESC}",
     {waiting(0, false), waiting(2.4, false), waiting(2.5, true), waiting(3, true), key(27, 2.5),
      waiting(10, false), key(-1)}},
    {"TimedKeyReadEarlyCarriesItsTime", "{@7}y", {key('y', 7)}},
    {"TimeAppliesToOneKeyOnly", "{@1}ab", {key('a', 1), waiting(5, false), key('b', 0)}},
    {"UntimedKeyInFrontHidesATimedOne",
     "a{@1}b",
     {waiting(5, false), key('a'), waiting(0.5, false), waiting(5, true), key('b', 1)}},
    {"SeveralTimedKeys",
     "{@1}x{@2}{ESC}",
     {waiting(1.5, true), key('x', 1), waiting(1.5, false), waiting(2, true), key(27, 2)}},
    {"WordWithLineFeed", "disk\nX", {word("disk"), key('X'), key(-1)}},
    {"WordWithCarriageReturn", "disk{CR}X", {word("disk"), key('X')}},
    {"CrLfIsOneLineEnd", "disk{CR}\nX", {word("disk"), key('X')}},
    {"CrLfAtTheEndOfTheRestOfALine", "a b{CR}\nX", {word("a"), key('X'), word("b"), key(-1)}},
    {"LeadingBlanksSkipped", "   \tname\n", {word("name"), key(-1)}},
    {"EmptyLinesSkipped", "\n\n  \n{CR}name\n", {word("name"), key(-1)}},
    {"RestOfLineWaitsForTheNextWordPrompt",
     "one two  three\nK",
     {word("one"), key('K'), word("two"), word("three"), key(-1), noWord()}},
    {"RestOfLineNeverReachesAKeyRead", "i0 extra\nX", {word("i0"), key('X'), key(-1)}},
    {"TrailingBlanksOfALineAreNoWord", "name   \nnext\n", {word("name"), word("next")}},
    {"KeysBeforeAWord", "Cs:i0\n", {key('C'), word("s:i0")}},
    {"WordCutByTheEndIsTakenAsTyped", "last", {word("last"), noWord(), key(-1)}},
    {"OnlyBlanksLeftIsNoWord", "  \n \n", {noWord(), key(-1)}},
    {"WordTakesTheLatestTimeOfItsLine", "{@3}a{@4}b c{@6}\nX", {word("ab", 6), word("c", 0)}},
    {"TimedLineEndOfEmptyLineCounts", "{@9}\nw\n", {word("w", 9)}},
};

INSTANTIATE_TEST_SUITE_P(Grammar, KeyScriptCases, testing::ValuesIn(kCases), NamedCase());

// Ten letters meet a buffer of five: four fit beside the terminating zero, and the returned 10
// tells the caller that the word was cut.
TEST(KeyScript, LongWordIsCutButItsLengthReported) {
  std::deque<ScriptKey> parsed;
  ASSERT_TRUE(host::parseKeyScript("abcdefghij\nZ", &parsed, nullptr));
  KeyScript keys(parsed);
  char buffer[5];
  EXPECT_EQ(keys.readWord(buffer, sizeof buffer, nullptr), 10);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(keys.readKey().code, 'Z') << "the whole word went with its line";
}

TEST(KeyScript, ParsedKeysKeepTheirBytesAndTimes) {
  std::deque<ScriptKey> parsed;
  // The zero byte is spelled {NUL} because a real one would end the C string early. \xE9 stands
  // last since a hex escape swallows any hex digits after it.
  ASSERT_TRUE(host::parseKeyScript("a{@0.25}{NUL}\xE9", &parsed, nullptr));
  // The count is asserted first because the lines below index the deque. The time has become a
  // property of the key after it, so "a{@0.25}{NUL}\xE9" makes three entries, not four.
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].byte, 'a');
  EXPECT_FALSE(parsed[0].timed);
  EXPECT_EQ(parsed[1].byte, 0);
  EXPECT_TRUE(parsed[1].timed);
  EXPECT_DOUBLE_EQ(parsed[1].at, 0.25);
  // This holds only if the byte is kept unsigned; as a signed char it would compare as -23.
  EXPECT_EQ(parsed[2].byte, 0xE9);
  EXPECT_FALSE(parsed[2].timed);
}

struct BadScript {
  const char* name;
  const char* script;
};

// The script is printed instead of the name, so a failure shows the offending text.
void PrintTo(const BadScript& c, std::ostream* os) {
  *os << c.script;
}

class BadScripts : public testing::TestWithParam<BadScript> {};

// Both ways in are checked: the parser returns false and fills in the message, while makeHeadless
// turns the same bad script into an exception.
TEST_P(BadScripts, AreRejectedWithAMessage) {
  std::deque<ScriptKey> parsed;
  std::string error;
  EXPECT_FALSE(host::parseKeyScript(GetParam().script, &parsed, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_THROW(host::makeHeadless(GetParam().script, false), std::invalid_argument);
}

// A time must be a closed, non-negative number with exactly one key after it. "nan" has its own
// case because C number parsing accepts it and a test such as t < 0 is false for it. Braces around
// letters or digits must hold a known name, unlike "{ }", which the table above reads as three
// plain keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadScripts,
    testing::Values(BadScript{"EmptyTime", "{@}a"}, BadScript{"TimeNotANumber", "{@x}a"},
                    BadScript{"NegativeTime", "{@-1}a"}, BadScript{"TimeNotClosed", "{@1.5"},
                    BadScript{"NoKeyAfterTheTime", "{@1}"},
                    BadScript{"NoKeyAfterTheLastTime", "a{@2}"},
                    BadScript{"TwoTimesForOneKey", "{@1}{@2}a"},
                    BadScript{"UnitAfterTheTime", "{@1s}a"}, BadScript{"NanTime", "{@nan}a"},
                    BadScript{"UnknownName", "{X}"}, BadScript{"MisspeltName", "A{ENTER}"},
                    BadScript{"NameWithADigit", "{F1}"}),
    NamedCase());

TEST(KeyScript, SourceIsAskedOnlyWhenTheProgramBlocks) {
  int asked = 0;
  std::vector<std::string> chunks = {"D", "name ", "rest\n", "X"};
  // The callback appends one chunk per call and returns false once they run out. It captures asked
  // and chunks by reference, so both are declared before keys and outlive it.
  KeyScript keys({}, [&](std::deque<ScriptKey>* more) {
    if (asked == static_cast<int>(chunks.size())) return false;
    for (char c : chunks[asked]) more->push_back({static_cast<uint8_t>(c), false, 0});
    ++asked;
    return true;
  });
  EXPECT_FALSE(keys.keyWaiting(100));
  // Asking the source may block, so a mere look for a waiting key must not do it, even with
  // nothing buffered.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(keys.readKey().code, 'D');
  EXPECT_EQ(asked, 1);
  char buffer[16];
  // "name " already completes the word, but its line is still open, so the read goes on to
  // "rest\n" before it returns. That makes three chunks asked for, with "rest" kept for the next
  // word read.
  EXPECT_EQ(keys.readWord(buffer, sizeof buffer, nullptr), 4);
  EXPECT_STREQ(buffer, "name");
  EXPECT_EQ(asked, 3) << "the rest of the line was taken with it";
  // The kept "rest" is passed over: a key read asks for the fourth chunk instead, and the word
  // read after it still finds "rest".
  EXPECT_EQ(keys.readKey().code, 'X');
  EXPECT_EQ(keys.readWord(buffer, sizeof buffer, nullptr), 4);
  EXPECT_STREQ(buffer, "rest");
  EXPECT_EQ(keys.readKey().code, -1);
}

// The headless front end with stdin as its keys: a pipe stands in for stdin.
class StdinKeys : public testing::Test {
 protected:
  // The read end is moved onto descriptor 0 and its first number closed, leaving stdin as the
  // pipe's reader. The real stdin is saved beforehand so that TearDown can put it back for the
  // tests that follow.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    savedStdin_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    writer_ = fds[1];
  }
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    dup2(savedStdin_, STDIN_FILENO);
    close(savedStdin_);
  }
  // The few bytes fit in the pipe's buffer, so the write returns although the same process reads
  // them only later.
  void type(const std::string& bytes) {
    ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the write end gives the reader its end of input. The -1 keeps TearDown from closing
  // the same descriptor number a second time.
  void endInput() {
    close(writer_);
    writer_ = -1;
  }
  int savedStdin_ = -1, writer_ = -1;
};

TEST_F(StdinKeys, AreRawBytesUnderTheSameRules) {
  EXPECT_FALSE(host::isTerminal()) << "stdin is a pipe";
  auto front = host::makeHeadless("", true);
  type("{ESC}x\r\nfile.d64 more\r\n");
  // The bytes are already in the pipe, yet untimed keys never count as waiting, as with a script.
  EXPECT_FALSE(front->keyWaiting(1e9));
  // The braces arrive as five separate keys: names are part of the --keys grammar, not of stdin.
  for (char expected : std::string("{ESC}x\r")) EXPECT_EQ(front->readKey(0).code, expected);
  EXPECT_EQ(front->readKey(0).code, '\n');
  char buffer[32];
  double typedAt = -1;
  EXPECT_EQ(front->readWord(buffer, sizeof buffer, 0, &typedAt), 8);
  EXPECT_STREQ(buffer, "file.d64");
  EXPECT_DOUBLE_EQ(typedAt, 0);
  type("Y");
  // The word read took "more" and both bytes of the line end with it; if the line feed had stayed
  // behind, it would come here in place of Y.
  EXPECT_EQ(front->readKey(0).code, 'Y');
  endInput();
  // The word comes from the kept rest of the earlier line, so it is still there after stdin has
  // ended.
  EXPECT_EQ(front->readWord(buffer, sizeof buffer, 0, &typedAt), 4);
  EXPECT_STREQ(buffer, "more");
  EXPECT_EQ(front->readKey(0).code, -1);
  EXPECT_EQ(front->readWord(buffer, sizeof buffer, 0, &typedAt), -1);
}

// The transcript holds every output byte, in order, and nothing else (screen changes are not
// output): printable ASCII and the bytes the screen acts on as they are, every other byte as the
// screen's glyph for it, in UTF-8.
TEST(Headless, TranscriptIsEveryOutputByteAsTheScreenShowsIt) {
  auto front = host::makeHeadless("k", false);
  testing::internal::CaptureStdout();
  const char output[] = "Rivlane 2.2\r\n\a\b\x09\x0A\x00\xFF\x1b]0;\x9B\x7F end";
  // The length comes from sizeof, less the terminator, because the text contains a zero byte at
  // which strlen would stop.
  std::string bytes(output, sizeof output - 1);
  // The model and the transcript are fed separately: write() changes the picture and written()
  // reports the bytes. The "!" further down goes only to written() and still has to appear.
  front->model().write(bytes.data(), bytes.size());
  front->written(bytes.data(), bytes.size());
  front->model().clear();
  front->screenChanged();
  front->model().gotoXY(5, 5);
  front->screenChanged();
  front->model().poke(484, 0x09);
  front->screenChanged();
  front->written("!", 1);
  EXPECT_EQ(front->readKey(0).code, 'k');
  front->restore();
  // Byte 0x1B comes out as an arrow, so the "]0;" after it cannot act as a terminal title
  // sequence. Byte 0x09 becomes a glyph while 0x0A stays a line feed, and the zero byte becomes a
  // space.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rivlane 2.2\r\n\a\b○\n \u00A0←]0;¢⌂ end!");
}

TEST(Headless, KeysComeFromTheScript) {
  auto front = host::makeHeadless("{@1.5}{ESC}n\nY", false);
  EXPECT_FALSE(front->keyWaiting(1));
  EXPECT_TRUE(front->keyWaiting(2));
  host::TypedKey escape = front->readKey(2);
  EXPECT_EQ(escape.code, 27);
  // The key reports the time it was scripted for, 1.5, not the 2 at which the program read it.
  EXPECT_DOUBLE_EQ(escape.typedAt, 1.5);
  char buffer[8];
  EXPECT_EQ(front->readWord(buffer, sizeof buffer, 2, nullptr), 1);
  EXPECT_STREQ(buffer, "n");
  EXPECT_EQ(front->readKey(2).code, 'Y');
  EXPECT_EQ(front->readKey(2).code, -1);
}

}  // namespace
