/*
 * Translates between key codes and their written names, using constant tables for named keys,
 * function keys and Alt letters. From code to name, the lookups run in a fixed order because
 * several keys share one code. From name to code, a plain number wins, then the fixed names, then
 * a modifier prefix followed by a function key or a single character.
 */
#include "term/keys.h"

#include <cctype>
#include <charconv>
#include <string>

namespace kwz::term {
namespace {

struct Named {
  const char* name;
  int code;
};

// The first name of a code is the one key_name() gives.
constexpr Named kNames[] = {
    {"Up", K_UP}, {"Down", K_DOWN}, {"Left", K_LEFT}, {"Right", K_RIGHT},
    {"Home", K_HOME}, {"End", K_END}, {"PgUp", K_PGUP}, {"PgDn", K_PGDN},
    {"Ins", K_INS}, {"Del", K_DEL}, {"Enter", K_ENTER}, {"Esc", K_ESC}, {"Tab", K_TAB},
    {"Shift-Tab", K_SH_TAB}, {"BS", K_BS}, {"Backspace", K_BS}, {"Space", K_SPACE},
    {"Ctrl-Left", K_CTRL_LEFT}, {"Ctrl-Right", K_CTRL_RIGHT}, {"Ctrl-Up", K_CTRL_UP},
    {"Ctrl-Down", K_CTRL_DOWN}, {"Ctrl-Home", K_CTRL_HOME}, {"Ctrl-End", K_CTRL_END},
    {"Ctrl-PgUp", K_CTRL_PGUP}, {"Ctrl-PgDn", K_CTRL_PGDN}, {"Ctrl-Ins", K_CTRL_INS},
    {"Ctrl-Del", K_CTRL_DEL}, {"Ctrl-Enter", K_CTRL_ENTER}, {"Ctrl-Tab", K_CTRL_TAB},
    {"Ctrl-BS", K_CTRL_BS}, {"Ctrl-Backspace", K_CTRL_BS},
    {"Alt-Ins", K_ALT_INS}, {"Alt-Del", K_ALT_DEL}, {"Alt-BS", K_ALT_BS},
    {"Alt-Backspace", K_ALT_BS}, {"Alt-Enter", K_ALT_ENTER}, {"Alt-Esc", K_ALT_ESC},
    {"Alt-Up", K_ALT_UP}, {"Alt-Down", K_ALT_DOWN}, {"Alt-Left", K_ALT_LEFT},
    {"Alt-Right", K_ALT_RIGHT}, {"Alt-Home", K_ALT_HOME}, {"Alt-End", K_ALT_END},
    {"Alt-PgUp", K_ALT_PGUP}, {"Alt-PgDn", K_ALT_PGDN},
};

// Rows follow the modifier numbers 0 to 3 and columns are the key number less one. Unmodified F1
// and the F11 and F12 columns break the consecutive runs, hence a table.
constexpr int kFkeys[4][12] = {
    {28, -1, -2, -3, -4, -5, -6, -7, -8, -9, -40, -41},
    {-10, -11, -12, -13, -14, -15, -16, -17, -18, -19, -42, -43},
    {-20, -21, -22, -23, -24, -25, -26, -27, -28, -29, -44, -45},
    {-30, -31, -32, -33, -34, -35, -36, -37, -38, -39, -46, -47},
};
// Indexed like the rows of kFkeys; the empty first entry is a prefix of every name, so plain F1 to
// F12 take the same path.
constexpr const char* kModNames[4] = {"", "Shift-", "Ctrl-", "Alt-"};

// Scan codes of the letter keys A..Z.
constexpr int kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool istarts(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequal(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Returns 0 for a key or modifier out of range, a value that appears nowhere in the table.
int fkey_code(int n, int modifier) noexcept {
  if (n < 1 || n > 12 || modifier < 0 || modifier > 3) return 0;
  return kFkeys[modifier][n - 1];
}

int alt_code(char c) noexcept {
  unsigned char u = static_cast<unsigned char>(c);
  // 'x' and 'X' both have index 23, scan code 45 and so code 301, which is K_ALT_X.
  if (std::isalpha(u)) return 256 + kLetterScan[std::toupper(u) - 'A'];
  // '0' needs its own case below because its code follows that of '9' instead of preceding that of
  // '1'.
  if (c >= '1' && c <= '9') return K_ALT_1 + (c - '1');
  switch (c) {
    case '0': return K_ALT_0;
    case '-': return K_ALT_MINUS;
    case '=': return K_ALT_EQUALS;
    // The menus say "Alt-<" and "Alt->": with Shift held the same keys give the same codes.
    case ',': case '<': return K_ALT_COMMA;
    case '.': case '>': return K_ALT_PERIOD;
    default: return 0;
  }
}

// Fixed names come first, so 13 gives "Enter" and not "Ctrl-M"; the Ctrl letters near the end only
// get codes that nothing earlier claimed, such as 14 for "Ctrl-N".
std::string key_name(int code) {
  for (const auto& n : kNames)
    if (n.code == code) return n.name;
  for (int m = 0; m < 4; ++m)
    for (int f = 0; f < 12; ++f)
      if (kFkeys[m][f] == code) return std::string(kModNames[m]) + "F" + std::to_string(f + 1);
  for (const char* p = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-=,."; *p; ++p)
    if (alt_code(*p) == code) return std::string("Alt-") + *p;
  if (code >= 32 && code < 256) return std::string(1, static_cast<char>(code));
  if (code >= 1 && code <= 26) return std::string("Ctrl-") + static_cast<char>('A' + code - 1);
  return std::to_string(code);
}

std::optional<int> key_from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  int number = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  // The number must fill the whole name; "5" is therefore code 5 (Up), not the character '5'.
  if (ec == std::errc() && end == name.data() + name.size()) return number;
  for (const auto& n : kNames)
    if (iequal(n.name, name)) return n.code;
  for (int m = 3; m >= 0; --m) {
    std::string_view rest = name;
    if (!istarts(rest, kModNames[m])) continue;
    rest.remove_prefix(std::string_view(kModNames[m]).size());
    if (rest.size() >= 2 && (rest[0] == 'F' || rest[0] == 'f')) {
      int f = 0;
      auto [e, err] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), f);
      // "Shift-F3" leaves "F3", which gives row 1, column 2 and code -12; trailing characters, as
      // in "F3x", are refused.
      if (err == std::errc() && e == rest.data() + rest.size() && f >= 1 && f <= 12)
        return kFkeys[m][f - 1];
    }
    if (rest.size() == 1 && m == 3 && alt_code(rest[0])) return alt_code(rest[0]);
    if (rest.size() == 1 && m == 2 && std::isalpha(static_cast<unsigned char>(rest[0])))
      return std::toupper(static_cast<unsigned char>(rest[0])) - 'A' + 1;
  }
  return std::nullopt;
}

}  // namespace kwz::term
