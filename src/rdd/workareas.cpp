/*
 * Keeps a table of numbered slots that own the open areas, together with the current number, the
 * alias map and the NETERR flag, and lets expressions reach fields through it. An area object
 * enters its slot before its table is opened; on closing, the table is closed first and then the
 * alias and the slot are given up. A change of the current number or of a slot has to end in
 * retag(), which refreshes the cached current-area pointer and the resolver's no-field tag. Field
 * positions are cached in the symbols under the area's serial, so a new serial makes the older
 * ones stale.
 */
#include "rdd/workareas.h"

#include <array>
#include <memory>
#include <unordered_map>

#include "xbase/memvar.h"
#include "xbase/resolver.h"
#include "xbase/symbol.h"

namespace kwz::rdd {
namespace {

// Area numbers index the slots directly, hence the extra element: slot 0 stays empty. `current`
// may well name an empty slot. `serial` is the last one handed out, so 0 is no area's real serial.
struct State {
  std::array<std::unique_ptr<Area>, kMaxAreas + 1> areas;
  int current = 1;
  std::unordered_map<std::string, int> aliases;
  bool neterr = false;
  uint64_t serial = 0;
};

// Never destroyed: areas close their tables through the engine, whose own state may already be
// gone when static objects are destroyed at exit. Programs close their areas before they end.
State& st() {
  static State* s = new State;
  return *s;
}

// Keeps the resolver's no-field tag that of the current area; called after every change of the
// current area number or of the area in a slot.
void retag();
// While fields change: every name is asked for until the next retag.
void untag();

// Stores the number unchecked. retag() copes with one out of range, as area_at gives null for it,
// but code that indexes the slots by `current` needs 1..kMaxAreas.
void set_current(int n) {
  st().current = n;
  retag();
}

std::string trimmed_upper(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return xb::upper_name(s.substr(b, e - b));
}

}  // namespace

// Serials are not reused, so an index cached during an earlier open cannot match a later one, even
// in the same slot.
uint64_t next_serial() {
  untag();  // an area is opening with new fields
  return ++st().serial;
}

int current_number() { return st().current; }

namespace detail {
Area* current_area = nullptr;
}

Area* area_at(int n) {
  if (n < 1 || n > kMaxAreas) return nullptr;
  return st().areas[n].get();
}

int lowest_free_area() {
  for (int n = 1; n <= kMaxAreas; ++n)
    if (!st().areas[n]) return n;
  return 0;
}

// With every slot taken, 0 stays 0, fails the range check and leaves the selection alone; an
// out-of-range number does the same. Compare the answer with the number asked for to notice it.
int select_area(int n) {
  if (n == 0) n = lowest_free_area();
  if (n >= 1 && n <= kMaxAreas) set_current(n);
  return st().current;
}

bool valid_alias(std::string_view alias) {
  std::string a = trimmed_upper(alias);
  if (a.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(a[0])) return false;
  for (char c : a)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

int alias_area(std::string_view alias) {
  auto it = st().aliases.find(trimmed_upper(alias));
  return it == st().aliases.end() ? 0 : it->second;
}

// Binding an alias again moves it to the new area without a word to the old one; release_area
// allows for that.
void bind_alias(std::string_view alias, int area) { st().aliases[trimmed_upper(alias)] = area; }
void unbind_alias(std::string_view alias) { st().aliases.erase(trimmed_upper(alias)); }

int area_of_alias(std::string_view alias) {
  std::string a = trimmed_upper(alias);
  if (a.empty()) return 0;
  // A bound alias goes before the number and letter forms: with "B" bound to area 7 the answer is
  // 7, and only without such an alias 'B' - 'A' + 1 = 2.
  if (int n = alias_area(a)) return n;
  bool digits = true;
  for (char c : a) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // Nine digits at most keep stoi within an int. The number is not compared with kMaxAreas here.
    int n = std::stoi(a.substr(0, 9));
    return n == 0 ? lowest_free_area() : n;
  }
  // The old letters of the first areas; M is the memvar alias.
  if (a.size() == 1 && a[0] >= 'A' && a[0] <= 'L') return a[0] - 'A' + 1;
  return 0;
}

// The error may be defaulted: when raise returns, the selection is as before and its number is the
// answer.
int select_alias(std::string_view alias) {
  int n = area_of_alias(alias);
  if (n == 0) {
    xb::Rc<xb::ErrorObj> e = xb::make_error(xb::EG_NOALIAS, 1002, trimmed_upper(alias));
    e->canDefault = true;
    xb::raise(e);
    return st().current;
  }
  return select_area(n);
}

// A number passes through without a range check; a value that is neither number nor text means the
// current area.
int area_of_value(const Value& v) {
  if (v.is_num()) return v.num_as<int>();
  if (v.is_char()) {
    int n = area_of_alias(v.str());
    if (n == 0) {
      xb::fail(xb::make_error(xb::EG_NOALIAS, 1002, trimmed_upper(v.str())));
    }
    return n;
  }
  return st().current;
}

// "/tmp/7 kids.v2.dbf" loses its path, then its last extension ("7 kids.v2"), and ends as
// "_7_KIDS_V2". A name with nothing before its only dot gives "", which valid_alias refuses.
std::string alias_from_file(std::string_view file) {
  std::string f(file);
  size_t slash = f.find_last_of("/\\");
  if (slash != std::string::npos) f = f.substr(slash + 1);
  size_t dot = f.rfind('.');
  if (dot != std::string::npos) f = f.substr(0, dot);
  // Any file name gives a usable alias: a table named "expense details.dbf" still opens.
  std::string a = xb::upper_name(f);
  for (char& c : a)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
  if (!a.empty() && a[0] >= '0' && a[0] <= '9') a.insert(a.begin(), '_');
  return a;
}

bool net_err() { return st().neterr; }
void set_net_err(bool v) { st().neterr = v; }

// Remembers the number, not the object: if fn closes or replaces the area in the saved slot, the
// restore picks up whatever is there by then.
Value with_area(int n, const std::function<Value()>& fn) {
  int saved = st().current;
  set_current(n);
  struct Restore {
    int s;
    ~Restore() { set_current(s); }
  } restore{saved};
  return fn();
}

Area& current_or_raise(std::string_view operation) {
  Area* a = current();
  if (!a) {
    xb::Rc<xb::ErrorObj> e = xb::make_error(xb::EG_NOTABLE, 2001, std::string(operation));
    e->subSystem = "DBCMD";
    xb::fail(e);
  }
  return *a;
}

namespace {

void release_area(int n) {
  State& s = st();
  if (!s.areas[n]) return;
  Area& a = *s.areas[n];
  // The alias may meanwhile be bound to another area; only a binding that still leads here is
  // removed.
  if (!a.alias.empty() && alias_area(a.alias) == n) unbind_alias(a.alias);
  if (detail::current_area == &a) detail::current_area = nullptr;  // no area while it goes
  s.areas[n].reset();
  retag();
}

}  // namespace

// The current number does not change, but the free slot may be the current one, so the cached
// pointer has to be refreshed. With no slot free the object is destroyed on return.
int install_area(std::unique_ptr<Area> a) {
  int n = lowest_free_area();
  if (n == 0) return 0;
  a->number = n;
  st().areas[n] = std::move(a);
  retag();
  return n;
}

bool place_area(int n, std::unique_ptr<Area> a) {
  if (n < 1 || n > kMaxAreas) return false;
  if (st().areas[n]) {
    // close_area works on the current area only, so n is selected for the time of the closing.
    with_area(n, [] {
      close_area();
      return Value();
    });
  }
  a->number = n;
  st().areas[n] = std::move(a);
  retag();
  return true;
}

void remove_area(int n) {
  if (Area* a = area_at(n)) {
    a->close();
    release_area(n);
  }
}

namespace {
// Made on first use, so a hook can be set whatever the order of static initialisation.
OpenNoticeHook& notice_hook() {
  static OpenNoticeHook h;
  return h;
}
}  // namespace

void set_open_notice_hook(OpenNoticeHook hook) { notice_hook() = std::move(hook); }

// The table already open in the slot is closed before anything about the new one is checked, so a
// failed open leaves the slot empty rather than the old table in place.
bool use_area(bool new_area, std::string_view driver, std::string_view file,
              std::string_view alias, bool shared, bool readonly) {
  State& s = st();
  set_net_err(false);
  if (new_area) {
    // select_area(0) answers the old number when no slot is free, so it is the occupied slot that
    // reveals a full table.
    if (select_area(0) == 0 || s.areas[s.current]) return false;
  } else if (s.areas[s.current]) {
    close_area();
  }
  Driver& d = driver_or_raise(driver, "DBUSEAREA");
  int n = s.current;
  std::unique_ptr<Area> a = d.new_area();
  a->number = n;
  if (!a->new_area()) return false;
  // The slot takes ownership below; this pointer stays good until release_area destroys the
  // object.
  Area* ap = a.get();
  s.areas[n] = std::move(a);
  retag();  // not open yet: names are asked for until it is

  OpenInfo oi;
  oi.file = std::string(file);
  oi.alias = alias.empty() ? alias_from_file(file) : trimmed_upper(alias);
  oi.shared = shared;
  oi.readonly = readonly;
  bool ok = false;
  try {
    if (!valid_alias(oi.alias)) {
      // If the handler lets this return, ok is still false and the failure path below cleans up.
      ap->raise(xb::EG_BADALIAS, 1010, oi.alias);
    } else {
      ok = ap->open_table(oi);
    }
  } catch (...) {
    ap->close();
    release_area(n);
    throw;
  }
  if (!ok) {
    ap->close();
    release_area(n);
    set_net_err(true);
    return false;
  }
  // The table is open now, so its serial replaces the 0 that was in force while its fields were
  // changing.
  retag();
  if (!ap->notice.empty() && notice_hook()) notice_hook()(ap->notice);
  return true;
}

void close_area() {
  State& s = st();
  int n = s.current;
  if (!s.areas[n]) return;
  try {
    // A failing close still frees the slot and the alias before the exception travels on, so the
    // number can be used again.
    s.areas[n]->close();
  } catch (...) {
    release_area(n);
    throw;
  }
  release_area(n);
}

void close_all() {
  for (int n = 1; n <= kMaxAreas; ++n) {
    if (st().areas[n]) {
      set_current(n);
      close_area();
    }
  }
  set_current(1);
}

// The area object lives for this call only and never enters a slot, so the current area and the
// aliases stay untouched.
bool create_table(std::string_view file, const std::vector<FieldInfo>& structure,
                  std::string_view driver) {
  Driver& d = driver_or_raise(driver, "DBCREATE");
  std::unique_ptr<Area> a = d.new_area();
  a->number = 0;
  if (!a->new_area()) return false;
  return a->create(std::string(file), structure);
}

// ---------------------------------------------------------------- field binding

namespace {

// The no-field tag while no area is current: serials count up from 1, engine tags start far
// above them.
constexpr uint64_t kNoAreaTag = ~uint64_t{0};

// Plain names answer false when the current area has no such field, leaving the name to the
// caller; aliased names raise instead. Both go through index_in for the position.
class AreaResolver final : public xb::FieldResolver {
 public:
  static void no_area(const xb::Symbol& name) {
    name.field_tag = kNoAreaTag;
    name.field_index = -1;
  }

