// TYPE(): the type of an expression given as text, without raising.
#pragma once

#include <string>
#include <string_view>

namespace kwz::xb {

// "C" "N" "D" "L" "M" "A" "B" "O"; "U" for an empty text, an unknown name or alias, a bound
// error or a NIL result; "UE" for a syntax error or any other runtime error; "UI" when the text
// calls a function that is unknown or marked as a user function (nothing is then evaluated).
std::string type_of_text(std::string_view text);

// Marks a registered function as a user function: TYPE() answers "UI" for texts that call it
// instead of evaluating them (for routines with side effects such as dialogs).
void mark_user_function(std::string_view name);
bool is_user_function(std::string_view name);

}  // namespace kwz::xb
