// Table names in SQL statements -> the table files of a connection's directory.
//
// `people`, `PEOPLE` and `"people.dbf"` all name people.dbf (found case-insensitively, like
// every file the engine opens); a quoted relative name with folders, `"arc/y2023"`, reaches a
// subfolder.  Nothing outside the directory is reachable: absolute names, ".." and symbolic
// links that lead out are refused.
#pragma once

#include <string>
#include <string_view>

namespace kwz::engine::sql {

// dir: the connection's directory (absolute).  The table's real file name into *path, or
// false with the reason in *why.
bool table_file(const std::string& dir, std::string_view name, std::string* path,
                std::string* why);

}  // namespace kwz::engine::sql
