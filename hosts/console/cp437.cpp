// Code page 437, the PC's character set, as Unicode: what each byte of text screen memory shows.
#include <algorithm>
#include <array>
#include <utility>

#include "console/console.h"

namespace host {

namespace {

// One row of 16 glyphs per line; 0x00 shows as a blank, 0xFF as a no-break space.
constexpr char32_t kGlyphs[] =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    U" !\"#$%&'()*+,-./"
    U"0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNO"
    U"PQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmno"
    U"pqrstuvwxyz{|}~⌂"
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof kGlyphs / sizeof kGlyphs[0] == 257, "one glyph per byte");

// The glyphs above 0x7F and below 0x20 with their bytes, sorted by glyph, for typed input.
struct Reverse {
  std::array<std::pair<char32_t, uint8_t>, 160> entries{};
  Reverse() {
    size_t n = 0;
    for (int byte = 1; byte < 0x20; ++byte) entries[n++] = {kGlyphs[byte], uint8_t(byte)};
    entries[n++] = {kGlyphs[0x7F], 0x7F};
    for (int byte = 0x80; byte < 0x100; ++byte) entries[n++] = {kGlyphs[byte], uint8_t(byte)};
    std::sort(entries.begin(), entries.end());
  }
};

}  // namespace

char32_t cp437ToUnicode(uint8_t byte) {
  return kGlyphs[byte];
}

int unicodeToCp437(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  static const Reverse reverse;
  auto it = std::lower_bound(reverse.entries.begin(), reverse.entries.end(),
                             std::pair<char32_t, uint8_t>{c, 0});
  if (it == reverse.entries.end() || it->first != c) return -1;
  return it->second;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string transcriptText(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    const bool asIs = (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n' ||
                      byte == '\b' || byte == '\a';
    if (asIs) {
      out += static_cast<char>(byte);
    } else {
      out += utf8(cp437ToUnicode(byte));
    }
  }
  return out;
}

}  // namespace host
