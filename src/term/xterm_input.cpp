/*
 * Turns the front of a terminal byte stream into one key code and the number of bytes it took.
 * Input without ESC is decoded as a control byte or a character. Bracket and O sequences are
 * scanned into parameters and a final byte, mapped to a base key with modifiers or to a ready
 * code, and then composed into the runtime's code. Nothing is remembered between calls, so the
 * caller must keep undecoded bytes and pass them again with whatever follows.
 */
#include "term/xterm_input.h"

#include <array>
#include <cctype>
#include <string>

#include "term/cp866.h"
#include "term/keys.h"

namespace kwz::term {
namespace {

// The bits match xterm's modifier parameter less one, which lets mods_of use that number directly
// as a mask.
enum Mod { SHIFT = 1, ALT = 2, CTRL = 4 };

// Keys that take modifiers; F-keys are kF1 + n - 1.
enum Base {
  // The order matters: kUp to kDel index the rows of kNav, and kF1 must stay last because higher
  // values stand for the further F-keys.
  kNone, kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel,
  kTab, kEnter, kBs, kEsc, kF1,
};

struct Seq {
  int base = kNone;
  int mods = 0;
  int code = 0;  // a ready code (a character with a modifier) when base is kNone
};

// plain, Ctrl, Alt codes of the navigation keys kUp..kDel
constexpr int kNav[10][3] = {
    {K_UP, K_CTRL_UP, K_ALT_UP},       {K_DOWN, K_CTRL_DOWN, K_ALT_DOWN},
    {K_LEFT, K_CTRL_LEFT, K_ALT_LEFT}, {K_RIGHT, K_CTRL_RIGHT, K_ALT_RIGHT},
    {K_HOME, K_CTRL_HOME, K_ALT_HOME}, {K_END, K_CTRL_END, K_ALT_END},
    {K_PGUP, K_CTRL_PGUP, K_ALT_PGUP}, {K_PGDN, K_CTRL_PGDN, K_ALT_PGDN},
    {K_INS, K_CTRL_INS, K_ALT_INS},    {K_DEL, K_CTRL_DEL, K_ALT_DEL},
};

// A code carries one modifier at most: Ctrl wins over Alt, and Alt over Shift. Ctrl+Shift+Up thus
// becomes K_CTRL_UP, and Shift alone on a navigation key is ignored.
int compose(int base, int mods) {
  if (base >= kF1) {
    int m = (mods & CTRL) ? 2 : (mods & ALT) ? 3 : (mods & SHIFT) ? 1 : 0;
    return fkey_code(base - kF1 + 1, m);
  }
  if (base >= kUp && base <= kDel) {
    const int* row = kNav[base - kUp];
    return (mods & CTRL) ? row[1] : (mods & ALT) ? row[2] : row[0];
  }
  switch (base) {
    case kTab: return (mods & CTRL) ? K_CTRL_TAB : (mods & ALT) ? 421 : (mods & SHIFT) ? K_SH_TAB : K_TAB;
    case kEnter: return (mods & CTRL) ? K_CTRL_ENTER : (mods & ALT) ? K_ALT_ENTER : K_ENTER;
    case kBs: return (mods & CTRL) ? K_CTRL_BS : (mods & ALT) ? K_ALT_BS : K_BS;
    case kEsc: return (mods & ALT) ? K_ALT_ESC : K_ESC;
    default: return 0;
  }
}

// Latin key under each Cyrillic letter of the Russian layout, so Alt shortcuts work with
// either layout active.
int latin_under(int cp866_code) {
  // Built once, on first use. Converting to CP866 makes each letter one byte, so both strings line
  // up by index; a zero entry means there is no Latin counterpart.
  static const auto table = [] {
    std::array<char, 256> t{};
    std::string ru = utf8_to_cp866("йцукенгшщзхъфывапролджэячсмитьбюёЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ");
    const char* en = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`QWERTYUIOP[]ASDFGHJKL;'ZXCVBNM,.`";
    for (size_t i = 0; i < ru.size() && en[i]; ++i) t[static_cast<unsigned char>(ru[i])] = en[i];
    return t;
  }();
  return cp866_code >= 0 && cp866_code < 256 ? table[cp866_code] : 0;
}

// The key of a character typed with Alt (ESC prefix).
int alt_char(int code) {
  switch (code) {
    case K_ENTER: return K_ALT_ENTER;
    case K_BS: return K_ALT_BS;
    case K_ESC: return K_ALT_ESC;
    // The same number as compose gives for Alt+Tab; the two must change together.
    case K_TAB: return 421;
    default: break;
  }
  if (code >= 32 && code < 128) {
    int a = alt_code(static_cast<char>(code));
    // A character without an Alt code comes through as itself, so the keystroke is not lost.
    return a ? a : code;
  }
  if (code >= 128 && code < 256) {
    int latin = latin_under(code);
    int a = latin ? alt_code(static_cast<char>(latin)) : 0;
    return a ? a : code;
  }
  return code;
}

// One key without ESC: a control byte, ASCII or a UTF-8 character.
DecodedKey decode_plain(std::string_view in, bool complete) {
  // Reads in[0] unchecked, so the input must not be empty.
  auto b = static_cast<uint8_t>(in[0]);
  if (b == 0x7F || b == 0x08) return {K_BS, 1};
  if (b == 0) return {0, 1};
  if (b < 0x80) return {b, 1};
  char32_t u = 0;
  int n = decode_utf8(in, u);
  // An unfinished UTF-8 character waits for more bytes; once none are coming, its first byte is
  // dropped so that decoding can go on.
  if (n == 0) return complete ? DecodedKey{0, 1} : DecodedKey{0, 0};
  // Skipping a single byte of malformed input lets the next call pick up at the following one.
  if (n < 0) return {0, 1};
  int c = unicode_to_cp866(u);
  return {c < 0 ? 0 : c, static_cast<size_t>(n)};
}

// The F-key numbers have gaps at 16 and 22, hence three ranges: 18 gives kF1 + 6, which is F7.
int tilde_base(int p) {
  switch (p) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (p - 11);
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + (p - 17);
    case 23: case 24: return kF1 + 10 + (p - 23);
    default: return kNone;
  }
}

// The parameter is one more than the mask: 5 gives 4, Ctrl, and 6 gives 5, Ctrl with Shift. Values
// of 0 and 1 mean no modifier, and bits above Ctrl are discarded.
int mods_of(int param) { return param > 1 ? (param - 1) & 7 : 0; }

// A key given as a code point with modifiers (CSI 27;m;cp~ and CSI cp;m u).
Seq code_point_key(int cp, int mods) {
  Seq s;
  s.mods = mods;
  switch (cp) {
    case 9: s.base = kTab; return s;
    case 13: s.base = kEnter; return s;
    case 8: case 127: s.base = kBs; return s;
    case 27: s.base = kEsc; return s;
    default: break;
  }
  int code = cp < 128 ? cp : unicode_to_cp866(static_cast<char32_t>(cp));
  // Characters outside CP866 leave base and code empty, so the sequence is consumed without
  // producing a key.
  if (code < 0) return s;
  // Ctrl with a letter becomes the control code a plain terminal would send: code point 99, 'c',
  // gives 3.
  if ((mods & CTRL) && std::isalpha(code)) code = std::toupper(code) - 'A' + 1;
  else if (mods & ALT) code = alt_char(code);
  s.code = code;
  return s;
}

// The parameters and final byte of a CSI or SS3 sequence starting at in[start].
// Returns the index after the final byte, or 0 when the sequence is unfinished.
size_t scan_sequence(std::string_view in, size_t start, int params[3], int& nparams, char& final) {
  nparams = 0;
  params[0] = params[1] = params[2] = 0;
  bool digits = false;
  for (size_t i = start; i < in.size(); ++i) {
    char c = in[i];
    if (c >= '0' && c <= '9') {
      // Parameters past the third are read over but not stored, which keeps the writes inside the
      // array.
      if (nparams < 3) params[nparams] = params[nparams] * 10 + (c - '0');
      digits = true;
    } else if (c == ';') {
      ++nparams;
      digits = false;
    } else if ((c >= 0x3C && c <= 0x3F) || (c >= 0x20 && c <= 0x2F)) {
      // private markers and intermediates: ignored
    } else if (c >= 0x40 && c <= 0x7E) {
      // Counts the last parameter, which has no semicolon after it. For "[1;5A" the result is 1
      // and 5 with nparams 2 and final 'A'; for "[A" nparams stays 0.
      if (digits || nparams > 0) ++nparams;
      final = c;
      return i + 1;
    } else {
      final = 0;
      return i;  // broken sequence: drop what was read, keep the byte that broke it
    }
  }
  return 0;
}

Seq csi_key(const int* p, int n, char final) {
  Seq s;
  int mods = n >= 2 ? mods_of(p[1]) : 0;
  switch (final) {
    case 'A': s.base = kUp; break;
    case 'B': s.base = kDown; break;
    case 'C': s.base = kRight; break;
    case 'D': s.base = kLeft; break;
    case 'H': s.base = kHome; break;
    case 'F': s.base = kEnd; break;
    case 'P': s.base = kF1; break;
    case 'Q': s.base = kF1 + 1; break;
    case 'R': s.base = kF1 + 2; break;
    case 'S': s.base = kF1 + 3; break;
    case 'Z': s.base = kTab, mods |= SHIFT; break;
    case 'a': s.base = kUp, mods |= SHIFT; break;  // rxvt shifted arrows
    case 'b': s.base = kDown, mods |= SHIFT; break;
    case 'c': s.base = kRight, mods |= SHIFT; break;
    case 'd': s.base = kLeft, mods |= SHIFT; break;
    case '~': case '^': case '$': case '@':
      // The form with the code point third: 27;5;9~ is Tab with Ctrl.
      if (n >= 3 && p[0] == 27) return code_point_key(p[2], mods_of(p[1]));
      s.base = tilde_base(p[0]);
      if (final == '^') mods |= CTRL;
      if (final == '$') mods |= SHIFT;
      if (final == '@') mods |= CTRL | SHIFT;
      break;
    case 'u':
      return code_point_key(p[0], mods);
    default: break;
  }
  s.mods = mods;
  return s;
}

Seq ss3_key(const int* p, int n, char final) {
  Seq s;
  // Some terminals put the modifier as the only parameter (ESC O 5 P).
  int mods = n >= 2 ? mods_of(p[1]) : n == 1 ? mods_of(p[0]) : 0;
  switch (final) {
    case 'A': s.base = kUp; break;
    case 'B': s.base = kDown; break;
    case 'C': s.base = kRight; break;
    case 'D': s.base = kLeft; break;
    case 'H': s.base = kHome; break;
    case 'F': s.base = kEnd; break;
    case 'P': case 'Q': case 'R': case 'S': s.base = kF1 + (final - 'P'); break;
    case 'M': s.base = kEnter; break;
    case 'a': s.base = kUp, mods |= CTRL; break;  // rxvt
    case 'b': s.base = kDown, mods |= CTRL; break;
    case 'c': s.base = kRight, mods |= CTRL; break;
    case 'd': s.base = kLeft, mods |= CTRL; break;
    case 'j': s.code = '*'; break;
    case 'k': s.code = '+'; break;
    case 'l': s.code = ','; break;
    case 'm': s.code = '-'; break;
    case 'n': s.code = '.'; break;
    case 'o': s.code = '/'; break;
    default:
      // Keypad digits run from 'p' for 0 to 'y' for 9.
      if (final >= 'p' && final <= 'y') s.code = '0' + (final - 'p');
      break;
  }
  s.mods = mods;
  return s;
}

// Modifiers from the sequence and from an ESC prefix are merged for base keys. A ready code
// already includes its own, so only the prefix can still add Alt.
int finish(const Seq& s, int extra_mods) {
  if (s.base != kNone) return compose(s.base, s.mods | extra_mods);
  if (s.code && (extra_mods & ALT)) return alt_char(s.code);
  return s.code;
}

// A sequence after ESC: in[0] is '[' or 'O'.
DecodedKey decode_sequence(std::string_view in, bool complete, int extra_mods) {
  if (in.size() < 2) return {0, 0};
  int p[3];
  int n = 0;
  char final = 0;
  // Needs its own branch because scan_sequence would take the second bracket as the final byte and
  // leave the letter behind as typed text. "[[C" gives F3.
  if (in[0] == '[' && in[1] == '[') {  // Linux console F1-F5
    if (in.size() < 3) return {0, 0};
    char c = in[2];
    if (c >= 'A' && c <= 'E') return {compose(kF1 + (c - 'A'), extra_mods), 3};
    return {0, 3};
  }
  size_t end = scan_sequence(in, 1, p, n, final);
  if (end == 0) return {0, 0};
  Seq s = in[0] == '[' ? csi_key(p, n, final) : ss3_key(p, n, final);
  // The length excludes the leading ESC, which the callers add.
  return {finish(s, extra_mods), end};
}

}  // namespace

