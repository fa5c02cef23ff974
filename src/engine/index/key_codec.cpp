/*
 * Turns numbers, dates and text into keys that memcmp can order, and turns stored keys back into
 * values. The binary path maps a double to eight big-endian bytes, and dates reuse it through
 * their day number; the text path writes padded digits. normalized_key decodes a number or date of
 * either form and encodes it again in one form per type. The functions share no state, and the
 * encoders fill a caller's buffer that must hold the full key length.
 */
#include "engine/index/key_codec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kwz::engine::idx {

// The bits of a positive double already sort correctly, so setting the sign bit only lifts it
// above the negatives. Negative ones sort backwards, so every bit is flipped: 1.0 (3FF0...)
// becomes BFF0... and -1.0 (BFF0...) becomes 400FFFFF...
void encode_double(double x, uint8_t out[8]) {
  uint64_t u;
  std::memcpy(&u, &x, 8);
  if (x == 0.0) u = 0;  // -0.0 sorts with +0.0
  if (u >> 63)
    u = ~u;
  else
    u |= 0x8000000000000000ull;
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(u >> (56 - 8 * i));
}

double decode_double(const uint8_t in[8]) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | in[i];
  if (u >> 63)
    u &= 0x7FFFFFFFFFFFFFFFull;
  else
    u = ~u;
  double x;
  std::memcpy(&x, &u, 8);
  return x;
}

// Counts years from March, so the leap day falls at the end of a year and (153 * mm + 2) / 5 gives
// the days before each month. For y = 2000, m = 1, d = 1: a = 1, yy = 6799, mm = 10, result
// 2451545.
int32_t jdn_from_ymd(int y, int m, int d) {
  int a = (14 - m) / 12;
  int yy = y + 4800 - a;
  int mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

void ymd_from_jdn(int32_t jdn, int& y, int& m, int& d) {
  int64_t a = int64_t(jdn) + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t dd = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * dd / 4;
  int64_t mm = (5 * e + 2) / 153;
  d = int(e - (153 * mm + 2) / 5 + 1);
  m = int(mm + 3 - 12 * (mm / 10));
  y = int(100 * b + dd - 4800 + mm / 10);
}

void encode_char(std::string_view s, size_t len, uint8_t* out) {
  size_t n = s.size() < len ? s.size() : len;
  std::memcpy(out, s.data(), n);
  std::memset(out + n, ' ', len - n);
}

void encode_ntx_number(double v, size_t len, int dec, uint8_t* out) {
  char buf[400];
  if (!std::isfinite(v)) v = 0;
  bool neg = v < 0;
  // Rounding to the key's decimals first keeps -0.001 at 2 decimals from becoming a negative zero.
  double mag = std::fabs(v);
  int n = std::snprintf(buf, sizeof buf, "%0*.*f", int(len), dec < 0 ? 0 : dec, mag);
  if (n < 0 || size_t(n) > len) {
    std::memset(out, neg ? 0x5C - '9' : '9', len);  // does not fit: the largest magnitude
    return;
  }
  bool zero = true;
  for (int i = 0; i < n; ++i)
    if (buf[i] >= '1' && buf[i] <= '9') zero = false;
  for (size_t i = 0; i < len; ++i) {
    uint8_t c = uint8_t(buf[i]);
    // Digits '0'..'9' become 0x2C..0x23, below every plain digit and in reverse order, while '.'
    // (0x2E) maps to itself. So -5 in three positions is 2C 2C 27.
    out[i] = (neg && !zero) ? uint8_t(0x5C - c) : c;
  }
}

double decode_ntx_number(const uint8_t* in, size_t len) {
  std::string s(reinterpret_cast<const char*>(in), len);
  bool neg = !s.empty() && uint8_t(s[0]) >= 0x23 && uint8_t(s[0]) <= 0x2C;
  if (neg)
    for (char& c : s) c = char(0x5C - uint8_t(c));
  double v = std::strtod(s.c_str(), nullptr);
  return neg ? -v : v;
}

void encode_date(Format f, int32_t jdn, uint8_t out[8]) {
  if (binary_keys(f)) {
    encode_double(double(jdn), out);
    return;
  }
  if (jdn <= 0) {
    std::memset(out, ' ', 8);
    return;
  }
  int y, m, d;
  ymd_from_jdn(jdn, y, m, d);
  char buf[36];  // room for any three ints
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m, d);
  std::memcpy(out, buf, 8);
}

int32_t decode_date(Format f, const uint8_t in[8]) {
  if (binary_keys(f)) return int32_t(decode_double(in));
  int v[8];
  for (int i = 0; i < 8; ++i) {
    // Blanks or any other non-digit read as the empty date, 0.
    if (in[i] < '0' || in[i] > '9') return 0;
    v[i] = in[i] - '0';
  }
  int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], m = v[4] * 10 + v[5], d = v[6] * 10 + v[7];
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  return jdn_from_ymd(y, m, d);
}

std::string normalized_key(Format f, KeyType t, const uint8_t* key, size_t len) {
  switch (t) {
    case KeyType::Logical:
      return std::string(1, char(len > 0 && (key[0] == 'T' || key[0] == 't') ? 1 : 0));
    case KeyType::Numeric: {
      uint8_t b[8];
      if (binary_keys(f) && len == 8) {
        std::memcpy(b, key, 8);
      } else if (binary_keys(f) && len == 4) {
        // An integer key: big-endian value + 2^31.
        uint32_t u = uint32_t(key[0]) << 24 | uint32_t(key[1]) << 16 | uint32_t(key[2]) << 8 | key[3];
        // Flipping the top bit undoes the 2^31 offset: 80000005 becomes 5 and 7FFFFFFF becomes -1.
        encode_double(double(int32_t(u ^ 0x80000000u)), b);
      } else
        encode_double(decode_ntx_number(key, len), b);
      return std::string(reinterpret_cast<char*>(b), 8);
    }
    case KeyType::Date: {
      if (len < 8) return std::string(8, ' ');
      int32_t j = decode_date(f, key);
      uint8_t b[8];
      // Asking for the NTX form gives text whatever f is; an empty date comes out as eight spaces.
      encode_date(Format::Ntx, j, b);
      return std::string(reinterpret_cast<char*>(b), 8);
    }
    default:
      return std::string(reinterpret_cast<const char*>(key), len);
  }
}

}  // namespace kwz::engine::idx
