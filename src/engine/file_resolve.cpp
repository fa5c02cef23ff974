#include "engine/file_resolve.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace kwz::engine {

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals name ignoring ASCII case; "" when there is none.
std::string find_in_dir(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string hit;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      hit = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return hit;
}

std::vector<std::string> split(const std::string& p) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : p) {
    if (c == '/') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// Resolves components [0, n) of path case-insensitively; false when one is missing.
bool resolve_prefix(const std::vector<std::string>& parts, size_t n, std::string* out) {
  std::string acc;
  for (size_t i = 0; i < n; ++i) {
    const std::string& c = parts[i];
    if (i == 0 && c.empty()) {  // absolute path
      acc = "/";
      continue;
    }
    if (c.empty() || c == "." || c == "..") {
      if (!c.empty()) acc += (acc.empty() || acc.back() == '/') ? c : "/" + c;
      continue;
    }
    std::string dir = acc.empty() ? "" : acc;
    std::string candidate = dir.empty() ? c : (dir.back() == '/' ? dir + c : dir + "/" + c);
    if (!exists(candidate)) {
      std::string hit = find_in_dir(dir.empty() ? "." : dir, c);
      if (hit.empty()) return false;
      candidate = dir.empty() ? hit : (dir.back() == '/' ? dir + hit : dir + "/" + hit);
    }
    acc = candidate;
  }
  *out = acc;
  return true;
}

}  // namespace

std::string normalize_separators(std::string_view path) {
  std::string s(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool resolve_existing(std::string_view path, std::string* real) {
  std::string p = normalize_separators(path);
  if (p.empty()) return false;
  if (exists(p)) {
    *real = p;
    return true;
  }
  std::vector<std::string> parts = split(p);
  return resolve_prefix(parts, parts.size(), real);
}

std::string resolve_for_create(std::string_view path) {
  std::string p = normalize_separators(path);
  std::string real;
  if (resolve_existing(p, &real)) return real;
  std::vector<std::string> parts = split(p);
  if (parts.size() <= 1) return p;
  std::string dir;
  if (!resolve_prefix(parts, parts.size() - 1, &dir)) return p;
  if (dir.empty()) return parts.back();
  return dir.back() == '/' ? dir + parts.back() : dir + "/" + parts.back();
}

std::string with_extension(std::string_view path, std::string_view ext) {
  std::string p(path);
  size_t slash = p.find_last_of("/\\");
  size_t dot = p.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  return p + std::string(ext);
}

std::string base_name(std::string_view path) {
  std::string p(path);
  size_t slash = p.find_last_of("/\\");
  if (slash != std::string::npos) p = p.substr(slash + 1);
  size_t dot = p.find_last_of('.');
  if (dot != std::string::npos && dot > 0) p.resize(dot);
  return p;
}

std::string absolute_path(std::string_view path) {
  std::string p = normalize_separators(path);
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  if (!p.empty() && p[0] == '/') return p;
  if (::getcwd(buf, sizeof buf)) return std::string(buf) + "/" + p;
  return p;
}

}  // namespace kwz::engine
