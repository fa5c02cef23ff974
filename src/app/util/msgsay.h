// MSGSAY: the centred one-line message box that waits for a key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kwz {

// Shows the text in a box on rows 10-12 in the colour given ("+W/R" when empty), waits for
// one key and restores the screen and the colour.  Always true.
bool MSGSAY(std::string_view text, std::string_view colour = {});
// The same box with several lines, one under the other (rows 10 to 11 + lines).
bool MSGSAY(const std::vector<std::string>& lines, std::string_view colour = {});

}  // namespace kwz
