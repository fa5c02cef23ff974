#include "app/shell/field.h"

#include <vector>

#include "app/shell/named.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

int edit_field(int row, int col, Value& var, std::string_view picture, const Value& valid) {
  // The GET reads and writes the variable through its set-get block.
  Value* target = &var;
  Value setget = xb::make_block([target](std::span<const Value> p) -> Value {
    if (!p.empty() && !p[0].is_nil()) *target = p[0];
    return *target;
  });
  term::screen().set_pos(row, col);
  Value get = call("__GET", {setget, str("KWZFIELD"), picture.empty() ? Value() : str(picture), valid, Value()});
  Value list = Value::array(std::vector<Value>{get});
  xb::PrivateFrame frame;
  frame.declare("GETLIST", list);
  call("READMODAL", {list});
  return term::keyboard().lastkey();
}

}  // namespace kwz
