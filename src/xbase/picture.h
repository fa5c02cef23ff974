// Picture clauses: parsing, TRANSFORM() formatting, and the template rules the GET system
// reuses for display and input.
//
// A picture that starts with "@" holds function codes up to the first blank and the template
// after that one blank; any other picture is all template.
#pragma once

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz::xb {

struct Picture {
  // Function codes (letters in any case).
  bool B = false;       // numbers left-justified
  bool C = false;       // " CR" after positive numbers
  bool X = false;       // " DB" after negative numbers
  bool paren = false;   // "(": negative numbers in parentheses, "(" at the first position
  bool rparen = false;  // ")": the "(" just left of the first digit
  bool Z = false;       // zero shown as blanks
  bool E = false;       // European: "." and "," swapped; dates dd/mm/yy
  bool D = false;       // dates in SET DATE format; character text shaped as a date
  bool R = false;       // template literals inserted into character values
  bool upper = false;   // "!": letters upper-cased
  bool A = false;       // GET: letters only
  bool K = false;       // GET: first data key clears the buffer
  int S = 0;            // "S<n>": display width (GET scrolls), 0 = none
  std::string functions;  // the function letters as written (without "@")
  std::string tmpl;       // the template ("" when none)
};

Picture parse_picture(std::string_view pic);

// TRANSFORM(value, picture). C, M, N, D, L values; other types raise EG_ARG (TRANSFORM).
std::string transform(const Value& v, const Picture& p);
std::string transform(const Value& v, std::string_view pic);

// A number formatted with a numeric template alone (digit positions, point,
// commas, $ and * fill, sign, asterisks on overflow).
std::string format_num_template(double n, std::string_view tmpl);

// Template characters.
// For character values: 9 # A N X L Y ! take a value character; anything else is a literal.
bool is_char_template_pos(char t) noexcept;
// For numbers: 9 # A N X ! $ * are digit positions; "." the point; "," a separator.
bool is_num_digit_pos(char t) noexcept;
// GET input: whether key character `c` may be typed at template position `t` of a value of
// the given kind ('C', 'N', 'L', 'D'); `c` is upper-cased where the position asks for it.
bool template_accepts(char t, char& c, char kind) noexcept;
// The template GET and TRANSFORM use for a character value shaped like a date (@D): the
// SET DATE format with its letters as "9" positions.
std::string date_template();

}  // namespace kwz::xb
