// Small text helpers of the UI services (CP866 letters).
#pragma once

#include <string>
#include <string_view>

namespace kwz::ui {

std::string upper_ascii(std::string_view s);
// Upper case in code page 866: Latin and Cyrillic letters.
char upper_cp866(char c);
std::string upper_cp866(std::string_view s);
bool is_letter_cp866(unsigned char c);
// The letter that picks a prompt or a button: its first non-blank character in upper case
// (0 for a blank text).
char first_letter(std::string_view s);

}  // namespace kwz::ui
