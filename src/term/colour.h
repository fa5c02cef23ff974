// Colour strings: up to five "fore/back" pairs separated by commas, one per slot.
// A cell attribute is foreground + 16 * background (0-15 each).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kwz::term {

using Attr = uint8_t;

enum Slot : int { STANDARD = 0, ENHANCED = 1, BORDER = 2, BACKGROUND = 3, UNSELECTED = 4 };

inline constexpr std::string_view kDefaultColour = "W/N,N/W,N,N,N/W";

// The attribute of one colour pair ("W+/B", "+GR/B", "15/1", "N/W*", "I", "X/B", ...).
// An empty or unreadable pair gives `fallback`.
Attr parse_pair(std::string_view pair, Attr fallback = 0x07);

// The pair text of an attribute, as a colour string would write it ("W+/B").
std::string pair_text(Attr a);

// The five slots in force.
class Colours {
 public:
  Colours() { set(""); }
  // SETCOLOR semantics: "" restores the default; an empty or missing slot keeps its value.
  // Returns the string in force before.
  std::string set(std::string_view colours);
  // The full five-slot string.
  std::string text() const;
  Attr attr(Slot s = STANDARD) const { return attrs_[s]; }
  // The attribute of slot `s` of a colour argument (DISPBOX, DEVOUT, ALERT): an empty argument
  // or an empty slot falls back to the same slot in force.
  Attr of(std::string_view colours, Slot s = STANDARD) const;

 private:
  std::array<std::string, 5> texts_;
  std::array<Attr, 5> attrs_{};
};

}  // namespace kwz::term
