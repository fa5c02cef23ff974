// The DBE driver's settings functions, and its field functions for what a runtime value
// cannot hold, callable by name.
#include "driver/dbe.h"
#include "rdd/workareas.h"
#include "xbase/func.h"
#include "xbase/symbol.h"

namespace kwz::driver {

namespace e = kwz::engine;

XB_FUNCTION(DBESETFILETYPE) {
  int32_t old = dbe_settings().table_type;
  if (args[0].is_num()) {
    int n = args[0].num_as<int>();
    if (n >= 1 && n <= 3 && n == args[0].num()) dbe_settings().table_type = n;
  }
  return Value::integer(old);
}

XB_FUNCTION(DBESETSERVERTYPE) {
  if (args[0].is_num()) {
    double n = args[0].num();
    if (n == 1 || n == 2) e::set_server_type(static_cast<int32_t>(n));
  }
  return {};
}

XB_FUNCTION(DBERIGHTSCHECK) {
  bool was = dbe_settings().rights == 1;
  if (args[0].is_logical()) {
    dbe_settings().rights = args[0].logical() ? 1 : 2;
  }
  return Value::logical(was);
}

XB_FUNCTION(DBESETDATEFORMAT) {
  std::string old;
  if (e::get_date_format(&old) != e::kOk) old.clear();
  if (args[0].is_char()) e::set_date_format(args[0].str());
  return Value::chars(old);
}

XB_FUNCTION(DBESETEPOCH) {
  int32_t old = 0;
  bool answered = e::get_epoch(&old) == e::kOk;
  if (args[0].is_num()) e::set_epoch(args[0].num_as<int32_t>());
  return answered ? Value::integer(old) : Value();
}

XB_FUNCTION(DBECONNECT) {
  if (!args[0].is_char()) return Value::logical(false);
  e::Handle h = 0;
  if (e::connect(args[0].str(), &h) != e::kOk) return Value::logical(false);
  dbe_settings().connection = h;
  return Value::logical(true);
}

XB_FUNCTION(DBEGETCONNECTIONHANDLE) { return Value::integer(dbe_settings().connection); }

XB_FUNCTION(DBEAPPLICATIONEXIT) {
  e::application_exit();
  return {};
}

namespace {

// The current area's field named by number or by name; 0 without a DBE table or such a field.
int dbe_field(const Value& which, DbeArea** area) {
  *area = dynamic_cast<DbeArea*>(rdd::current());
  if (!*area || !(*area)->open) return 0;
  if (which.is_num()) {
    const int n = which.num_as<int>();
    return n >= 1 && n <= static_cast<int>((*area)->fields.size()) ? n : 0;
  }
  if (!which.is_char()) return 0;
  std::string name = xb::upper_name(which.str());
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return (*area)->field_index(name);
}

}  // namespace

// FIELDSTAMP(<nField|cField> [, <cStamp>]): a timestamp field's whole value as text (the
// runtime reads the field as its date), "" for the empty one and NIL for another field; with
// cStamp, that value is stored first.
XB_FUNCTION(FIELDSTAMP) {
  DbeArea* a;
  const int n = dbe_field(args[0], &a);
  if (!n) return {};
  if (args[1].is_char() && !a->put_stamp_text(n, args[1].str())) return {};
  std::string text;
  if (!a->stamp_text(n, text)) return {};
  return Value::chars(std::move(text));
}

// FIELDISNULL(<nField|cField>): the field of the current record holds NULL (it reads as its
// empty value; assigning NIL stores NULL in a field that can hold it).
XB_FUNCTION(FIELDISNULL) {
  DbeArea* a;
  const int n = dbe_field(args[0], &a);
  return Value::logical(n && a->field_null(n));
}

XB_FUNCTION(DBESETDELETED) {
  if (args[0].is_logical()) e::set_show_deleted(!args[0].logical());
  return {};
}

}  // namespace kwz::driver
