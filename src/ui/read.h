// The READ: edits a list of GETs in turn (READMODAL), with WHEN/VALID, READEXIT, UPDATED(),
// READVAR() and the SETKEY blocks that run in every wait state.
//
//   kwz::xb::PrivateFrame frame;  frame.declare("CNAME", Value::chars("Smith     "));
//   kwz::ui::GetList gets{kwz::ui::Get::on_memvar(5, 10, "CNAME", "@!")};
//   bool changed = kwz::ui::read_modal(gets);
//   if (kwz::term::lastkey() == kwz::term::K_ESC) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/get.h"

namespace kwz::ui {

using GetList = std::vector<xb::Rc<Get>>;

// READMODAL: true when a GET assigned a changed value (UPDATED()).
bool read_modal(const GetList& gets);
// The same over a runtime array of GET objects (other elements are skipped).
bool read_modal(const xb::Value& getlist);

// UPDATED(), READVAR(), the GET being edited (null outside a READ).
bool updated();
std::string read_var();
Get* active_get();
// READEXIT(): Up on the first and Down on the last GET end the READ.  Returns the old setting.
bool read_exit(std::optional<bool> on = std::nullopt);
// READINSERT(): insert mode of GET and MEMOEDIT.  Returns the old setting.
bool read_insert(std::optional<bool> on = std::nullopt);
// READKILL(.T.): the READ in progress ends after the current key.
void read_kill();

// What one key does to a focused GET (the standard reader): moves, edits or sets its
// exit state.
void apply_key(Get& g, int key);

// SETKEY(): the block bound to a key (NIL: none); binding NIL removes it.
xb::Value set_key(int key);
void set_key(int key, const xb::Value& block);
// Runs the block bound to the key, if any, with (procedure name, line, read variable); true
// when one ran.  Wait states call this before handling a key themselves.
bool run_set_key(int key, std::string_view readvar = {});

// The scoreboard on row 0: "Ins" while insert mode is on (SET SCOREBOARD ON).
void show_insert_indicator();
void hide_scoreboard();

}  // namespace kwz::ui
