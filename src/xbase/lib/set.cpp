// SET() over the Settings struct; settings owned elsewhere go through their hooks.
#include <array>
#include <cctype>

#include "xbase/date.h"
#include "xbase/lib/common.h"
#include "xbase/lib/set_hooks.h"
#include "xbase/set.h"

namespace kwz::xb {

namespace {

// One instance, reached through extra(), keeps the hooks together with the settings that only
// SET() itself stores here.
struct Extra {
  // One slot more than there are settings, so that a setting's number is its index; slot 0 stays
  // unused.
  std::array<SetHook, _SET_COUNT + 1> hooks;
  // Settings the Settings struct does not hold.
  bool cancel = true, debug = false, extra = false, scrollbreak = true, strictread = false,
       autopen = true;
  std::string color = "W/N,N/W,N,N,N/W", extrafile, mfileext;
  int eventmask = 128, videomode = 0, mblocksize = 64, autoshare = 0;
};

Extra& extra() {
  // Built on first use, so a hook can be registered from static initialisation in another source
  // file.
  static Extra e;
  return e;
}

// A logical setting: also accepts "ON"/"OFF".
void set_bool(bool& field, const Value* v) {
  // A null pointer is a query and changes nothing; the other setters follow the same rule.
  if (!v) return;
  if (v->is_logical()) {
    field = v->logical();
  } else if (v->is_char()) {
    // Blanks are dropped and case is ignored, so " on " counts as "ON". Any other text, like a
    // value of another type, leaves the field unchanged.
    std::string s;
    for (char c : v->str())
      if (c != ' ') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s == "ON") field = true;
    else if (s == "OFF") field = false;
  }
}

void set_int(int& field, const Value* v, int lo, int hi) {
  if (v && v->is_num()) {
    double d = v->num();
    // The limits are applied to the double before the cast, because converting a double outside
    // the int range is undefined. Decimals are limited to 0 through 15, so 20 stores 15 and -1
    // stores 0.
    field = d < lo ? lo : d > hi ? hi : static_cast<int>(d);
  }
}

void set_str(std::string& field, const Value* v) {
  if (v && v->is_char()) field = v->str();
}

Value get_bool(bool b) { return Value::logical(b); }
Value get_int(int n) { return Value::integer(n); }
Value get_str(const std::string& s) { return Value::chars(s); }

}  // namespace

void set_hook(int n, SetHook hook) {
  // Numbers outside 1 to _SET_COUNT are ignored. A later hook for the same number replaces the
  // earlier one.
  if (n >= 1 && n <= _SET_COUNT) extra().hooks[static_cast<size_t>(n)] = std::move(hook);
}

