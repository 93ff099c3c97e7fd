// The reader of sectioned settings files: section search, line reading and line parsing.
//
// The file is read as a DOS text file on top of the platform's raw file calls: a line ends in
// CR LF, LF or a CR alone, and a Ctrl-Z byte ends the file. A UTF-8 byte-order mark, which
// editors put before the first line, is passed over. The reader also tells where each line
// stands in the file, so that the writer changes exactly the lines that the reader took for
// settings.
#include <cstdio>
#include <cstring>

#include "settings/settings.h"
#include "shell/platform.h"

namespace {

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// The bytes of the text come from a file, a buffer at a time, or from memory all at once.
struct TextStream {
  int handle = -1;
  const unsigned char* memory = nullptr;
  size_t memoryLength = 0;
  unsigned char buffer[512];
  const unsigned char* data = buffer;
  size_t base = 0;  // offset in the text of data[0]
  size_t position = 0;
  size_t length = 0;
  bool ended = true;  // no more bytes: the end, or a read error
};

TextStream SettingsStream;
int LastOpenResult = -1;  // what the platform gave the last openSettingsFile
SettingsLineSpan LastLine;
char SectionLine[kSettingsLineSize];
char HeaderText[kSettingsLineSize];
char KeyBuffer[kSettingsLineSize];

bool fillStream() {
  TextStream& s = SettingsStream;
  s.base += s.length;
  s.position = s.length = 0;
  if (s.ended) return false;
  if (s.memory) {
    s.data = s.memory + s.base;
    s.length = s.base < s.memoryLength ? s.memoryLength - s.base : 0;
  } else {
    long n = platform().fileRead(s.handle, s.buffer, sizeof s.buffer);
    s.data = s.buffer;
    s.length = n > 0 ? static_cast<size_t>(n) : 0;
    if (s.length > sizeof s.buffer) s.length = sizeof s.buffer;
  }
  s.ended = s.length == 0;
  return !s.ended;
}

// The next byte of the text without taking it, or -1 at its end.
int peekByte() {
  TextStream& s = SettingsStream;
  if (s.position == s.length && !fillStream()) return -1;
  return s.data[s.position];
}

void takeByte() {
  ++SettingsStream.position;
}

size_t streamOffset() {
  return SettingsStream.base + SettingsStream.position;
}

// Goes to the start of the text, past a byte-order mark.
bool startStream() {
  TextStream& s = SettingsStream;
  s.base = s.position = s.length = 0;
  s.ended = s.memory == nullptr && !platform().fileSeek(s.handle, 0);
  if (s.ended) return false;
  if (peekByte() >= 0 && s.length >= sizeof kByteOrderMark &&
      memcmp(s.data, kByteOrderMark, sizeof kByteOrderMark) == 0)
    s.position = sizeof kByteOrderMark;
  return true;
}

// Reads the next line without its line end: at most capacity - 1 characters and a terminating
// zero; the rest of a longer line is passed over, so that no part of it is ever taken for a line
// of its own. Returns 0, kOverLongLine for a longer line, or -1 when the text ended before the
// line. LastLine tells where the line stands.
int readTextLine(char* buffer, size_t capacity) {
  LastLine.start = streamOffset();
  size_t n = 0;
  bool overLong = false;
  int c;
  while ((c = peekByte()) >= 0 && c != kCtrlZ && c != kLineFeed && c != kCarriageReturn) {
    takeByte();
    if (n + 1 < capacity)
      buffer[n++] = static_cast<char>(c);
    else
      overLong = true;
  }
  buffer[n] = 0;
  LastLine.contentEnd = streamOffset();
  if (c == kLineFeed || c == kCarriageReturn) {
    takeByte();
    if (c == kCarriageReturn && peekByte() == kLineFeed) takeByte();
  }
  LastLine.end = streamOffset();
  if (LastLine.end == LastLine.start) return -1;
  return overLong ? kOverLongLine : 0;
}

int foldCase(int c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

bool equalIgnoringCase(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i])))
      return false;
    if (a[i] == 0) return true;
  }
  return true;
}

const SettingKey* findKey(const char* key, const SettingKey* table) {
  for (const SettingKey* row = table; row->name != nullptr && row->name[0] != 0; ++row) {
    if (equalIgnoringCase(row->name, key, strlen(row->name) + 1)) return row;
  }
  return nullptr;
}

