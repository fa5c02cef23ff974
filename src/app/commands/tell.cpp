/*
 * Shows a message of any length as a box, by breaking the text into short lines and putting the
 * heading above them.
 */
#include "app/commands/tell.h"

#include "app/util/msgsay.h"

namespace kwz {

std::vector<std::string> wrap_lines(std::string_view text, size_t width) {
  std::vector<std::string> out;
  while (!text.empty()) {
    if (text.size() <= width) {
      out.emplace_back(text);
      break;
    }
    // The search starts at index width, so a blank just after a full line counts: at width 5,
    // "hello world" gives "hello" and "world".
    size_t cut = text.rfind(' ', width);
    if (cut == std::string_view::npos || cut == 0) cut = width;
    out.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return out;
}

void tell(std::string_view head, std::string_view text) {
  std::vector<std::string> lines;
  if (!head.empty()) lines.emplace_back(head);
  for (std::string& l : wrap_lines(text)) lines.push_back(std::move(l));
  if (lines.empty()) lines.emplace_back();
  MSGSAY(lines);
}

}  // namespace kwz