// Returns the value the setting had before the call, whether or not v changes it, so a caller can
// save it and put it back later.
Value set_value(int n, const Value* v, bool append) {
  // A hook comes before the switch and answers alone: it receives v and append unchanged, and its
  // result is returned as it is. A case below for the same number is then not reached.
  if (n >= 1 && n <= _SET_COUNT && extra().hooks[static_cast<size_t>(n)])
    return extra().hooks[static_cast<size_t>(n)](v, append);
  Settings& s = settings();
  Extra& x = extra();
  Value old;
// Each macro reads the old value before it stores the new one; the other way round the caller
// would get back what it just set. The closing break ends the case, so the macros work only
// directly after a case label in this switch.
#define XB_SET_BOOL(field) old = get_bool(field); set_bool(field, v); break
#define XB_SET_INT(field, lo, hi) old = get_int(field); set_int(field, v, lo, hi); break
#define XB_SET_STR(field) old = get_str(field); set_str(field, v); break
  switch (n) {
    case _SET_EXACT: XB_SET_BOOL(s.exact);
    case _SET_FIXED: XB_SET_BOOL(s.fixed);
    case _SET_DECIMALS: XB_SET_INT(s.decimals, 0, 15);
    case _SET_DATEFORMAT: {
      old = get_str(s.date_format);
      if (v && v->is_char()) {
        // A SET DATE name is accepted too.
        std::string named = date_format_of(v->str());
        // An empty answer means that the text is no known name, and the text itself then becomes
        // the format.
        s.date_format = named.empty() ? v->str() : named;
      }
      break;
    }
    case _SET_EPOCH: XB_SET_INT(s.epoch, 0, 9999);
    case _SET_PATH: XB_SET_STR(s.path);
    case _SET_DEFAULT: XB_SET_STR(s.default_dir);
    case _SET_EXCLUSIVE: XB_SET_BOOL(s.exclusive);
    case _SET_SOFTSEEK: XB_SET_BOOL(s.softseek);
    case _SET_UNIQUE: XB_SET_BOOL(s.unique);
    case _SET_DELETED: XB_SET_BOOL(s.deleted);
    case _SET_CANCEL: XB_SET_BOOL(x.cancel);
    case _SET_DEBUG: XB_SET_BOOL(x.debug);
    case _SET_TYPEAHEAD: XB_SET_INT(s.typeahead, 0, 4096);
    case _SET_COLOR: XB_SET_STR(x.color);
    case _SET_CURSOR: XB_SET_INT(s.cursor, 0, 4);
    case _SET_CONSOLE: XB_SET_BOOL(s.console);
    case _SET_ALTERNATE: XB_SET_BOOL(s.alternate);
    case _SET_ALTFILE: XB_SET_STR(s.alternate_file);
    case _SET_DEVICE: {
      // "SCREEN" or "PRINTER", whatever case the caller wrote.
      old = get_str(s.device);
      if (v && v->is_char()) {
        std::string d;
        for (char c : v->str())
          if (c != ' ') d += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Blanks are dropped, and any text is stored, not just the two names, so code that tests
        // the device must allow for others.
        s.device = d;
      }
      break;
    }
    case _SET_EXTRA: XB_SET_BOOL(x.extra);
    case _SET_EXTRAFILE: XB_SET_STR(x.extrafile);
    case _SET_PRINTER: XB_SET_BOOL(s.printer);
    case _SET_PRINTFILE: XB_SET_STR(s.printer_file);
    case _SET_MARGIN: XB_SET_INT(s.margin, 0, 255);
    case _SET_BELL: XB_SET_BOOL(s.bell);
    case _SET_CONFIRM: XB_SET_BOOL(s.confirm);
    case _SET_ESCAPE: XB_SET_BOOL(s.escape);
    case _SET_INSERT: XB_SET_BOOL(s.insert);
    case _SET_EXIT: XB_SET_BOOL(s.exit);
    case _SET_INTENSITY: XB_SET_BOOL(s.intensity);
    case _SET_SCOREBOARD: XB_SET_BOOL(s.scoreboard);
    case _SET_DELIMITERS: XB_SET_BOOL(s.delimiters);
    case _SET_DELIMCHARS: XB_SET_STR(s.delim_chars);
    case _SET_WRAP: XB_SET_BOOL(s.wrap);
    case _SET_MESSAGE: XB_SET_INT(s.message_row, 0, 255);
    case _SET_MCENTER: XB_SET_BOOL(s.message_center);
    case _SET_SCROLLBREAK: XB_SET_BOOL(x.scrollbreak);
    case _SET_EVENTMASK: XB_SET_INT(x.eventmask, 0, 255);
    case _SET_VIDEOMODE: XB_SET_INT(x.videomode, 0, 255);
    // The lower limit is 1, so a block size of 0 cannot be stored.
    case _SET_MBLOCKSIZE: XB_SET_INT(x.mblocksize, 1, 65535);
    case _SET_MFILEEXT: XB_SET_STR(x.mfileext);
    case _SET_STRICTREAD: XB_SET_BOOL(x.strictread);
    case _SET_OPTIMIZE: XB_SET_BOOL(s.optimize);
    case _SET_AUTOPEN: XB_SET_BOOL(x.autopen);
    case _SET_AUTORDER: XB_SET_INT(s.autorder, 0, 65535);
    case _SET_AUTOSHARE: XB_SET_INT(x.autoshare, 0, 2);
    // An unknown number changes nothing and returns the default Value.
    default: break;
  }
#undef XB_SET_BOOL
#undef XB_SET_INT
#undef XB_SET_STR
  (void)append;
  // Only hooks make use of append; the settings handled in this switch have no use for it.
  return old;
}

XB_FUNCTION(SET) {
  if (!args[0].is_num()) return lib::arg_error(lib::SC_SET, "SET", args);
  // The fraction is dropped and huge numbers are clamped, so they end up at an unknown setting and
  // do not wrap round to a valid one.
  int n = lib::to_int(args[0].num());
  // Without a logical third argument the mode is to append.
  bool append = args[2].is_logical() ? args[2].logical() : true;
  // SET(n, NIL) only asks, as SET(n) does.
  return set_value(n, args.has(1) ? &args[1] : nullptr, append);
}

// SET CENTURY ON/OFF: "yy" <-> "yyyy" in the date format; answers the previous state.
XB_FUNCTION_NAMED("__SETCENTURY", xbfn_setcentury) {
  Settings& s = settings();
  bool old = format_has_century(s.date_format);
  // Starting from the present state makes a call without an argument, or with an unknown word, a
  // plain query.
  bool on = old;
  if (args[0].is_logical()) on = args[0].logical();
  else if (args[0].is_char()) {
    std::string t;
    // Only the case is evened out here; blanks count, so " ON" is not recognised.
    for (char c : args[0].str()) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "ON") on = true;
    else if (t == "OFF") on = false;
  }
  // The format is rewritten only when the state really changes, so asking for the present state
  // leaves a custom format exactly as it was.
  if (on != old) s.date_format = format_with_century(s.date_format, on);
  return Value::logical(old);
}

}  // namespace kwz::xb
