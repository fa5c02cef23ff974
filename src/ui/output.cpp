/*
 * Sends text to the screen, the alternate file, the extra file and the printer, each under its own
 * switch. qout and qqout join their values and go through console_write, while the @..SAY calls
 * bypass it and reach either the screen or the printer. All channels and the printer position sit
 * in one shared object. Text for the printer goes through printer_write, which keeps the row and
 * column that devpos relies on. The shared object is never destroyed, so close_outputs closes the
 * channels at exit, not their destructors.
 */
#include "ui/output.h"

#include <cstdio>
#include <memory>

#include "term/terminal.h"
#include "ui/text.h"
#include "xbase/format.h"
#include "xbase/lib/set_hooks.h"
#include "xbase/path.h"
#include "xbase/set.h"

namespace kwz::ui {

using xb::Value;

namespace {

// One output file: a plain file, or a pipe to the spooler.
class Channel {
 public:
  ~Channel() { close(); }
  bool open_file(const std::string& name, bool additive) {
    close();
    // The file in whatever case it exists, "\" taken as a separator.
    f_ = std::fopen(xb::resolve_path(name).c_str(), additive ? "ab" : "wb");
    pipe_ = false;
    name_ = name;
    return f_ != nullptr;
  }
  // popen succeeds once the shell starts, so a command that cannot be found shows only in the
  // status that close gets from pclose.
  bool open_pipe(const std::string& command) {
    close();
    f_ = popen(command.c_str(), "w");
    pipe_ = true;
    name_ = command;
    return f_ != nullptr;
  }
  // False when a write or the close itself failed (a full disk shows at the latest here).
  bool close() {
    // Closing a channel that is not open counts as success.
    if (!f_) return true;
    bool ok = !failed_;
    // The close stands left of && so that it runs even after a failed write; the other way round
    // the stream would stay open.
    if (pipe_) ok = pclose(f_) == 0 && ok;
    else ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    failed_ = false;
    return ok;
  }
  bool is_open() const { return f_ != nullptr; }
  // Without an open file the text is dropped. A short write is only remembered, and close reports
  // it.
  void write(std::string_view s) {
    if (f_ && !s.empty() && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) failed_ = true;
  }
  void flush() {
    if (f_) std::fflush(f_);
  }

