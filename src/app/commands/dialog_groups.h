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

#include "ui/read.h"
#include "xbase/memvar.h"
#include "xbase/value.h"

namespace kwz {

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
