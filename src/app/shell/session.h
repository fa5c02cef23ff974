// The session's global state: named variables that every routine and every user expression
// sees by name.  C++ reads and writes them through these accessors (never through copies), so
// a private of the same name declared by a routine hides the global exactly as it does for
// the xBase code.
#pragma once

#include <string>
#include <string_view>

#include "xbase/memvar.h"
#include "xbase/value.h"

namespace kwz {

using xb::Value;

// Number of work slots.
inline constexpr int kSlots = 15;

// Fields of an MSMODE record (per-slot open mode).
namespace mode {
enum : int { EXCLUSIVE = 1, READONLY = 2, FIELDS = 2 };
}
// Fields of an MSMSF record (per-slot browse state).
namespace slot {
enum : int { COLUMNS = 1, TITLES, COLTEXTS, FILTERED, FILTCOUNT, RECBUF, DRIVER, FIELDS = DRIVER };
}
// Elements of the menu description AMMENU and of its item records.
namespace ammenu {
enum : int { TITLE_COLOR = 1, TITLES, KEY_COLOR, KEYS };
}
namespace item {
enum : int { TEXT = 1, UNUSED, ROW, COL };
}

namespace session {

// The visible value of a variable; NIL when there is none.
Value get(std::string_view name);
// Assigns the visible binding (a new private of the innermost frame when there is none).
void put(std::string_view name, Value v);
int get_int(std::string_view name, int dflt = 0);
bool get_bool(std::string_view name, bool dflt = false);
std::string get_str(std::string_view name, std::string_view dflt = {});

// Creates the session variables with their defaults: the global ones as publics (reset to
// their defaults when they exist already), the start-up ones as privates of `startup`.
void create(xb::PrivateFrame& startup);

// The menu description with its default contents.
Value make_ammenu();

// Element `i` (1-based) of the array held by a variable, and writing it; NIL / no-op when
// the variable is no array or the index is outside it.
Value elem(std::string_view array_name, int i);
void set_elem(std::string_view array_name, int i, Value v);
// Field `f` of record `i` of an array of records (MSMODE, MSMSF).
Value field(std::string_view array_name, int i, int f);
void set_field(std::string_view array_name, int i, int f, Value v);

// Frequently read state.
inline int improc() { return get_int("IMPROC"); }
inline int lenmsf() { return get_int("LENMSF"); }
inline std::string mypath() { return get_str("MYPATH"); }
inline int numdriv() { return get_int("NUMDRIV", 1); }
inline bool mode43() { return get_bool("MODE43"); }
std::string oramka();
std::string dramka();
// The engine's table type number of a driver number: DBE_CDX 2, DBE_NTX 1, DBE_XDT 3.
int engine_file_type(int numdriv);
// The working directory as MYPATH holds a directory: with a trailing "/" ("/" at the root).
std::string working_dir_path();
// The driver name MSDRIV[numdriv] ("" when out of range).
std::string driver_name(int numdriv);

}  // namespace session

// OUTCTRLS(description): paints a menu description; true.
bool OUTCTRLS(const Value& description);

}  // namespace kwz
