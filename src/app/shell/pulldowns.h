// The menu driver and the nine pull-down menus under the menu bar.
#pragma once

namespace kwz {

// FMENU: runs the menus with pull-down n (1-9) open; returns when they are closed.
void FMENU(int n);
// FPGM1 .. FPGM9 by number: one pull-down, run until it is left.
void FPGM(int n);

// The text shown when a menu item's command is not part of this build.
inline constexpr const char* kNotAvailable = "This command is not available yet";

}  // namespace kwz
