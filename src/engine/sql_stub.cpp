// SQL statements arrive with the SQL side of the engine; until then they answer "not supported".
#include "engine/engine.h"
#include "engine/table.h"

namespace kwz::engine {

int32_t create_statement(Handle, Handle* statement) {
  *statement = 0;
  return set_error(kNotSupported, "SQL statements are not available yet");
}
int32_t set_statement_table_type(Handle, int32_t) {
  return set_error(kNotSupported, "SQL statements are not available yet");
}
int32_t execute_direct(Handle, std::string_view, Handle* cursor) {
  *cursor = 0;
  return set_error(kNotSupported, "SQL statements are not available yet");
}
int32_t close_statement(Handle) {
  return set_error(kNotSupported, "SQL statements are not available yet");
}

}  // namespace kwz::engine