 private:
  FILE* f_ = nullptr;
  bool pipe_ = false;
  bool failed_ = false;
  std::string name_;
};

struct Outputs {
  Channel alternate, extra, printer;
  std::function<void(std::string_view)> console;  // empty: the screen
  bool printer_to_spooler = true;  // no SET PRINTER TO name: the spooler, opened on first use
  std::string spooler = "lp";
  int prow = 0, pcol = 0;
};

Outputs& out() {
  static Outputs* o = new Outputs;  // lives to the end: output may be written at exit
  return *o;
}

// A dot counts only after the last slash: "out.d/report" has no extension, "out.d/report.txt" has
// one.
bool has_extension(std::string_view name) {
  auto slash = name.find_last_of('/');
  auto dot = name.find_last_of('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

// Trailing blanks go first, so a padded "REPORT  " becomes "REPORT.txt".
std::string with_extension(std::string_view name, const char* ext) {
  std::string s(name);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (!has_extension(s)) s += ext;
  return s;
}

// Case, trailing blanks and one final colon do not matter: "lpt1: " is cut to "LPT1". An empty or
// blank name counts as a port too.
bool is_printer_port(std::string_view name) {
  std::string u = upper_ascii(name);
  while (!u.empty() && u.back() == ' ') u.pop_back();
  if (!u.empty() && u.back() == ':') u.pop_back();
  return u.empty() || u == "PRN" || u == "LPT1" || u == "LPT2" || u == "LPT3";
}

// The spooler starts at the first write, so selecting it without printing creates no job. After a
// close the next write starts a new one. A named file is not reopened here.
Channel& printer() {
  Outputs& o = out();
  if (o.printer_to_spooler && !o.printer.is_open()) o.printer.open_pipe(o.spooler);
  return o.printer;
}

void printer_write(std::string_view text) {
  Outputs& o = out();
  Channel& p = printer();
  for (char c : text) {
    if (c == '\n') {
      p.write("\n");
      ++o.prow;
      o.pcol = 0;
      continue;
    }
    if (c == '\r') {
      p.write("\r");
      o.pcol = 0;
      continue;
    }
    // The margin goes out before the first character of a line and is not counted: with a margin
    // of 5, "AB" leaves pcol at 2. Empty lines get no margin.
    if (o.pcol == 0 && xb::settings().margin > 0) {
      p.write(std::string(static_cast<size_t>(xb::settings().margin), ' '));
    }
    p.write(std::string_view(&c, 1));
    ++o.pcol;
  }
}

std::string join(std::span<const Value> values) {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += ' ';
    s += xb::xb_display(values[i]);
  }
  return s;
}

}  // namespace

void console_write(std::string_view text) {
  const auto& set = xb::settings();
  Outputs& o = out();
  // A sink replaces the screen alone; the files and the printer still get the text, and SET
  // CONSOLE OFF silences the sink as well.
  if (set.console) {
    if (o.console) o.console(text);
    else term::screen().tty(text);
  }
  if (set.alternate && o.alternate.is_open()) o.alternate.write(text);
  if (o.extra.is_open() && xb::set_value(xb::_SET_EXTRA).logical()) o.extra.write(text);
  if (set.printer) printer_write(text);
}

void set_console_sink(std::function<void(std::string_view)> sink) { out().console = std::move(sink); }

void qout(std::span<const Value> values) { console_write("\r\n" + join(values)); }
void qqout(std::span<const Value> values) { console_write(join(values)); }

bool set_alternate_to(std::string_view file, bool additive) {
  Outputs& o = out();
  std::string name = with_extension(file, ".txt");
  // An empty argument has turned into ".txt" in name by now, so the tests look at file itself.
  xb::settings().alternate_file = file.empty() ? std::string() : name;
  if (file.empty()) return o.alternate.close();
  return o.alternate.open_file(name, additive);
}

bool set_extra_to(std::string_view file, bool additive) {
  Outputs& o = out();
  if (file.empty()) {
    o.extra.close();
    return true;
  }
  return o.extra.open_file(with_extension(file, ".txt"), additive);
}

bool set_printer_to(std::string_view file, bool additive) {
  Outputs& o = out();
  // Ends the running print job or file before the target changes; the position then starts again
  // at 0, 0.
  o.printer.close();
  o.prow = o.pcol = 0;
  if (is_printer_port(file)) {
    o.printer_to_spooler = true;
    xb::settings().printer_file = std::string(file);
    return true;
  }
  o.printer_to_spooler = false;
  std::string name = with_extension(file, ".prn");
  xb::settings().printer_file = name;
  return o.printer.open_file(name, additive);
}

void set_spooler(std::string command) { out().spooler = std::move(command); }

void close_outputs() {
  Outputs& o = out();
  o.alternate.close();
  o.extra.close();
  o.printer.close();
}

bool device_is_printer() {
  std::string d = upper_ascii(xb::settings().device);
  // Compares only the first four letters, in any case, so "PRINT" and "printer" both match.
  return d.rfind("PRIN", 0) == 0;
}

void devpos(int row, int col) {
  if (!device_is_printer()) {
    term::screen().set_pos(row, col);
    return;
  }
  Outputs& o = out();
  // Paper cannot move back up, so a row above the current one starts a new page. From row 10,
  // devpos(3, 8) ejects, sends three line ends and then eight blanks.
  if (row < o.prow) eject();
  while (o.prow < row) printer_write("\r\n");
  // A column to the left is reached by a carriage return and blanks, so the new text prints over
  // the same line.
  if (col < o.pcol) printer_write("\r");
  if (o.pcol < col) printer_write(std::string(static_cast<size_t>(col - o.pcol), ' '));
}

void devout_text(std::string_view text, std::string_view colour) {
  if (device_is_printer()) {
    printer_write(text);
    return;
  }
  term::Screen& s = term::screen();
  s.out(text, s.attr_of(colour));
}

void devout(const Value& v, std::string_view colour) { devout_text(xb::xb_display(v), colour); }

int prow() { return out().prow; }
int pcol() { return out().pcol; }

// Changes the counters alone: nothing is printed, and later devpos calls measure from these
// values.
void setprc(int row, int col) {
  out().prow = row;
  out().pcol = col;
}

void eject() {
  Outputs& o = out();
  // The form feed goes straight to the channel, since printer_write would put the margin before it
  // and count it as a column.
  printer().write("\f");
  printer().flush();
  o.prow = o.pcol = 0;
}

}  // namespace kwz::ui
