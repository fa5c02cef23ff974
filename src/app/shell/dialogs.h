// The small modal dialogs every command uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kwz {

// MSGGET: a one-line input box on rows 8-11; "" after Esc, else the text without trailing
// blanks.  The picture defaults to "@S50"; the buffer holds 200 characters.
std::string MSGGET(std::string_view prompt, std::string_view picture = {},
                   std::string_view initial = {});
// MSGYESNO: true for "Y"/"y", false for "N"/"n" or Esc.
bool MSGYESNO(std::string_view question);
// MSGINF: shows a text on the information line, or (nullopt) redraws the pending one once.
void MSGINF(std::optional<std::string_view> text = std::nullopt);
// SHADOW: a shadow right of and below a box.
void SHADOW(int top, int left, int bottom, int right);

}  // namespace kwz
