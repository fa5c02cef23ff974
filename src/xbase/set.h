// The runtime's SET settings, read directly by C++ and through SET() by number.
#pragma once

#include <string>

namespace kwz::xb {

struct Settings {
  bool exact = false;            // SET EXACT
  bool fixed = false;            // SET FIXED
  int decimals = 2;              // SET DECIMALS
  std::string date_format = "mm/dd/yy";  // SET DATE FORMAT
  int epoch = 1900;              // SET EPOCH
  bool deleted = false;          // SET DELETED (true hides deleted records)
  bool exclusive = true;         // SET EXCLUSIVE
  bool softseek = false;         // SET SOFTSEEK
  bool unique = false;           // SET UNIQUE
  bool confirm = false;          // SET CONFIRM
  bool bell = false;             // SET BELL
  bool escape = true;            // SET ESCAPE
  bool insert = false;           // SET INSERT
  bool exit = false;             // SET EXIT (READEXIT)
  bool intensity = true;         // SET INTENSITY
  bool scoreboard = true;        // SET SCOREBOARD
  bool delimiters = false;       // SET DELIMITERS
  std::string delim_chars = "::";
  bool wrap = false;             // SET WRAP (menus)
  int message_row = 0;           // SET MESSAGE
  bool message_center = false;
  bool console = true;           // SET CONSOLE
  bool alternate = false;        // SET ALTERNATE ON/OFF
  std::string alternate_file;    // SET ALTERNATE TO
  std::string device = "SCREEN"; // SET DEVICE
  bool printer = false;          // SET PRINTER ON/OFF
  std::string printer_file;      // SET PRINTER TO
  std::string default_dir;       // SET DEFAULT
  std::string path;              // SET PATH
  int margin = 0;                // SET MARGIN
  int typeahead = 50;            // SET TYPEAHEAD
  int cursor = 1;                // SET CURSOR
  bool optimize = false;          // SET OPTIMIZE: off unless a program turns it on
  int autorder = 0;
  int mfileext = 0;
};

// Inline: asked on every move and every field read of a walk.
inline Settings& settings() {
  static Settings s;
  return s;
}

}  // namespace kwz::xb
