/*
 * Runs the file chooser, a loop over two screen parts: a list of the directory in MYPATH and, for
 * the save and alias variants, a name field below it. Picking a directory rewrites MYPATH and has
 * the list read again through the mask; picking a file either ends the dialog or leads on to the
 * field. The list's key function turns Tab and Shift-Tab into special menu results, which is how
 * control leaves the list for the field. MYPATH lives in the session, so the last directory
 * visited is where the next call starts.
 */
#include "app/slots/fileman.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/shell/dialogs.h"
#include "app/shell/field.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/util/util.h"
#include "engine/file_resolve.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/set.h"

namespace kwz {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxEntries = 2000;
constexpr size_t kNameField = 30;

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool file_exists(const std::string& path) {
  std::string real;
  return engine::resolve_existing(path, &real);
}

// SET EXIT on while the name field is edited (Up and Down end the edit).
class ReadExit {
 public:
  // The old setting comes back in the destructor, so it is restored even when the edit ends by an
  // exception.
  ReadExit() : old_(xb::settings().exit) { xb::settings().exit = true; }
  ~ReadExit() { xb::settings().exit = old_; }

 private:
  bool old_;
};

}  // namespace

// Literal characters are compared one by one, while a star tries each place where the character
// after it occurs and matches the rest from there by recursion. For "DATA.DBF" and "*.DBF" the
// star finds the dot at offset 4 and ".DBF" is then compared with ".DBF". Case counts, so callers
// bring both sides to upper case first.
bool CMPMSK(std::string_view name, std::string_view mask) {
  size_t pos = 0;  // position in the name
  for (size_t m = 0; m < mask.size(); ++m) {
    char c = mask[m];
    if (c == '*') {
      // A star at the end of the mask takes whatever is left, including nothing.
      if (m + 1 == mask.size()) return true;
      char next = mask[m + 1];
      for (size_t p = name.find(next, pos); p != std::string_view::npos; p = name.find(next, p + 1)) {
        if (CMPMSK(name.substr(p), mask.substr(m + 1))) return true;
      }
      return false;
    }
    if (c == '?') {
      ++pos;
      continue;
    }
    if (pos < name.size() && name[pos] != c) return false;
    ++pos;
  }
  return true;
}

// The two codes must stay the same as those FILEMAN tests in the menu's result. The first argument
// is not used.
int USERFI(int, int key) {
  if (key == term::K_TAB) return 1001;
  if (key == term::K_SH_TAB) return 1002;
  return 2;
}

// "/home/user/" gives "/home/": the trailing separator is skipped and the cut falls after the one
// before it. "/" and "C:/" have no earlier separator and come back unchanged, so going up from a
// root stays there.
std::string parent_path(std::string_view path) {
  // Cut after the last separator before the trailing one.
  size_t end = path.size();
  if (end > 0 && is_sep(path[end - 1])) --end;
  if (end == 0) return std::string(path);
  size_t p = path.substr(0, end).find_last_of("\\/");
  if (p == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, p + 1));
}

// The mask is used as given while the file names are raised to upper case, so a mask with small
// letters would miss them. Subdirectories are listed whatever the mask. A directory that cannot be
// resolved gives an empty list and a total of 0.
std::vector<std::string> fileman_list(const std::string& dir, std::string_view mask,
                                      size_t* total) {
  std::vector<std::string> list;
  if (total) *total = 0;
  std::string real;
  std::string d = engine::normalize_separators(dir);
  if (!engine::resolve_existing(d.empty() ? "." : d, &real)) return list;
  std::error_code ec;
  bool root = fs::path(real).lexically_normal() == fs::path(real).root_path();
  if (!root) list.push_back(" ..");
  // Every entry is read and sorted before the cap, so the names kept are the first in order,
  // not the first the directory happens to hold.
  fs::directory_iterator it(real, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    std::error_code ec2;
    if (it->is_directory(ec2)) {
      list.push_back(" " + n);
    } else if (CMPMSK(upper(n), mask)) {
      list.push_back(n);
    }
  }
  // The leading space of directory entries sorts below letters and digits, which puts them ahead
  // of ordinary file names.
  std::sort(list.begin(), list.end());
  if (total) *total = list.size();
  if (list.size() > kMaxEntries) list.resize(kMaxEntries);
  return list;
}