// Cuts the key of the line in KeyBuffer apart; the value, or null when the line has no
// separator.
const char* splitSettingLine(const char* line) {
  snprintf(KeyBuffer, sizeof KeyBuffer, "%s", line);
  char* separator = KeyBuffer + strcspn(KeyBuffer, "= :\t");
  if (*separator == 0) return nullptr;
  *separator = 0;
  return skipSeparators(separator + 1);
}

// The start of the message for a rejected line, by the parse result; null where nothing is
// printed.
const char* lineMessage(int result) {
  static const char* const messages[] = {"Cannot parse line: ", "Bad syntax: ", "Bad value: "};
  return result >= -3 && result <= -1 ? messages[result + 3] : nullptr;
}

}  // namespace

bool openSettingsFile(const char* path) {
  closeSettingsFile();
  LastOpenResult = platform().fileOpenRead(path);
  SettingsStream.handle = LastOpenResult < 0 ? -1 : LastOpenResult;
  if (SettingsStream.handle < 0) return false;
  startStream();
  return true;
}

void openSettingsText(const char* bytes, size_t length) {
  closeSettingsFile();
  SettingsStream.memory = reinterpret_cast<const unsigned char*>(bytes);
  SettingsStream.memoryLength = length;
  startStream();
}

void closeSettingsFile() {
  TextStream& s = SettingsStream;
  if (s.handle >= 0) platform().fileClose(s.handle);
  s.handle = -1;
  s.memory = nullptr;
  s.memoryLength = 0;
  s.base = s.position = s.length = 0;
  s.ended = true;
}

const SettingsLineSpan& lastSettingsLine() {
  return LastLine;
}

// A name that is no regular file (a FIFO, a device, a directory) is not read at all, and is told
// apart from a file that is missing or cannot be read; either way the program goes on as without
// the file.
int loadSettingsFile(const char* path) {
  if (!openSettingsFile(path)) {
    if (LastOpenResult == FileNotRegular) {
      printOut("Warning: %s is not a regular file, not read !\n", path);
    } else {
      printOut("Warning: Cannot open %s !\n", path);
    }
    return -1;
  }
  readSection("Config", SettingKeyTable);
  closeSettingsFile();
  return 0;
}

int findSection(const char* name) {
  snprintf(HeaderText, sizeof HeaderText, "[%s]", name);
  size_t headerLength = strlen(HeaderText);
  if (!startStream()) return -1;
  while (readTextLine(SectionLine, sizeof SectionLine) >= 0) {
    if (equalIgnoringCase(SectionLine, HeaderText, headerLength)) return 0;
  }
  return -1;
}

int readSectionLine(char* buffer) {
  int result = readTextLine(buffer, kSettingsLineSize);
  if (result < 0 || buffer[0] == '[') return -1;
  return result;
}

bool isSettingsComment(const char* line) {
  return line[0] == 0 || strchr(";#*/ \t", line[0]);
}

int readSection(const char* name, const SettingKey* table) {
  if (findSection(name) < 0) {
    writeOut("section not found.\n");
    return -1;
  }
  int line;
  while ((line = readSectionLine(SectionLine)) >= 0) {
    if (isSettingsComment(SectionLine)) continue;
    // What the buffer holds of a longer line is not the line: it is not parsed.
    int result = line == kOverLongLine ? -3 : parseSettingLine(SectionLine, table);
    const char* message = lineMessage(result);
    if (message) printOut("%s%s\n", message, SectionLine);
  }
  return 0;
}

const char* skipSeparators(const char* text) {
  while (*text != 0 && strchr(" \t\r\n:=", *text)) ++text;
  return text;
}

const SettingKey* settingLineKey(const char* line, const SettingKey* table) {
  return splitSettingLine(line) ? findKey(KeyBuffer, table) : nullptr;
}

int parseSettingLine(const char* line, const SettingKey* table) {
  const char* value = splitSettingLine(line);
  if (value == nullptr) return -2;
  const SettingKey* row = findKey(KeyBuffer, table);
  if (row == nullptr) return -3;
  return row->handler(value);
}
