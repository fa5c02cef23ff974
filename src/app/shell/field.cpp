#include "app/shell/field.h"

#include "term/terminal.h"
#include "ui/get.h"
#include "ui/read.h"
#include "xbase/func.h"

namespace kwz {

int edit_field(int row, int col, Value& var, std::string_view picture, const Value& valid) {
  // The GET reads and writes the variable through its set-get block.
  Value* target = &var;
  Value setget = xb::make_block([target](std::span<const Value> p) -> Value {
    if (!p.empty()) *target = p[0];
    return *target;
  });
  auto get = xb::make<ui::Get>(row, col, setget, "KWZFIELD", std::string(picture));
  get->post_block = valid;
  ui::GetList gets{get};
  // The dialog's one field ends on Up and Down as on Enter (SET EXIT on while it is edited);
  // the setting comes back however the edit ends.
  struct ExitOn {
    bool old = ui::read_exit(true);
    ~ExitOn() { ui::read_exit(old); }
  } exit_on;
  ui::read_modal(gets);
  return term::keyboard().lastkey();
}

}  // namespace kwz