// Each pass draws the box, runs the list and then perhaps the field. An empty string means
// cancelled, by leaving the menu with 0, by Esc in the field, or by Enter on a blank field.
Value FILEMAN(std::string_view mask_arg, bool save, bool alias) {
  std::string mask = upper(mask_arg);
  term::Screen& s = term::screen();
  SavedRegion saved(4, 20, 18, 60);
  bool show_list = true, reread = true;
  int current = 1;
  std::vector<std::string> list;
  size_t total = 0;  // entries of the directory before the cap
  Value field = str(std::string(kNameField, ' '));
  Value userfn = xb::make_block([](std::span<const Value> p) -> Value {
    return num(USERFI(p.size() > 0 ? as_int(p[0]) : 0, p.size() > 1 ? as_int(p[1]) : 0));
  });
  // Menu results count from 1, and any number outside the list gives an empty string instead of
  // reading past the end.
  auto entry = [&](int i) -> std::string {
    return i >= 1 && static_cast<size_t>(i) <= list.size() ? list[static_cast<size_t>(i - 1)] : std::string();
  };
  auto is_file = [](const std::string& e) { return !e.empty() && e[0] != ' '; };

  for (;;) {
    bool to_field = false;
    int result = 0;
    if (!show_list) {
      show_list = true;
      to_field = true;
    } else {
      s.set_color("W+/RB");
      s.box(4, 20, 18, 60, session::dramka());
      s.say(5, 22, "Choose file:");
      if (alias) s.say(15, 22, "Alias:");
      std::string path = session::mypath();
      if (path.empty()) {
        path = session::working_dir_path();
        session::put("MYPATH", str(path));
      }
      // The field shows what will apply: the name to save, or the alias typed so far.
      if (save || alias) s.say(16, 22, as_str(field), "N/W");
      // A long path shows its end, inside the frame.
      s.say(17, 22, path.size() > 38 ? path.substr(path.size() - 38) : path);
      s.box(6, 22, 14, 47, session::oramka());
      s.set_color("N/W,W+/N");
      s.clear(7, 23, 13, 46);
      if (reread) {
        list = fileman_list(path, mask, &total);
        reread = false;
        current = 1;
      }
      if (total > list.size())
        s.say(5, 36, "(" + std::to_string(list.size()) + " of " + std::to_string(total) + " shown)");
      std::vector<Value> items;
      items.reserve(list.size());
      for (const std::string& e : list) items.push_back(str(e));
      // The menu keeps its position in current, so the list reopens on the same entry and the
      // alias field can tell which file it belongs to.
      result = MAINMENU(MenuBox{7, 23, 13, 46}, Value::array(std::move(items)), Value(), userfn, &current);
      if (result == 0) return str("");
    }
    if (!to_field && result != 1001 && result != 1002) {
      std::string e = entry(result);
      if (e.empty()) continue;
      if (is_file(e)) {
        // The save variant takes its name from the field only, so Enter on a file just shows the
        // list again.
        if (save) continue;
        if (alias && e[0] >= '0' && e[0] <= '9') {
          to_field = true;  // such a name cannot be the table's alias
        } else {
          std::string a = as_str(field);
          // An alias left in the field by an earlier edit goes with the file now chosen; a blank
          // one returns the bare name.
          if (alias && !trim(a).empty()) return Value::array(std::vector<Value>{str(e), str(a)});
          return str(e);
        }
      } else {
        std::string path = session::mypath();
        if (e == " ..") {
          path = parent_path(path);
        } else {
          // The marker space is dropped and a separator added: "/data/" and " 2020" give
          // "/data/2020/". This relies on MYPATH already ending in a separator.
          path += e.substr(1) + "/";
        }
        session::put("MYPATH", str(path));
        reread = true;
        continue;
      }
    }
    // The name field.
    if (!save && !alias) continue;
    // The proposed alias is rebuilt from the highlighted entry each time the field is entered, so
    // an alias typed earlier is replaced here.
    if (alias) field = str(padr(CUTEXTEN(ltrim(entry(current))), kNameField));
    int key;
    {
      ReadExit exit_on;
      s.set_color("N/W,N/W");
      key = edit_field(16, 22, field, "");
    }
    if (key == term::K_SH_TAB || key == term::K_UP) {
      show_list = false;
      continue;
    }
    std::string typed = rtrim(as_str(field));
    if (key == term::K_ESC || (key == term::K_ENTER && trim(typed).empty())) return str("");
    if (key == term::K_ENTER) {
      if (save) {
        // A name typed without a dot takes the extension of the mask; one with a dot is kept as
        // typed.
        if (typed.find('.') == std::string::npos) typed += "." + FILEXTEN(mask);
        std::string path = session::mypath() + typed;
        if (!file_exists(path) || MSGYESNO(typed + " already exists! Overwrite?")) return str(path);
        // After a refused overwrite the completed name stays in the field for changing, padded
        // back to the full field width.
        field = str(padr(typed, kNameField));
        continue;
      }
      std::string e = entry(current);
      // With a directory highlighted there is no file to pair the alias with, so the dialog goes
      // on.
      if (!is_file(e)) continue;
      return Value::array(std::vector<Value>{str(e), field});
    }
  }
}

XB_FUNCTION(FILEMAN) {
  // With the default mask "*.*" a file name without a dot is not listed, because the star looks
  // for a literal dot.
  return FILEMAN(as_str(args[0], "*.*"), as_bool(args[1]), as_bool(args[2]));
}
XB_FUNCTION(CMPMSK) { return lgc(CMPMSK(as_str(args[0]), as_str(args[1]))); }
XB_FUNCTION(USERFI) { return num(USERFI(as_int(args[0]), as_int(args[1]))); }

}  // namespace kwz
