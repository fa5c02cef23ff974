// The main work loop: shows the current work slot in the browse, and dispatches the keys the
// browse hands back to the menus and commands. It owns the private variables through which
// commands signal it (PRKORF, PRKORST, CDATA, ...).
#pragma once

#include <string>

#include "xbase/value.h"

namespace kwz {

// WRKDOC(argument): a table or view file to open first, or "". Never returns: the program ends
// through the exit path (which unwinds it).
[[noreturn]] void WRKDOC(const std::string& argument);

// DBFLUSR(list): keeps the browse's column position across browse calls and fills the memo
// window. Called by the loop's status block.
void DBFLUSR(const xb::Value& list);

// The text of the browse box's title for the current slot.
std::string wrkdoc_title();
// The counter written on the bottom frame line of the main browse.
std::string wrkdoc_counter(const xb::Value& list);

}  // namespace kwz
