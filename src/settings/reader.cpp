// The reader of sectioned settings files: section search, line reading and line parsing.
//
// The file is read as a DOS text file on top of the platform's raw file calls: every CR byte is
// dropped and a Ctrl-Z byte ends the file, so lines may end in CR LF or in LF alone.
#include <cstdio>
#include <cstring>

#include "settings/settings.h"
#include "shell/platform.h"

namespace {

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kCtrlZ = 0x1A;

struct TextStream {
  int handle = -1;
  unsigned char buffer[512];
  size_t position = 0;
  size_t length = 0;
  bool ended = false;  // end of file, a read error, or a Ctrl-Z byte
};

TextStream SettingsStream;
char SectionLine[kSettingsLineSize];
char HeaderText[kSettingsLineSize];
char KeyBuffer[kSettingsLineSize];

// The next character of the text, or -1 at its end.
int readTextChar() {
  TextStream& s = SettingsStream;
  for (;;) {
    if (s.ended) return -1;
    if (s.position == s.length) {
      long n = platform().fileRead(s.handle, s.buffer, sizeof s.buffer);
      if (n <= 0) {
        s.ended = true;
        return -1;
      }
      s.position = 0;
      s.length =
          static_cast<size_t>(n) < sizeof s.buffer ? static_cast<size_t>(n) : sizeof s.buffer;
    }
    unsigned char c = s.buffer[s.position++];
    if (c == kCarriageReturn) continue;
    if (c == kCtrlZ) {
      s.ended = true;
      return -1;
    }
    return c;
  }
}

// Reads the characters up to and including the next newline, at most capacity - 1 of them, and
// a terminating zero. False when the text ended before any character.
bool readTextLine(char* buffer, size_t capacity) {
  size_t n = 0;
  while (n + 1 < capacity) {
    int c = readTextChar();
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return n > 0;
}

bool rewindSettingsStream() {
  TextStream& s = SettingsStream;
  s.position = s.length = 0;
  s.ended = !platform().fileSeek(s.handle, 0);
  return !s.ended;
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

bool isCommentLine(const char* line) {
  return line[0] == 0 || strchr(";#*/ \t", line[0]);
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
  SettingsStream.handle = platform().fileOpenRead(path);
  SettingsStream.position = SettingsStream.length = 0;
  SettingsStream.ended = false;
  return SettingsStream.handle >= 0;
}

void closeSettingsFile() {
  if (SettingsStream.handle >= 0) platform().fileClose(SettingsStream.handle);
  SettingsStream.handle = -1;
}

int loadSettingsFile(const char* path) {
  if (!openSettingsFile(path)) {
    printOut("Warning: Cannot open %s !\n", path);
    return -1;
  }
  readSection("Config", SettingKeyTable);
  closeSettingsFile();
  return 0;
}

int findSection(const char* name) {
  snprintf(HeaderText, sizeof HeaderText, "[%s]", name);
  size_t headerLength = strlen(HeaderText);
  if (!rewindSettingsStream()) return -1;
  while (readTextLine(SectionLine, sizeof SectionLine)) {
    if (equalIgnoringCase(SectionLine, HeaderText, headerLength)) return 0;
  }
  return -1;
}

int readSectionLine(char* buffer) {
  if (!readTextLine(buffer, kSettingsLineSize)) return -1;
  if (buffer[0] == '[') return -1;
  size_t length = strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = 0;
  return 0;
}

int readSection(const char* name, const SettingKey* table) {
  if (findSection(name) < 0) {
    writeOut("section not found.\n");
    return -1;
  }
  while (readSectionLine(SectionLine) == 0) {
    if (isCommentLine(SectionLine)) continue;
    const char* message = lineMessage(parseSettingLine(SectionLine, table));
    if (message) printOut("%s%s\n", message, SectionLine);
  }
  return 0;
}

const char* skipSeparators(const char* text) {
  while (*text != 0 && strchr(" \t\r\n:=", *text)) ++text;
  return text;
}

int parseSettingLine(const char* line, const SettingKey* table) {
  snprintf(KeyBuffer, sizeof KeyBuffer, "%s", line);
  char* separator = KeyBuffer + strcspn(KeyBuffer, "= :\t");
  if (*separator == 0) return -2;
  *separator = 0;
  const SettingKey* row = findKey(KeyBuffer, table);
  if (row == nullptr) return -3;
  return row->handler(skipSeparators(separator + 1));
}
