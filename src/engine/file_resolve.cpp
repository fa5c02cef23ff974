/*
 * Separator and letter-case resolution goes to the xbase path functions, extension and base-name
 * work is pure text editing, and only the absolute form asks the system itself.
 */
#include "engine/file_resolve.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "xbase/path.h"

namespace kwz::engine {

// The runtime core resolves names the same way for its own file functions; one rule serves both.
std::string normalize_separators(std::string_view path) { return xb::normalize_separators(path); }

bool resolve_existing(std::string_view path, std::string* real) {
  return xb::resolve_existing(path, real);
}

std::string resolve_for_create(std::string_view path) { return xb::resolve_path(path); }

std::string with_extension(std::string_view path, std::string_view ext) {
  std::string p(path);
  size_t slash = p.find_last_of("/\\");
  size_t dot = p.find_last_of('.');
  // A dot before the last separator belongs to a directory: "a.b/c" with ".fpt" becomes
  // "a.b/c.fpt".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  return p + std::string(ext);
}

std::string base_name(std::string_view path) {
  std::string p(path);
  size_t slash = p.find_last_of("/\\");
  if (slash != std::string::npos) p = p.substr(slash + 1);
  size_t dot = p.find_last_of('.');
  // A leading dot starts no extension, so ".x" stays whole.
  if (dot != std::string::npos && dot > 0) p.resize(dot);
  return p;
}

std::string absolute_path(std::string_view path) {
  std::string p = normalize_separators(path);
  char buf[PATH_MAX];
  // realpath fails for a name that does not exist; the fallbacks then only join text, leaving any
  // ".." in place.
  if (::realpath(p.c_str(), buf)) return buf;
  if (!p.empty() && p[0] == '/') return p;
  if (::getcwd(buf, sizeof buf)) return std::string(buf) + "/" + p;
  return p;
}

}  // namespace kwz::engine
