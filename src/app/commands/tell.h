// A message box for texts that may not fit one screen line (an engine's error with a full
// path): the text is broken at blanks into lines of at most 70 characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kwz {

std::vector<std::string> wrap_lines(std::string_view text, size_t width = 70);
// MSGSAY of the wrapped text, with `head` as the first line when it is not empty.
void tell(std::string_view head, std::string_view text = {});

}  // namespace kwz