  // If NAME is field 3 of the area with serial 7, the first call stores 7 and 3 in the symbol and
  // later calls return 3 without a search. An area with serial 8 searches again and overwrites
  // both. Misses are cached too.
  static int index_in(Area& a, const xb::Symbol& name) {
    if (name.field_tag != a.serial) {
      name.field_tag = a.serial;
      name.field_index = a.field_index(name.name);
    }
    return name.field_index;
  }

  bool read_field(const xb::Symbol& name, Value& out) override {
    Area* a = current();
    if (!a) {
      no_area(name);
      return false;
    }
    // Leaves before index_in, so that nothing is cached from fields that are not settled yet.
    if (!a->open) return false;
    int i = index_in(*a, name);
    if (i <= 0) return false;
    // Field positions count from 1, the vector from 0. A field without a value reads as the blank
    // of its type.
    if (!a->get_value(i, out)) out = Area::blank_value(a->fields[i - 1]);
    return true;
  }

  bool write_field(const xb::Symbol& name, const Value& v) override {
    Area* a = current();
    if (!a) {
      no_area(name);
      return false;
    }
    if (!a->open) return false;
    int i = index_in(*a, name);
    if (i <= 0) return false;
    a->put_value(i, v);
    return true;
  }

  static bool is_memvar_alias(const Value& alias) {
    if (!alias.is_char()) return false;
    std::string a = trimmed_upper(alias.str());
    return a == "M" || a == "MEMVAR";
  }
  static bool is_field_alias(const Value& alias) {
    if (!alias.is_char()) return false;
    std::string a = trimmed_upper(alias.str());
    return a == "FIELD" || a == "_FIELD";
  }