DecodedKey decode_xterm(std::string_view in, bool complete) {
  if (in.empty()) return {0, 0};
  if (in[0] != '\x1b') return decode_plain(in, complete);
  if (in.size() == 1) return complete ? DecodedKey{K_ESC, 1} : DecodedKey{0, 0};
  std::string_view rest = in.substr(1);
  if (rest[0] == '[' || (rest[0] == 'O' && rest.size() >= 2)) {
    auto d = decode_sequence(rest, complete, 0);
    // Giving up on a sequence consumes only the ESC; its remaining bytes are decoded by later
    // calls.
    if (d.used == 0) return complete ? DecodedKey{K_ESC, 1} : DecodedKey{0, 0};
    return {d.code, d.used + 1};
  }
  // ESC O may be Alt+O or the start of a longer sequence, and only the passing of the delay
  // decides.
  if (rest[0] == 'O') return complete ? DecodedKey{K_ALT_O, 2} : DecodedKey{0, 0};
  if (rest[0] == '\x1b') {
    // ESC ESC [ ... : a sequence with Alt; otherwise two Esc presses.
    if (rest.size() == 1) return complete ? DecodedKey{K_ESC, 1} : DecodedKey{0, 0};
    if (rest[1] == '[' || rest[1] == 'O') {
      auto d = decode_sequence(rest.substr(1), complete, ALT);
      if (d.used == 0) return complete ? DecodedKey{K_ESC, 1} : DecodedKey{0, 0};
      return {d.code, d.used + 2};
    }
    return {K_ESC, 1};
  }
  auto d = decode_plain(rest, complete);
  if (d.used == 0) return complete ? DecodedKey{K_ESC, 1} : DecodedKey{0, 0};
  return {d.code ? alt_char(d.code) : 0, d.used + 1};
}

}  // namespace kwz::term
