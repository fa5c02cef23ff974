// The character set of each work slot: OEM (code page 866, the console's own, shown as stored)
// or ANSI (Windows code page 1251, converted for display and back for storing).
//
// A slot's set is chosen when it is opened: from the table's language byte, or, when the byte
// says nothing, guessed from the text the table holds, and else the default (the CHARSET
// toggle, first from the configuration file).  LWINCHAR is the set of the current slot: it is
// loaded when the slot becomes current and kept for the slot when another one does, so
// routines, user expressions and scripts read and change the current slot's set by that name,
// as when there was one set for all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kwz {

// The set a language byte names: true ANSI, false OEM, nullopt when the byte names neither
// (0, "not specified", or another code page).
std::optional<bool> charset_of_language_byte(int byte);

// Counts of the upper-half bytes that only one of the two code pages uses for its letters.
struct CharsetCounts {
  long oem = 0;   // 0x80-0xAF: capitals and small a to p in 866; punctuation in 1251
  long ansi = 0;  // 0xC0-0xDF and 0xF0-0xFF: capitals and small r to ya in 1251; frames in 866
  void add(std::string_view text);
};
// The set the counts show clearly, nullopt when they do not (too few letters or no clear side).
std::optional<bool> guess_charset(const CharsetCounts& c);

// The current slot's set: LWINCHAR after it has followed the current slot.
bool table_ansi();
// The set of any slot (the current one's is LWINCHAR).
bool slot_ansi(int slot);
// Chooses the set of a table just opened into `slot` (the current work area) and makes it the
// current set.  Answers the information-line text when the set was guessed from the data, ""
// when the language byte decided or there was nothing to guess from.
std::string choose_slot_charset(int slot);
// The CHARSET toggle: switches the current slot's set, which is also the default from then on.
void toggle_charset();
// Forgets the default and the slot LWINCHAR belongs to (a new session).
void reset_charsets();

}  // namespace kwz
