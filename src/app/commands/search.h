// Search commands of the current work slot: locate, continue, set filter, seek and go to.
// Setting a filter builds the filtered record list (RECBUF, LISTCOUNT) that the main browse
// then navigates; locate and continue in a filtered browse search that list in its order.
#pragma once

#include <optional>
#include <string>

namespace kwz {

int F_LOCATE();
void F_CONTIN();
// With an expression (the view loader), it is used instead of asking.
void F_FILTER(std::optional<std::string> expression = std::nullopt);
void F_SEEK();
void F_GO();

// The three remembered texts (last locate, filter and seek answers), shared by all slots.
struct SearchTexts {
  std::string locate, filter, seek;
};
SearchTexts& search_texts();

}  // namespace kwz
