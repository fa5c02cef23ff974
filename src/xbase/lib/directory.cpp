// DIRECTORY() and CURDIR().
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "xbase/date.h"
#include "xbase/lib/common.h"
#include "xbase/path.h"

namespace kwz::xb::lib {

namespace {

// The cast to unsigned char matters: toupper is undefined for the negative values a plain char can
// have.
std::string upper(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

}  // namespace

// DIRECTORY(cSpec, [cAttr]): {name, size, date, time, attr} per matching entry.
XB_FUNCTION(DIRECTORY) {
  // An argument that is missing or not a string leaves the pattern empty, which then lists "*.*"
  // in the current directory.
  std::string pattern = args[0].is_char() ? normalize_separators(args[0].str()) : std::string();
  std::string attrs = args[1].is_char() ? upper(args[1].str()) : std::string();
  std::vector<Value> out;
  // A V among the attributes gives an empty array at once, whatever other letters stand beside it.
  if (attrs.find('V') != std::string::npos) return Value::array(std::move(out));
  bool want_dirs = attrs.find('D') != std::string::npos;
  bool want_hidden = attrs.find('H') != std::string::npos;
  std::string dir = dir_part(pattern), mask = file_part(pattern);
  if (mask.empty()) mask = "*.*";
  std::string real_dir;
  // A directory that cannot be found gives an empty array, not an error.
  if (!resolve_existing(dir.empty() ? "." : dir, &real_dir)) return Value::array(std::move(out));
  // The names are appended directly to real_dir below, so it has to end in a slash.
  if (!real_dir.empty() && real_dir.back() != '/') real_dir += '/';
  std::vector<std::string> names = match_in_dir(dir, mask);
  // The mask is tested against "." alone, and both entries go in front of the others or neither
  // does.
  if (want_dirs && wild_match(mask, ".")) names.insert(names.begin(), {".", ".."});
  for (const std::string& n : names) {
    struct stat st;
    // stat follows symbolic links, so a link is listed as its target; a dangling link or an entry
    // deleted since the listing is skipped.
    if (::stat((real_dir + n).c_str(), &st) != 0) continue;
    bool is_dir = S_ISDIR(st.st_mode);
    // A leading dot marks a hidden entry. "." and ".." are exempt, so that D without H still shows
    // them.
    bool hidden = n[0] == '.' && n != "." && n != "..";
    if (is_dir && !want_dirs) continue;
    if (hidden && !want_hidden) continue;
    // Sockets, pipes and devices are left out.
    if (!is_dir && !S_ISREG(st.st_mode)) continue;
    std::string a;
    // Read-only: no write permission for anyone (what FCREATE's attribute 1 makes, and what
    // access() cannot tell when running as root), or none for this user.
    bool no_write_bits = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // The letters are added in a fixed order: a hidden read-only file gives "RHA", a writable
    // visible directory "D".
    if (no_write_bits || ::access((real_dir + n).c_str(), W_OK) != 0) a += 'R';
    if (hidden) a += 'H';
    a += is_dir ? 'D' : 'A';
    std::tm tm{};
    std::time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    char tbuf[16];
    std::snprintf(tbuf, sizeof tbuf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    // struct tm counts years from 1900 and months from 0, hence the offsets. Directories report
    // size 0.
    out.push_back(Value::array(std::vector<Value>{
        Value::chars(n), Value::number(is_dir ? 0.0 : static_cast<double>(st.st_size), 0),
        Value::date(ymd_to_jdn(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)), Value::chars(tbuf),
        Value::chars(a)}));
  }
  return Value::array(std::move(out));
}

// CURDIR(): the current directory without leading and trailing separators; "" at the root.
XB_FUNCTION(CURDIR) {
  char buf[4096];
  // A failure, such as a path too long for the buffer, gives the same "" as the root.
  if (!::getcwd(buf, sizeof buf)) return Value::chars("");
  std::string s = buf;
  while (!s.empty() && s.front() == '/') s.erase(s.begin());
  while (!s.empty() && s.back() == '/') s.pop_back();
  return Value::chars(s);
}

}  // namespace kwz::xb::lib
