// Index keys as bytes: every key type is encoded so that unsigned byte order is key order.
// The two index formats disagree on numbers and dates (text in NTX, order-preserving doubles in
// CDX), so each encoder takes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kwz::engine::idx {

// The engine's key type codes (what the order information reports).
enum class KeyType : uint8_t { None = 0, Logical = 1, Numeric = 2, Date = 3, Character = 4 };

// XDI keys are encoded as compound (CDX) keys are: binary numbers and dates.
enum class Format : uint8_t { Ntx, Cdx, Xdi };
inline bool binary_keys(Format f) { return f != Format::Ntx; }

constexpr size_t kNtxMaxKey = 256;
constexpr size_t kCdxMaxKey = 240;
inline size_t max_key_len(Format f) { return f == Format::Ntx ? kNtxMaxKey : kCdxMaxKey; }

// Pad byte of trailing positions (CDX compresses runs of it; partial seeks never use it).
inline uint8_t key_pad(Format f, KeyType t) {
  return (binary_keys(f) && (t == KeyType::Numeric || t == KeyType::Date)) ? 0x00 : 0x20;
}

// Order-preserving IEEE double <-> 8 big-endian bytes.
void encode_double(double x, uint8_t out[8]);
double decode_double(const uint8_t in[8]);

// Days <-> civil dates (proleptic Gregorian).
int32_t jdn_from_ymd(int y, int m, int d);
void ymd_from_jdn(int32_t jdn, int& y, int& m, int& d);

// Character key: raw bytes, space-padded or cut to len.
void encode_char(std::string_view s, size_t len, uint8_t* out);
// NTX numeric key: zero-filled text of |v| with `dec` decimals in `len` positions; negative
// values map every character c to 0x5C - c.
void encode_ntx_number(double v, size_t len, int dec, uint8_t* out);
double decode_ntx_number(const uint8_t* in, size_t len);
// Date key; jdn 0 is the empty date (8 spaces in NTX, 0.0 in CDX).
void encode_date(Format f, int32_t jdn, uint8_t out[8]);
int32_t decode_date(Format f, const uint8_t in[8]);
inline void encode_logical(bool b, uint8_t* out) { out[0] = b ? 'T' : 'F'; }

// A key as the engine hands it out as the current key: logical as one byte 0/1, numeric as
// the 8-byte order-preserving double, date as "YYYYMMDD", character as is.
std::string normalized_key(Format f, KeyType t, const uint8_t* key, size_t len);

}  // namespace kwz::engine::idx
