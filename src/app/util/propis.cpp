// PROPIS: an amount in Russian words, in code page 866.
#include <cstdint>
#include <cstdio>

#include "app/util/util.h"
#include "term/cp866.h"
#include "xbase/func.h"

namespace kwz {

namespace {

const char* const kUnitsM[10] = {"", "один", "два", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять"};
const char* const kUnitsF[10] = {"", "одна", "две", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять"};
const char* const kTeens[10] = {"десять", "одиннадцать", "двенадцать", "тринадцать", "четырнадцать",
                                "пятнадцать", "шестнадцать", "семнадцать", "восемнадцать", "девятнадцать"};
const char* const kTens[10] = {"", "", "двадцать", "тридцать", "сорок", "пятьдесят", "шестьдесят",
                               "семьдесят", "восемьдесят", "девяносто"};
const char* const kHundreds[10] = {"", "сто", "двести", "триста", "четыреста", "пятьсот", "шестьсот",
                                   "семьсот", "восемьсот", "девятьсот"};

// The three noun forms a Russian numeral calls for, and the gender that picks "один" or "одна",
// "два" or "две" before the noun.
struct Forms {
  const char* one;
  const char* few;
  const char* many;
  bool feminine;
};

const Forms kThousand{"тысяча", "тысячи", "тысяч", true};
const Forms kMillion{"миллион", "миллиона", "миллионов", false};
const Forms kBillion{"миллиард", "миллиарда", "миллиардов", false};
const Forms kRouble{"рубль", "рубля", "рублей", false};
const Forms kKopeck{"копейка", "копейки", "копеек", true};
const Forms kDollar{"доллар", "доллара", "долларов", false};
const Forms kCent{"цент", "цента", "центов", false};

// Picks the noun form by the last digit, but 11 to 14 must be tested first: 21 takes `one`, 3
// takes `few`, while 12 and 0 take `many`.
const char* form(int64_t n, const Forms& f) {
  int64_t t = n % 100;
  if (t >= 11 && t <= 14) return f.many;
  switch (n % 10) {
    case 1: return f.one;
    case 2: case 3: case 4: return f.few;
    default: return f.many;
  }
}

void add(std::string& out, const char* w) {
  // The tables hold "" for digits that are not spoken; skipping them avoids double blanks.
  if (!*w) return;
  if (!out.empty()) out += ' ';
  out += w;
}

// Words of 1..999.
void triple(std::string& out, int n, bool feminine) {
  add(out, kHundreds[n / 100]);
  int t = n % 100;
  // 10 to 19 are single words, so 115 is "сто пятнадцать"; other values are put together from tens
  // and units.
  if (t >= 10 && t < 20) {
    add(out, kTeens[t - 10]);
  } else {
    add(out, kTens[t / 10]);
    const char* const* units = feminine ? kUnitsF : kUnitsM;
    add(out, units[t % 10]);
  }
}

// Splits the number into groups of three digits, each followed by its own noun, and leaves out
// empty groups. 2001005 gives groups 0, 2 and 1 with rest 5: "два миллиона одна тысяча пять". The
// last group's gender comes from the caller, since its noun is the currency.
std::string words(int64_t n, bool feminine) {
  if (n == 0) return "ноль";
  std::string out;
  const Forms* groups[3] = {&kBillion, &kMillion, &kThousand};
  int64_t scale[3] = {1000000000, 1000000, 1000};
  for (int i = 0; i < 3; ++i) {
    int64_t g = n / scale[i] % 1000;
    if (n >= scale[i] * 1000 && i == 0) g = n / scale[i];  // beyond billions: keep the count
    if (g) {
      if (g >= 1000) {
        // Such a count is written in digits, 1234 billions as "1234 миллиарда". Only the first
        // group can get here, so `out` is still empty and needs no blank.
        out += std::to_string(g);
      } else {
        triple(out, static_cast<int>(g), groups[i]->feminine);
      }
      add(out, form(g, *groups[i]));
    }
  }
  int rest = static_cast<int>(n % 1000);
  if (rest) triple(out, rest, feminine);
  return out;
}

// Upper-cases the first CP866 letter.
void capitalise(std::string& s) {
  if (s.empty()) return;
  unsigned c = static_cast<unsigned char>(s[0]);
  // The small letters lie in two separate ranges in CP866, each with its own distance to the
  // capitals. A leading digit stays as it is.
  if (c >= 160 && c <= 175) c -= 32;
  else if (c >= 224 && c <= 239) c -= 80;
  else if (c >= 'a' && c <= 'z') c -= 32;
  s[0] = static_cast<char>(c);
}

}  // namespace

// Reads the amount from its text digit by digit, so no binary rounding creeps in. A comma or a
// period starts the fraction, a second one ends the reading, and other characters are passed over:
// "1 234,5" is 1234 roubles 50 kopecks.
std::string PROPIS(std::string_view amount, bool dollars) {
  int64_t whole = 0;
  int cents = 0, cdigits = 0;
  bool point = false;
  for (char c : amount) {
    if (c == '.' || c == ',') {
      if (point) break;
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (!point) {
        // Keeps the value well inside 64 bits: once it has 15 digits, further ones are ignored.
        if (whole < 100000000000000LL) whole = whole * 10 + (c - '0');
      } else if (cdigits < 2) {
        // Digits after the second are dropped without rounding, so "1.999" has 99 cents.
        cents = cents * 10 + (c - '0');
        ++cdigits;
      }
    }
  }
  // A single fraction digit means tenths: "5,5" is 50 kopecks, not 5.
  if (cdigits == 1) cents *= 10;
  const Forms& big = dollars ? kDollar : kRouble;
  const Forms& small = dollars ? kCent : kKopeck;
  std::string utf8 = words(whole, big.feminine) + " " + form(whole, big);
  char kk[12];  // room for any int, though cents is 0..99
  std::snprintf(kk, sizeof kk, "%02d", cents);
  utf8 += std::string(" ") + kk + " " + form(cents, small);
  // The word tables are UTF-8, while `capitalise` works on single CP866 bytes, so the conversion
  // has to come first.
  std::string out = term::utf8_to_cp866(utf8);
  capitalise(out);
  return out;
}

XB_FUNCTION(PROPIS) {
  std::string a = args[0].is_char() ? args[0].str() : std::string();
  bool dollars = args[1].is_logical() && args[1].logical();
  return xb::Value::chars(PROPIS(a, dollars));
}

}  // namespace kwz
