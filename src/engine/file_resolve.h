// File names as the data's home platform saw them: case-insensitive.  A name is looked up
// exactly first; only when that fails is each path component matched case-insensitively in
// its directory.  "\" is accepted as a separator as well as "/".  The rule is the runtime
// core's (xbase/path.h), so the engine and the core's file functions find the same files.
#pragma once

#include <string>
#include <string_view>

namespace kwz::engine {

// "\" -> "/".
std::string normalize_separators(std::string_view path);
// The existing file or directory for path: true and its real name in *real.
bool resolve_existing(std::string_view path, std::string* real);
// The name to create: an existing file of that name in any case (so it is replaced), else the
// directories resolved case-insensitively and the last component kept as given.
std::string resolve_for_create(std::string_view path);
// Replaces the extension of the last component (ext with its dot, e.g. ".fpt"); adds one
// when there is none.
std::string with_extension(std::string_view path, std::string_view ext);
// The last component without its extension.
std::string base_name(std::string_view path);
// The absolute, normalized form (for full_file_name).
std::string absolute_path(std::string_view path);

}  // namespace kwz::engine
