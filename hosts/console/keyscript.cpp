// Scripted keys: the --keys text, and the way key reads and word reads share one stream of
// typed bytes, as getch and a "%s" read share the keyboard under DOS.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/console.h"

namespace host {

namespace {

constexpr uint8_t kLineFeed = 10, kCarriageReturn = 13;

bool isLineEnd(uint8_t byte) {
  return byte == kLineFeed || byte == kCarriageReturn;
}
bool isBlank(uint8_t byte) {
  return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f';
}

struct KeyName {
  const char* name;
  uint8_t byte;
};
constexpr KeyName kKeyNames[] = {{"ESC", 27}, {"CR", 13}, {"LF", 10}, {"NUL", 0}};

// Whether the text between braces is shaped like a key's name: letters and digits only. Such a
// name that names no key is refused rather than typed as its bytes, which would press its
// letters at the menu one by one ({ENTER}: E, N, T, E, R).
bool looksLikeAName(const char* text, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The time of a "{@S}" whose text S starts at `text`, `length` bytes long.
bool parseTime(const char* text, size_t length, double* seconds) {
  if (length == 0 || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return false;
  std::string number(text, length);
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(value) || value < 0) return false;
  *seconds = value;
  return true;
}

}  // namespace

bool parseKeyScript(const std::string& text, std::deque<ScriptKey>* keys, std::string* error) {
  keys->clear();
  bool timed = false;
  double at = 0;
  size_t timeStart = 0;
  for (size_t i = 0; i < text.size();) {
    uint8_t byte = static_cast<uint8_t>(text[i]);
    size_t next = i + 1;
    if (byte == '{') {
      size_t close = text.find('}', i + 1);
      if (i + 1 < text.size() && text[i + 1] == '@') {
        double seconds = 0;
        if (close == std::string::npos ||
            !parseTime(text.data() + i + 2, close - (i + 2), &seconds)) {
          if (error) *error = "bad key time at offset " + std::to_string(i) + " of the keys";
          return false;
        }
        if (timed) {
          if (error)
            *error =
                "no key after the time at offset " + std::to_string(timeStart) + " of the keys";
          return false;
        }
        timed = true;
        at = seconds;
        timeStart = i;
        i = close + 1;
        continue;
      }
      if (close != std::string::npos) {
        for (const KeyName& key : kKeyNames) {
          if (close - (i + 1) == std::strlen(key.name) &&
              strncasecmp(text.data() + i + 1, key.name, close - (i + 1)) == 0) {
            byte = key.byte;
            next = close + 1;
            break;
          }
        }
        if (next == i + 1 && looksLikeAName(text.data() + i + 1, close - (i + 1))) {
          if (error)
            *error = "unknown key name " + text.substr(i, close + 1 - i) + " at offset " +
                     std::to_string(i) + " of the keys (known: {ESC} {CR} {LF} {NUL} {@S})";
          return false;
        }
      }
    }
    keys->push_back({byte, timed, timed ? at : 0});
    timed = false;
    i = next;
  }
  if (timed) {
    if (error)
      *error = "no key after the time at offset " + std::to_string(timeStart) + " of the keys";
    return false;
  }
  return true;
}

KeyScript::KeyScript(std::deque<ScriptKey> keys, Source more)
    : keys_(std::move(keys)), more_(std::move(more)) {}

bool KeyScript::fill() {
  if (!more_) return false;
  if (!more_(&keys_)) {
    more_ = nullptr;
    return false;
  }
  return true;
}

const ScriptKey* KeyScript::front() {
  for (;;) {
    while (keys_.empty()) {
      if (!fill()) return nullptr;
    }
    if (skipLineFeed_) {
      skipLineFeed_ = false;
      if (keys_.front().byte == kLineFeed) {
        keys_.pop_front();
        continue;
      }
    }
    return &keys_.front();
  }
}

void KeyScript::take() {
  const ScriptKey& key = keys_.front();
  if (key.timed && key.at > latest_) latest_ = key.at;
  if (key.byte == kCarriageReturn) skipLineFeed_ = true;
  keys_.pop_front();
}

bool KeyScript::keyWaiting(double now) {
  // Only what is already in the script: more of it is typed only when the program blocks.
  if (skipLineFeed_ && !keys_.empty() && keys_.front().byte == kLineFeed) {
    keys_.pop_front();
    skipLineFeed_ = false;
  }
  return !keys_.empty() && keys_.front().timed && keys_.front().at <= now;
}

TypedKey KeyScript::readKey() {
  const ScriptKey* key = front();
  if (!key) return {-1, 0};
  TypedKey typed{key->byte, key->timed ? key->at : 0};
  keys_.pop_front();  // a CR read as a key is a key, not a line end
  return typed;
}

void KeyScript::keepRestOfLine() {
  while (const ScriptKey* key = front()) {
    uint8_t byte = key->byte;
    kept_ += static_cast<char>(byte);
    take();
    if (isLineEnd(byte)) return;
  }
}

int KeyScript::readWord(char* buffer, size_t capacity, double* typedAt) {
  latest_ = 0;
  std::string word;
  bool found = false;
  // The rest of a line already typed comes first.
  size_t i = 0;
  while (i < kept_.size() && (isBlank(kept_[i]) || isLineEnd(kept_[i]))) ++i;
  if (i < kept_.size()) {
    size_t end = i;
    while (end < kept_.size() && !isBlank(kept_[end]) && !isLineEnd(kept_[end])) ++end;
    word = kept_.substr(i, end - i);
    // Past the word's delimiter: a blank keeps the rest of the line, a line end ends it.
    kept_.erase(0, end < kept_.size() && isLineEnd(kept_[end]) ? end + 1 : end);
    if (!kept_.empty() && kept_.find_first_not_of(" \t\v\f\r\n") == std::string::npos)
      kept_.clear();
    found = true;
  } else {
    kept_.clear();
    while (const ScriptKey* key = front()) {
      if (!isBlank(key->byte) && !isLineEnd(key->byte)) break;
      take();
    }
    while (const ScriptKey* key = front()) {
      uint8_t byte = key->byte;
      if (isBlank(byte)) {
        take();
        keepRestOfLine();
        break;
      }
      take();
      if (isLineEnd(byte)) break;
      word += static_cast<char>(byte);
    }
    found = !word.empty();
  }
  if (typedAt) *typedAt = latest_;
  if (!found) return -1;
  if (capacity > 0) {
    size_t stored = std::min(word.size(), capacity - 1);
    std::memcpy(buffer, word.data(), stored);
    buffer[stored] = '\0';
  }
  return static_cast<int>(word.size());
}

}  // namespace host
