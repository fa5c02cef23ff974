// A small CSV reader (quoted fields with embedded newlines) and code page conversion to UTF-8,
// for comparing what the engine reads with dumps made by other readers.
#pragma once

#include <iconv.h>

#include <string>
#include <vector>

namespace kwz::engine::test {

inline std::vector<std::vector<std::string>> parse_csv(const std::string& s) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, any = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') cell += '"', ++i;
        else quoted = false;
      } else {
        cell += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(cell);
      cell.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      row.push_back(cell);
      rows.push_back(row);
      row.clear();
      cell.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  if (any || !cell.empty()) {
    row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

// bytes in code page cp (an iconv name such as "CP850") as UTF-8; "" on failure.
inline std::string to_utf8(const std::string& bytes, const char* cp) {
  bool ascii = true;
  for (unsigned char c : bytes) ascii &= c < 128;
  if (ascii) return bytes;
  iconv_t cd = iconv_open("UTF-8", cp);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inleft = bytes.size(), outleft = out.size();
  char* o = out.data();
  size_t r = iconv(cd, &in, &inleft, &o, &outleft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - outleft);
  return out;
}

// "\x0102ff" -> bytes; false when s is not in that form.
inline bool unhex(const std::string& s, std::string* out) {
  if (s.size() < 2 || s[0] != '\\' || s[1] != 'x' || (s.size() - 2) % 2) return false;
  out->clear();
  for (size_t i = 2; i < s.size(); i += 2) {
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    int hi = v(s[i]), lo = v(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace kwz::engine::test
