// Console output (?, ??), the alternate file, the printer and the @..SAY device.
//
//   ui::set_alternate_to("report.txt");            // SET ALTERNATE TO report (replaces it)
//   xb::settings().alternate = true;               // SET ALTERNATE ON
//   xb::settings().console = false;                // SET CONSOLE OFF
//   ui::qout({Value::chars("line")});              // ? "line"
//   ui::set_alternate_to("");                      // SET ALTERNATE TO (closes)
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz::ui {

// ?  : CR LF, then the values separated by one blank.
void qout(std::span<const xb::Value> values);
// ?? : the values without a new line.
void qqout(std::span<const xb::Value> values);
// Text to every console channel in force: the screen (SET CONSOLE), the alternate file
// (SET ALTERNATE), the printer (SET PRINTER) and the extra file.
void console_write(std::string_view text);
// Where the console channel writes instead of the screen (the command-line evaluation sends
// it to standard output); an empty function gives it back to the screen.
void set_console_sink(std::function<void(std::string_view)> sink);

// SET ALTERNATE TO / SET EXTRA TO / SET PRINTER TO: "" closes the file; without an extension
// the name gets ".txt" (".prn" for the printer); `additive` appends instead of replacing.
// The printer with no name, "LPT1" or "PRN" goes to the spooler command.  False when the
// file cannot be opened; closing the alternate file ("") answers false when a write to it or
// the close failed.
bool set_alternate_to(std::string_view file, bool additive = false);
bool set_extra_to(std::string_view file, bool additive = false);
bool set_printer_to(std::string_view file, bool additive = false);
// The command that takes printer output (default "lp").
void set_spooler(std::string command);
// Flushes and closes every output file (at exit).
void close_outputs();

// @..SAY: DEVPOS/DEVOUT go to the screen, or to the printer with SET DEVICE TO PRINTER;
// never to the alternate file.
void devpos(int row, int col);
void devout(const xb::Value& v, std::string_view colour = {});
void devout_text(std::string_view text, std::string_view colour = {});
bool device_is_printer();
int prow();
int pcol();
void setprc(int row, int col);
// EJECT: a form feed, PROW() and PCOL() back to 0.
void eject();

}  // namespace kwz::ui
