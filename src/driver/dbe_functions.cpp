// The DBE driver's settings functions, callable by name.
#include "driver/dbe.h"
#include "xbase/func.h"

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

XB_FUNCTION(DBESETDELETED) {
  if (args[0].is_logical()) e::set_show_deleted(!args[0].logical());
  return {};
}

}  // namespace kwz::driver
