#include "xbase/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "xbase/date.h"
#include "xbase/set.h"

namespace kwz::xb {

namespace {

// Significant digits a double is trusted with when it is rounded on its decimal text.
constexpr int kSig = 15;

// The digits of a >= 0 as 15 significant digits and the decimal exponent of the first one,
// or exact digits for integers small enough to be exact.
void sig_digits(double a, std::string& digits, int& exp10) {
  if (a == 0) {
    digits = "0";
    exp10 = 0;
    return;
  }
  char buf[64];
  if (a < 1e17 && a == std::floor(a)) {
    std::snprintf(buf, sizeof buf, "%.0f", a);
    digits = buf;
    exp10 = static_cast<int>(digits.size()) - 1;
    return;
  }
  std::snprintf(buf, sizeof buf, "%.*e", kSig - 1, a);
  // d.dddddddddddddde+XX
  digits.clear();
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  exp10 = *p == 'e' ? std::atoi(p + 1) : 0;
}

bool all_zero(const std::string& s) {
  for (char c : s)
    if (c >= '1' && c <= '9') return false;
  return true;
}

int default_int_width(const Value& n) {
  (void)n;
  return 10;
}

}  // namespace

std::string decimal_text(double a, int dec) {
  if (dec < 0) dec = 0;
  if (!std::isfinite(a)) return "*";
  a = std::fabs(a);
  std::string digits;
  int e = 0;
  sig_digits(a, digits, e);
  // Digits kept: the integer digits (e + 1) plus `dec` decimals.
  int keep = e + 1 + dec;
  std::string kept;  // digits of round(a * 10^dec) as an integer
  if (keep < 0) {
    kept = "0";
  } else {
    kept = digits.substr(0, std::min<size_t>(static_cast<size_t>(keep), digits.size()));
    bool up = static_cast<size_t>(keep) < digits.size() && digits[static_cast<size_t>(keep)] >= '5';
    if (static_cast<int>(kept.size()) < keep) kept.append(static_cast<size_t>(keep) - kept.size(), '0');
    if (up) {
      int i = static_cast<int>(kept.size()) - 1;
      for (; i >= 0; --i) {
        if (kept[static_cast<size_t>(i)] == '9') {
          kept[static_cast<size_t>(i)] = '0';
        } else {
          ++kept[static_cast<size_t>(i)];
          break;
        }
      }
      if (i < 0) kept.insert(kept.begin(), '1');
    }
    if (kept.empty()) kept = "0";
  }
  // Split into integer part and `dec` decimals.
  if (static_cast<int>(kept.size()) <= dec) kept.insert(0, static_cast<size_t>(dec) + 1 - kept.size(), '0');
  std::string ip = kept.substr(0, kept.size() - static_cast<size_t>(dec));
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  if (dec == 0) return ip;
  return ip + "." + kept.substr(kept.size() - static_cast<size_t>(dec));
}

double round_decimal(double a, int dec) {
  if (!std::isfinite(a)) return a;
  if (dec >= 0) {
    std::string t = decimal_text(a, dec);
    double r = std::strtod(t.c_str(), nullptr);
    return a < 0 ? -r : r;
  }
  double scale = std::pow(10.0, -dec);
  if (!std::isfinite(scale)) return 0;  // every double is nearer 0 than that power of ten
  std::string t = decimal_text(a / scale, 0);
  double r = std::strtod(t.c_str(), nullptr) * scale;
  return a < 0 ? -r : r;
}

std::string xb_str(double n, int width, int dec) {
  if (width <= 0) return "";
  if (dec < 0) dec = 0;
  if (dec > width) dec = width;
  if (!std::isfinite(n)) return std::string(static_cast<size_t>(width), '*');
  auto text = [&](int d) {
    std::string t = decimal_text(n, d);
    if (n < 0 && !all_zero(t)) t.insert(t.begin(), '-');
    return t;
  };
  auto padded = [&](std::string t) {
    t.insert(0, static_cast<size_t>(width) - t.size(), ' ');
    return t;
  };
  std::string t = text(dec);
  if (static_cast<int>(t.size()) <= width) return padded(std::move(t));
  if (dec > 0) {
    // Decimals that do not fit are dropped; start at the most that can fit beside the
    // integer part (rounding to fewer decimals can still carry into it, hence the loop).
    int intlen = static_cast<int>(text(0).size());
    int d = std::min(dec - 1, width - intlen - 1);
    for (; d >= 1; --d) {
      t = text(d);
      if (static_cast<int>(t.size()) <= width) return padded(std::move(t));
    }
    t = text(0);
    if (static_cast<int>(t.size()) <= width) return padded(std::move(t));
  }
  return std::string(static_cast<size_t>(width), '*');
}

int display_width(const Value& n) {
  if (n.width() != 0) return n.width();
  int dec = n.dec();
  std::string t = decimal_text(n.num(), dec);
  if (n.num() < 0 && !all_zero(t)) t.insert(t.begin(), '-');
  int frac = dec > 0 ? dec + 1 : 0;
  int intw = static_cast<int>(t.size()) - frac;
  if (intw < default_int_width(n)) intw = default_int_width(n);
  return intw + frac;
}

std::string xb_str(const Value& n) { return xb_str(n.num(), display_width(n), n.dec()); }

std::string xb_str_trimmed(const Value& n) {
  std::string s = xb_str(n);
  size_t p = s.find_first_not_of(' ');
  return p == std::string::npos ? std::string() : s.substr(p);
}

std::string xb_num_display(const Value& n) {
  const Settings& s = settings();
  if (!s.fixed) return xb_str(n);
  int w = display_width(n);
  int d = n.dec();
  int intw = w - (d > 0 ? d + 1 : 0);
  int nd = s.decimals;
  return xb_str(n.num(), intw + (nd > 0 ? nd + 1 : 0), nd);
}

std::string xb_display(const Value& v) {
  switch (v.type()) {
    case Type::Nil: return "NIL";
    case Type::Char:
    case Type::Memo: return v.str();
    case Type::Num: return xb_num_display(v);
    case Type::Date: return dtoc(v.date());
    case Type::Logical: return v.logical() ? ".T." : ".F.";
    case Type::Array: return "{...}";
    case Type::Block: return "{||...}";
    case Type::Object: return std::string(v.obj().class_name()) + " Object";
  }
  return "";
}

}  // namespace kwz::xb
