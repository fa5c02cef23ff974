// SET() by number, and how other layers take over a setting they own (the terminal's COLOR
// and CURSOR, the output channels' ALTFILE/EXTRAFILE/PRINTFILE files).
#pragma once

#include <functional>

#include "xbase/value.h"

namespace kwz::xb {

// Classic SET() numbers.
enum SetNumber : int {
  _SET_EXACT = 1, _SET_FIXED, _SET_DECIMALS, _SET_DATEFORMAT, _SET_EPOCH, _SET_PATH,
  _SET_DEFAULT, _SET_EXCLUSIVE, _SET_SOFTSEEK, _SET_UNIQUE, _SET_DELETED, _SET_CANCEL,
  _SET_DEBUG, _SET_TYPEAHEAD, _SET_COLOR, _SET_CURSOR, _SET_CONSOLE, _SET_ALTERNATE,
  _SET_ALTFILE, _SET_DEVICE, _SET_EXTRA, _SET_EXTRAFILE, _SET_PRINTER, _SET_PRINTFILE,
  _SET_MARGIN, _SET_BELL, _SET_CONFIRM, _SET_ESCAPE, _SET_INSERT, _SET_EXIT, _SET_INTENSITY,
  _SET_SCOREBOARD, _SET_DELIMITERS, _SET_DELIMCHARS, _SET_WRAP, _SET_MESSAGE, _SET_MCENTER,
  _SET_SCROLLBREAK, _SET_EVENTMASK, _SET_VIDEOMODE, _SET_MBLOCKSIZE, _SET_MFILEEXT,
  _SET_STRICTREAD, _SET_OPTIMIZE, _SET_AUTOPEN, _SET_AUTORDER, _SET_AUTOSHARE,
  _SET_COUNT = _SET_AUTOSHARE
};

// A setting taken over by another layer: called with the new value (null when SET() only
// asks) and the append flag of the file settings; answers the value in force before the call.
using SetHook = std::function<Value(const Value* new_value, bool append)>;
// Installs (or, with an empty hook, removes) the hook of a setting.
void set_hook(int n, SetHook hook);

// SET(n [, new [, append]]) from C++: the value before the call; `new_value` null only asks.
Value set_value(int n, const Value* new_value = nullptr, bool append = true);

}  // namespace kwz::xb
