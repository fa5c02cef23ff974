/*
 * Turns a table name from SQL into an existing file of the connection's directory in two stages.
 * The text is checked first, refusing absolute names and "..", and then the file found is checked
 * again by its resolved path, since a symbolic link can lead out of a name that looks harmless.
 */
#include "engine/sql/sql_names.h"

#include <climits>
#include <cstdlib>

#include "engine/file_resolve.h"

namespace kwz::engine::sql {

namespace {

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

bool table_file(const std::string& dir, std::string_view name, std::string* path,
                std::string* why) {
  std::string n = normalize_separators(name);
  if (n.empty() || n[0] == '/') {
    *why = "\"" + std::string(name) + "\" is not a table of the connection's directory";
    return false;
  }
  size_t start = 0;
  // The bound is <=, so a trailing slash gives one last empty part and is refused like "a//b".
  while (start <= n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    std::string_view part(n.data() + start, end - start);
    if (part.empty() || part == "..") {
      *why = "\"" + std::string(name) + "\" is not a table of the connection's directory";
      return false;
    }
    start = end + 1;
  }
  std::string last = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
  std::string found;
  // A name without an extension is a DBF table, or else the engine's own XDT table.
  if (last.find('.') == std::string::npos)
    n += resolve_existing(dir + "/" + n + ".dbf", &found) || !resolve_existing(dir + "/" + n + ".xdt", &found)
             ? ".dbf"
             : ".xdt";
  if (!resolve_existing(dir + "/" + n, &found)) {
    *why = "no such table: " + std::string(name) + " (no file " + n + " in " + dir + ")";
    return false;
  }
  std::string root = real_path(dir), real = real_path(found);
  // The character after the root must be a slash: with root /data, /database/x.dbf shares the
  // prefix but is refused. Root "/" already ends in one. A path that failed to resolve is empty
  // and fails here too.
  if (root.empty() || real.size() <= root.size() || real.compare(0, root.size(), root) != 0 ||
      (root != "/" && real[root.size()] != '/')) {
    *why = "\"" + std::string(name) + "\" leads outside the connection's directory";
    return false;
  }
  *path = found;
  return true;
}

}  // namespace kwz::engine::sql
