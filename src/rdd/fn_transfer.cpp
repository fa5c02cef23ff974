// xBase functions: copy to / append from, text formats, structure tables, table creation.
#include "rdd/fn_util.h"
#include "rdd/transfer.h"
#include "rdd/workareas.h"
#include "xbase/func.h"

namespace kwz::rdd {
namespace {

using namespace fn;

// Opens a just-created table as DBCREATE / __DBCREATE do when asked: lNew .T. in a new area,
// .F. in the current one.
void open_created(const std::string& file, const Value& new_area, const Value& alias,
                  const std::string& driver) {
  // With NIL or any other non-logical value the new table stays closed. Both .T. and .F. open it
  // and differ only in the area used.
  if (!new_area.is_logical()) return;
  // The two closing arguments ask for unshared and writable access, whatever the exclusive setting
  // says.
  use_area(new_area.logical(), driver, file, alias.is_char() ? alias.str() : std::string(), false,
           false);
}

}  // namespace

XB_FUNCTION_NAMED("__DBCOPY", xbfn_dbcopy) {
  Area& a = current_or_raise("__DBCOPY");
  // The scope arguments sit between the field list and the driver, as FOR, WHILE, NEXT, RECORD,
  // REST; __DBAPP has the same layout.
  copy_to(a, opt_str(args, 0), field_list(args[1]),
          scope_from(args[2], args[3], args[4], args[5], args[6]), opt_str(args, 7));
  return {};
}

XB_FUNCTION_NAMED("__DBAPP", xbfn_dbapp) {
  Area& a = current_or_raise("__DBAPP");
  // The current area is the target here, while in __DBCOPY it is the source.
  append_from(a, opt_str(args, 0), field_list(args[1]),
              scope_from(args[2], args[3], args[4], args[5], args[6]), opt_str(args, 7));
  return {};
}

XB_FUNCTION_NAMED("__DBSDF", xbfn_dbsdf) {
  Area& a = current_or_raise("__DBSDF");
  Scope s = scope_from(args[3], args[4], args[5], args[6], args[7]);
  // .T. as first argument exports; .F., NIL or any other value imports.
  if (args[0].is_logical() && args[0].logical())
    export_text(a, TextFormat::Sdf, opt_str(args, 1), "", field_list(args[2]), s);
  else
    import_text(a, TextFormat::Sdf, opt_str(args, 1), "", field_list(args[2]), s);
  return {};
}

XB_FUNCTION_NAMED("__DBDELIM", xbfn_dbdelim) {
  Area& a = current_or_raise("__DBDELIM");
  // The delimiter takes position 2, so the field list and the scope lie one position further on
  // than in __DBSDF.
  Scope s = scope_from(args[4], args[5], args[6], args[7], args[8]);
  if (args[0].is_logical() && args[0].logical())
    export_text(a, TextFormat::Delimited, opt_str(args, 1), opt_str(args, 2), field_list(args[3]), s);
  else
    import_text(a, TextFormat::Delimited, opt_str(args, 1), opt_str(args, 2), field_list(args[3]), s);
  return {};
}

XB_FUNCTION_NAMED("__DBCOPYSTRUCT", xbfn_dbcopystruct) {
  Area& a = current_or_raise("__DBCOPYSTRUCT");
  std::vector<std::string> names = field_list(args[1]);
  std::vector<FieldInfo> st;
  // An empty list keeps every field. Otherwise the table's own order decides, not the list's:
  // {"B", "A"} on a table with A, B, C gives A, B. A listed name that matches no field is passed
  // over silently.
  for (const FieldInfo& f : a.fields)
    if (names.empty() || std::find(names.begin(), names.end(), f.name) != names.end()) st.push_back(f);
  create_table(opt_str(args, 0), st);
  return {};
}

XB_FUNCTION_NAMED("__DBCOPYXSTRUCT", xbfn_dbcopyxstruct) {
  Area& a = current_or_raise("__DBCOPYXSTRUCT");
  copy_struct_extended(a, opt_str(args, 0));
  return {};
}

XB_FUNCTION(DBCREATE) {
  std::string file = opt_str(args, 0);
  // The array is checked before create_table runs, so a malformed structure raises before a table
  // is made.
  std::vector<FieldInfo> st = struct_from_array(args[1], "DBCREATE");
  std::string driver = opt_str(args, 2);
  // The table is opened only if it was created, and with the same driver.
  if (create_table(file, st, driver)) open_created(file, args[3], args[4], driver);
  return {};
}

// __DBCREATE(cNew, [cStructFile], [cDriver], [lNewArea], [cAlias]): the new table from a
// structure table, or without one an empty structure table; then opened (in a new area when
// asked).
XB_FUNCTION_NAMED("__DBCREATE", xbfn_dbcreate) {
  std::string file = opt_str(args, 0);
  std::string src = opt_str(args, 1);
  std::string driver = opt_str(args, 2);
  std::vector<FieldInfo> st;
  if (src.empty()) {
    // Each record of such a table describes one field of a table to be made: its name, type
    // letter, length and decimals.
    st = {{"FIELD_NAME", 'C', 10, 0}, {"FIELD_TYPE", 'C', 1, 0},
          {"FIELD_LEN", 'N', 3, 0}, {"FIELD_DEC", 'N', 3, 0}};
  } else {
    st = struct_from_table(src, driver);
  }
  if (!create_table(file, st, driver)) return {};
  // Unlike DBCREATE, the table is opened here in any case; a missing lNewArea means the current
  // area.
  use_area(args[3].is_logical() && args[3].logical(), driver, file, opt_str(args, 4), false, false);
  return {};
}

}  // namespace kwz::rdd
