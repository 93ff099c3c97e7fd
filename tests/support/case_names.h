// Names for the cases of parameterised tests. Unless told, GoogleTest numbers the cases, and
// prints a parameter it has no printer for as the bytes of the object, hundreds of characters on
// every line of the test list. A table names each case through caseName, and its case type gets
// a PrintTo that says the same in a few words.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

// The text with letters and digits kept and every run of other characters as one '_' (none at
// the ends), so that a phrase becomes a test name: "shifted bytes" gives shifted_bytes.
inline std::string caseName(const std::string& text) {
  std::string name;
  bool gap = false;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      if (gap && !name.empty()) name += '_';
      name += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "_" : name;
}

// A byte as two upper-case hexadecimal digits.
inline std::string hexByte(unsigned byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
  return text;
}

// The name generator of a table whose cases carry their name in `name`.
struct NamedCase {
  template <class Info>
  std::string operator()(const Info& info) const {
    return caseName(info.param.name);
  }
};