  Area& aliased(const Value& alias, const xb::Symbol& name) {
    int n = is_field_alias(alias) ? current_number() : area_of_value(alias);
    Area* a = area_at(n);
    // The order counts: null and closed areas are ruled out before index_in touches the fields.
    if (!a || !a->open || index_in(*a, name) <= 0) xb::fail(xb::EG_NOVAR, 1003, name.name);
    return *a;
  }

  Value read_alias_field(const Value& alias, const xb::Symbol& name) override {
    if (is_memvar_alias(alias)) return xb::memvar_get(name.name);
    Area& a = aliased(alias, name);
    // Answered from the symbol's cache, as aliased() has just looked the name up in this area.
    int i = index_in(a, name);
    Value out;
    if (!a.get_value(i, out)) out = Area::blank_value(a.fields[i - 1]);
    return out;
  }

  void write_alias_field(const Value& alias, const xb::Symbol& name, const Value& v) override {
    if (is_memvar_alias(alias)) {
      xb::memvar_put(&name, v);
      return;
    }
    Area& a = aliased(alias, name);
    a.put_value(index_in(a, name), v);
  }

  Value in_area(const Value& alias, const std::function<Value()>& fn) override {
    // The alias becomes a number before the switch, so an unknown one raises with the selection
    // unchanged.
    return with_area(area_of_value(alias), fn);
  }
};

AreaResolver& resolver() {
  static AreaResolver r;
  return r;
}

// An area still opening (or closed) has serial 0 or fields in flux: every name is asked for.
void retag() {
  Area* a = area_at(st().current);
  detail::current_area = a;
  resolver().no_field_tag = !a ? kNoAreaTag : a->open ? a->serial : 0;
}

void untag() { resolver().no_field_tag = 0; }

// The comma expression runs the installation during static initialisation; resolver() builds its
// object on that first call.
const bool installed_ = (install_resolver(), true);

}  // namespace

void install_resolver() { xb::set_field_resolver(&resolver()); }

}  // namespace kwz::rdd
