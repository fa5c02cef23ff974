// Pieces shared by the command dialogs: the scope group (All / Next n / Rest), the file-type
// group (DBF / SDF / Delimited with a delimiter), the field chooser and the lock release.
//
// The groups keep their marks in named variables of the dialog (PRALL, PRNEXT, PRREST, NREST,
// MSKNOP; PRDBF, PRSDF, PRDELIM, CDELIM, MSKNOP1), which the caller declares with
// declare_scope_vars / declare_type_vars in its own frame, then draws with VVSCOPE / VVTYPE,
// which add their inputs to the dialog's GET list.  A mark left with Space makes the group
// behave as radio buttons; a mark typed as X is set without clearing the others; the first
// marked entry counts.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/saved_region.h"
#include "ui/read.h"
#include "xbase/memvar.h"
#include "xbase/value.h"

namespace kwz {

// ---- the frame of the command dialogs ----
// The box at columns 20 to 70 from row `top` to `bottom` in the dialogs' colour; the screen
// and colour under it come back however the dialog ends.
class DialogBox {
 public:
  DialogBox(int top, int bottom) : top_(top), bottom_(bottom), saved_(top, 20, bottom, 70) { draw(); }
  void draw() const;

 private:
  int top_, bottom_;
  SavedRegion saved_;
};
// A label at (row, col) and the input on the named variable one column after it.
xb::Rc<ui::Get> labelled(int row, int col, std::string_view label, const char* var,
                         const std::string& picture);
// Shows the input and adds it to the dialog's list.
void add_get(ui::GetList& gets, const xb::Rc<ui::Get>& g);
// The READ of a dialog; true when it was left with Esc.
bool read_dialog(const ui::GetList& gets);

// ---- the FOR condition (STRFOR) ----
// A named variable's text without trailing blanks.
std::string var_text(const char* name);
// The condition checked: blank (every record) or logical.
bool for_condition_ok();
// A blank condition becomes ".T.", padded to `width`, as the dialog then shows it.
void blank_for_is_true(size_t width);

// ---- scope group ----
void declare_scope_vars(xb::PrivateFrame& frame);
void VVSCOPE(ui::GetList& gets, int row, int col);
bool VLDSCOPE(const xb::Value& mark, int which, int row, int col);

enum class ScopeKind { None, All, Next, Rest };
struct Scope {
  ScopeKind kind = ScopeKind::None;
  int next = 0;  // records for Next
};
// The scope the marks choose now.
Scope chosen_scope();

// ---- file-type group ----
void declare_type_vars(xb::PrivateFrame& frame);
void VVTYPE(ui::GetList& gets, int row, int col);
bool VLDTYPE(const xb::Value& mark, int which, int row, int col);

enum class FileKind { None, Dbf, Sdf, Delimited };
FileKind chosen_file_kind();

// ---- field chooser ----
// Lets the user pick one of the names in the array AFIEL (rows 8-17, columns 32-48); the
// chosen name goes into `name`.  Esc puts Esc into the keyboard, which ends the dialog.
// Always false, so the input it guards is never typed into.
bool VLDFIELD(xb::Value& name);
// A GET on FINAME (a named variable of the dialog) that opens the chooser when entered.
xb::Rc<ui::Get> field_choice_get(int row, int col);

// RUNLOCK: releases the record locks of the current work area.
void RUNLOCK();

}  // namespace kwz
