/*
 * Folds letters to upper case and classifies them byte by byte, either in ASCII alone or in code
 * page 866. first_letter builds on the single-character upper_cp866.
 */
#include "ui/text.h"

namespace kwz::ui {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

char upper_cp866(char c) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and miss the
  // Cyrillic ranges.
  auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  if (u >= 0xA0 && u <= 0xAF) return static_cast<char>(u - 0x20);  // а-п
  if (u >= 0xE0 && u <= 0xEF) return static_cast<char>(u - 0x50);  // р-я
  if (u == 0xF1) return static_cast<char>(0xF0);                   // ё
  return c;
}

std::string upper_cp866(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_cp866(c);
  return out;
}

char first_letter(std::string_view s) {
  for (char c : s)
    if (c != ' ') return upper_cp866(c);
  return 0;
}

bool is_letter_cp866(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0xAF) ||
         (c >= 0xE0 && c <= 0xF1);
}

}  // namespace kwz::ui
