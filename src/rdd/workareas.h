// The work-area table: numbered areas 1..kMaxAreas, the current area, aliases, and the C++
// entry points the rest of the program uses (the xBase functions call the same).
//
//   rdd::select_area(3);                                   // DBSELECTAREA(3); 0 = lowest free
//   if (!rdd::use_area(false, "", "clients.dbf", "", true, false)) ... rdd::net_err() ...
//   rdd::Area& a = rdd::current_or_raise("MYCMD");         // the open table of the current area
//   rdd::db_go_top(a); rdd::db_skip(a, 1);                 // moves (ops.h), children follow
//   xb::Value v = rdd::field_get(a, a.field_index("NAME"));
//   a.put_value(a.field_index("NAME"), xb::Value::chars("Anna"));
//   a.clear_filter(); a.set_filter(block, "AGE > 30");     // then db_go_top(a)
//   rdd::with_area(rdd::alias_area("KIDS"), [&] { ...; return xb::Value(); });
//   rdd::close_area();                                     // DBCLOSEAREA()
//
// Expressions see the current area's fields by name and other areas' as ALIAS->FIELD and
// ALIAS->(expr) through the resolver installed here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "rdd/area.h"

namespace kwz::rdd {

inline constexpr int kMaxAreas = 250;

// Current work area number (1 at start).
int current_number();
namespace detail {
extern Area* current_area;  // kept by every change of the current area or of its slot
}
// The current area's object, or null when no table is open in it.  Inline: asked on every
// field a script or a filter reads.
inline Area* current() { return detail::current_area; }
// The area object of a number, or null when it is unused.
Area* area_at(int n);
// Selects an area by number; 0 selects the lowest free one. Answers the new current number.
int select_area(int n);
// The number for an alias text (an all-digit text is a number, the single letters A..L name
// areas 1..12 when no alias of that name exists), 0 when unknown.
int area_of_alias(std::string_view alias);
// Selects by alias; an unknown alias raises "Alias does not exist" (15/1002).
int select_alias(std::string_view alias);
// A Value naming an area (number or alias text) to its number; unknown alias raises.
int area_of_value(const Value& v);
int lowest_free_area();

// Whether a text can be an alias (a letter or "_" first, then letters, digits, "_").
bool valid_alias(std::string_view alias);
// The area bound to an alias (upper-cased before lookup), 0 when none.
int alias_area(std::string_view alias);
// Binds/unbinds an alias to/from an area (used by the generic open/close and by SQL areas).
void bind_alias(std::string_view alias, int area);
void unbind_alias(std::string_view alias);

// The alias the runtime gives a file: the base name without path and extension, upper case,
// made valid (other characters become "_", a leading digit gets a "_" before it).
std::string alias_from_file(std::string_view file);

// DBUSEAREA: open a table. driver "" = default; alias "" = from the file name. Answers true when
// open; on failure NETERR() is true (errors go through the handler first).
bool use_area(bool new_area, std::string_view driver, std::string_view file,
              std::string_view alias, bool shared, bool readonly);
// Told what an open found wrong with a table's files (a missing memo file or structural
// index, a repaired count); the table is open. None by default: the browse tells it its own way.
using OpenNoticeHook = std::function<void(const std::string& notice)>;
void set_open_notice_hook(OpenNoticeHook hook);
// DBCLOSEAREA on the current area; close_all closes every area and selects area 1.
void close_area();
void close_all();

// Creates a table with a driver (DBCREATE). Answers true on success.
bool create_table(std::string_view file, const std::vector<FieldInfo>& structure,
                  std::string_view driver = {});

// NETERR() flag.
bool net_err();
void set_net_err(bool v);

// Runs fn with area n selected, then selects the previous area again (also on exceptions).
Value with_area(int n, const std::function<Value()>& fn);

// The area of the current number, raising "Workarea not in use" when there is none
// (for operations that need a table).
Area& current_or_raise(std::string_view operation);

// Places an area object made outside use_area (an in-memory area) into the lowest free area;
// answers its number (0 when none is free). remove_area closes and drops it.
int install_area(std::unique_ptr<Area> a);
void remove_area(int n);
// Places an area object at area n (closing what is open there first); false when n is out of
// range.
bool place_area(int n, std::unique_ptr<Area> a);

// Installs the work areas' field resolver (done once at start by a static initialiser).
void install_resolver();

// Allocates a new serial number for an area's open.
uint64_t next_serial();

}  // namespace kwz::rdd
