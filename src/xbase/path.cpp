/*
 * Maps file names written for a case-insensitive system with "\" separators onto the real names on
 * disk, and matches names against masks. Lookups go through resolve(), which tries the whole path
 * as given and then walks it component by component, scanning a directory only where the exact
 * name is missing. resolve_existing() passes on whether that succeeded, while resolve_path()
 * ignores the result and uses the text built so far. match_in_dir() first resolves its directory
 * this way and then filters the entries with wild_match().
 */
#include "xbase/path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace kwz::xb {

namespace {

bool exists(const std::string& p) {
  struct stat st;
  // stat() follows symbolic links, so a link whose target is gone counts as not existing.
  return ::stat(p.c_str(), &st) == 0;
}

// The real name of `comp` in directory `dir` ("" = current) when one matches without case.
bool find_nocase(const std::string& dir, std::string_view comp, std::string& real) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool found = false;
  std::string want(comp);
  while (dirent* e = ::readdir(d)) {
    // If several entries differ only in case, the first one readdir() returns wins, and that order
    // isn't defined.
    if (::strcasecmp(e->d_name, want.c_str()) == 0) {
      real = e->d_name;
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::vector<std::string> split(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  // The <= keeps a trailing empty part: "a//b/" gives "a", "", "b", "". resolve() relies on this
  // to notice doubled and trailing slashes.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Resolves components left to right; `keep_last` keeps an unmatched last component as given.
bool resolve(std::string_view path, std::string& out, bool keep_last) {
  std::string p = normalize_separators(path);
  if (p.empty()) return false;
  if (exists(p)) {
    out = p;
    return true;
  }
  // Before each component acc is empty or ends in "/", so a name can be appended directly; an
  // empty acc means the current directory.
  std::string acc = p[0] == '/' ? "/" : "";
  std::vector<std::string> comps = split(p[0] == '/' ? std::string_view(p).substr(1) : std::string_view(p));
  for (size_t i = 0; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    bool last = i + 1 == comps.size();
    if (c.empty()) {
      if (last) break;  // trailing "/"
      continue;
    }
    std::string cand = acc + c;
    std::string real;
    if (c == "." || c == ".." || exists(cand)) {
      acc = cand;
    } else if (find_nocase(acc, c, real)) {
      acc += real;
    } else if (last && keep_last) {
      acc = cand;
      out = acc;
      return false;
    } else {
      // The rest stays as given.
      for (size_t k = i; k < comps.size(); ++k) acc += (k > i ? "/" : "") + comps[k];
      // out is filled on failure too, with the part resolved so far in its real case: if only
      // "data" exists, "DATA/NEW.DBF" gives "data/NEW.DBF".
      out = acc;
      return false;
    }
    if (!last) acc += "/";
  }
  if (p.back() == '/' && (acc.empty() || acc.back() != '/')) acc += "/";
  out = acc;
  return true;
}

// The cast matters because std::tolower is undefined for negative values other than EOF, which a
// plain char above 127 can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool match_from(std::string_view m, std::string_view n) {
  size_t mi = 0, ni = 0, star = std::string_view::npos, back = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || lower(m[mi]) == lower(n[ni]))) {
      ++mi, ++ni;
    } else if (mi < m.size() && m[mi] == '*') {
      star = mi++;
      back = ni;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" swallows one more character and matching restarts behind it.
      // For "*ab" and "aab", b fails against the second a, so back becomes 1 and "ab" then matches
      // the rest.
      mi = star + 1;
      ni = ++back;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}

}  // namespace

std::string normalize_separators(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool resolve_existing(std::string_view path, std::string* real) {
  std::string out;
  bool ok = resolve(path, out, false);
  // *real is written only on success.
  if (ok && real) *real = out;
  return ok;
}

std::string resolve_path(std::string_view path) {
  std::string out;
  resolve(path, out, true);
  return out.empty() ? normalize_separators(path) : out;
}

// Together with file_part() this gives back the whole normalized path: "A\B.DBF" splits into "A/"
// and "B.DBF".
std::string dir_part(std::string_view path) {
  std::string p = normalize_separators(path);
  size_t s = p.rfind('/');
  return s == std::string::npos ? std::string() : p.substr(0, s + 1);
}

std::string file_part(std::string_view path) {
  std::string p = normalize_separators(path);
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

bool has_wildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool wild_match(std::string_view mask, std::string_view name) {
  if (mask == "*.*" || mask == "*") return true;
  if (match_from(mask, name)) return true;
  // "NAME.*" also matches "NAME" without an extension, as it did at home.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return match_from(mask.substr(0, mask.size() - 2), name);
  return false;
}

std::vector<std::string> match_in_dir(std::string_view dir, std::string_view mask) {
  std::vector<std::string> out;
  std::string real;
  std::string d = dir.empty() ? std::string(".") : std::string(dir);
  // A missing or unreadable directory gives an empty list, the same as one without matches.
  if (!resolve_existing(d, &real)) return out;
  DIR* h = ::opendir(real.c_str());
  if (!h) return out;
  while (dirent* e = ::readdir(h)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // Bare names without the directory; subdirectories that match are listed too.
    if (wild_match(mask, n)) out.emplace_back(n);
  }
  ::closedir(h);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kwz::xb
