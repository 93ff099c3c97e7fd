// A small JSON reader for the 6502 single-step test files: objects, arrays, strings without
// escapes beyond the simple ones, integers, true/false/null. Enough for that fixed format, no
// more; a malformed file yields an error message instead of a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cputest {

// One parsed value; kind tells which field counts. A Bool has no field of its own and is kept in
// number as 0 or 1, and Null uses none.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  int64_t number = 0;
  std::string text;
  std::vector<Json> items;                            // Array
  std::vector<std::pair<std::string, Json>> members;  // Object, in file order

  // The member of an object with this key, or nullptr.
  const Json* find(std::string_view key) const {
    // Searches in file order, so the first of two equal keys wins. A value that is not an object
    // has no members and gives nullptr. The pointer leads into this object and lasts only while
    // members is unchanged.
    for (const auto& [k, v] : members)
      if (k == key) return &v;
    return nullptr;
  }
};

// A recursive descent parser: value() picks a method by the first character, and array() and
// object() call value() again for what they contain. All share pos_, which each leaves just past
// the text it took. A false return passes straight up, so error() describes the first failure, and
// out may then be partly filled. pos_ is not rewound, so a reader serves for one parse.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Parses the whole text as one value; on failure returns false and sets error().
  bool parse(Json& out) {
    if (!value(out)) return false;
    skipSpace();
    if (pos_ != text_.size()) return fail("trailing characters");
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  // Returns false so that callers can fail and return in one statement. The offset is pos_ at that
  // moment, which is one past the wrong character where the check has already stepped over it.
  bool fail(const char* what) {
    error_ = std::string(what) + " at offset " + std::to_string(pos_);
    return false;
  }
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" merely compares unequal.
    if (text_.substr(pos_, word.size()) != word) return fail("unknown literal");
    pos_ += word.size();
    return true;
  }
  // The caller must make sure that pos_ is inside the text, as the first character is read
  // unchecked. Characters are appended, so out should start empty.
  bool string(std::string& out) {
    if (text_[pos_] != '"') return fail("expected a string");
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\') {
        // A backslash as the last character falls through to the "unterminated string" error
        // below.
        if (pos_ >= text_.size()) break;
        c = text_[pos_++];
        if (c == 'n')
          c = '\n';
        else if (c == 't')
          c = '\t';
        else if (c != '"' && c != '\\' && c != '/')
          return fail("unsupported escape");
      }
      out.push_back(c);
    }
    if (pos_ >= text_.size()) return fail("unterminated string");
    ++pos_;
    return true;
  }
  bool number(Json& out) {
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    // value() sends every character it does not recognise here, so a stray letter is also reported
    // as a missing digit.
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9')
      return fail("expected a digit");
    int64_t n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
      n = n * 10 + (text_[pos_++] - '0');
    // Without this check "1.5" would yield 1 and fail later with a less helpful message.
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
      return fail("only integers are expected");
    out.kind = Json::Kind::Number;
    out.number = negative ? -n : n;
    return true;
  }
  bool value(Json& out) {
    skipSpace();
    if (pos_ >= text_.size()) return fail("unexpected end");
    const char c = text_[pos_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out.kind = Json::Kind::String;
      return string(out.text);
    }
    if (c == 't' || c == 'f') {
      out.kind = Json::Kind::Bool;
      out.number = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    // kind is left alone, since a fresh Json is already Null.
    if (c == 'n') return literal("null");
    return number(out);
  }
  bool array(Json& out) {
    out.kind = Json::Kind::Array;
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      // The element is added first and parsed in place, which saves copying nested values. After a
      // comma a value must follow: in "[1,]" the bracket reaches number() and fails.
      out.items.emplace_back();
      if (!value(out.items.back())) return false;
      skipSpace();
      if (pos_ >= text_.size()) return fail("unterminated array");
      if (text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      if (text_[pos_++] != ',') return fail("expected , or ]");
    }
  }
  bool object(Json& out) {
    out.kind = Json::Kind::Object;
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (pos_ >= text_.size()) return fail("unterminated object");
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_++] != ':') return fail("expected :");
      // Equal keys are not merged; both members are kept.
      out.members.emplace_back(std::move(key), Json{});
      if (!value(out.members.back().second)) return false;
      skipSpace();
      if (pos_ >= text_.size()) return fail("unterminated object");
      if (text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (text_[pos_++] != ',') return fail("expected , or }");
    }
  }

  // Only a view, so the caller's text must outlive the reader.
  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace cputest
