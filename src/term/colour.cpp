/*
 * Turns colour strings into attribute bytes and back, and keeps the slots in force both as text
 * and as bytes. A string is split at its commas, each pair at its slash, and each half is read
 * character by character before the two are joined. The texts are stored as they were written, so
 * the string set() returns can be passed back to it later.
 */
#include "term/colour.h"

#include <cctype>
#include <vector>

namespace kwz::term {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// An empty text gives one empty slot, and a trailing comma adds another. The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> split_slots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto comma = s.find(',');
    out.push_back(trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// `given` tells a real black (N, colour 0) from a half that names no colour; the + and * marks do
// not set it.
struct Half {
  int colour = 0;
  bool bright = false, blink = false, inverse = false, blank = false, underline = false;
  bool given = false;
};

// One side of a pair: letters (combined as bits) or a number, with + and * marks.
Half parse_half(std::string_view s) {
  Half h;
  int number = -1;
  for (char c : s) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'N': h.given = true; break;
      case 'B': h.colour |= 1, h.given = true; break;
      case 'G': h.colour |= 2, h.given = true; break;
      case 'R': h.colour |= 4, h.given = true; break;
      case 'W': h.colour |= 7, h.given = true; break;
      case 'U': h.underline = true, h.given = true; break;
      case 'I': h.inverse = true, h.given = true; break;
      case 'X': h.blank = true, h.given = true; break;
      case '+': h.bright = true; break;
      case '*': h.blink = true; break;
      default:
        if (c >= '0' && c <= '9') {
          number = (number < 0 ? 0 : number * 10) + (c - '0');
          h.given = true;
        }
        break;
    }
  }
  // A number overrides the letters and is cut to 0-15: "15" builds 1, then 10 + 5 = 15, while 17
  // would give 1.
  if (number >= 0) h.colour = number & 15;
  return h;
}

constexpr const char* kLetters[8] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};

}  // namespace

Attr parse_pair(std::string_view pair, Attr fallback) {
  pair = trim(pair);
  if (pair.empty()) return fallback;
  auto slash = pair.find('/');
  Half fg = parse_half(pair.substr(0, slash));
  Half bg = slash == std::string_view::npos ? Half{} : parse_half(pair.substr(slash + 1));
  if (!fg.given && !bg.given && !fg.bright && !bg.bright && !fg.blink && !bg.blink)
    return fallback;
  // The order matters: inverse replaces both colours, the marks then add their bits, and blank
  // comes last to copy the final background. "W+/B" gives f = 7 | 8 = 15 and b = 1, so 15 + 16 =
  // 31.
  int f = fg.colour, b = bg.colour;
  if (fg.underline) f = 1;  // underline shows blue on a colour screen
  if (fg.inverse || bg.inverse) f = 0, b = 7;
  if (fg.bright || bg.bright) f |= 8;
  if (fg.blink || bg.blink) b |= 8;
  if (fg.blank || bg.blank) f = b;
  return static_cast<Attr>(f + 16 * b);
}

std::string pair_text(Attr a) {
  std::string s = kLetters[a & 7];
  if (a & 8) s += '+';
  s += '/';
  s += kLetters[(a >> 4) & 7];
  if (a & 0x80) s += '*';
  return s;
}

std::string Colours::set(std::string_view colours) {
  std::string old = text();
  auto parts = split_slots(trim(colours).empty() ? kDefaultColour : colours);
  for (size_t i = 0; i < parts.size() && i < 5; ++i) {
    // Skipping keeps both text and attribute, so ",W/B" changes the second slot alone.
    if (parts[i].empty()) continue;
    texts_[i] = std::string(parts[i]);
    attrs_[i] = parse_pair(parts[i], attrs_[i]);
  }
  return old;
}

std::string Colours::text() const {
  std::string s;
  for (int i = 0; i < 5; ++i) {
    if (i) s += ',';
    s += texts_[i];
  }
  return s;
}

Attr Colours::of(std::string_view colours, Slot s) const {
  auto parts = split_slots(colours);
  if (static_cast<size_t>(s) >= parts.size()) return attrs_[s];
  return parse_pair(parts[s], attrs_[s]);
}

}  // namespace kwz::term
