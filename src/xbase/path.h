// File names as the data's home platform saw them: "\" is a separator as well as "/", and
// names are case-insensitive. A name is looked up exactly first; only when that fails is each
// path component matched case-insensitively in its directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kwz::xb {

// "\" -> "/".
std::string normalize_separators(std::string_view path);

// The existing file or directory a name means: true and its real name in *real (which may be
// null). Exact match first, then a case-insensitive match of each component.
bool resolve_existing(std::string_view path, std::string* real);

// The name to open or create: the existing file of that name in any case when there is one,
// else the directories resolved case-insensitively and the last component kept as given.
std::string resolve_path(std::string_view path);

// The directory part with its trailing "/" ("" when none) and the last component.
std::string dir_part(std::string_view path);
std::string file_part(std::string_view path);

// A file-name mask with * and ?, matched without regard to case; "*.*" matches every name,
// with or without an extension.
bool wild_match(std::string_view mask, std::string_view name);
bool has_wildcards(std::string_view s);

// The names in a directory (resolved case-insensitively; "" = the current one) that match a
// mask, "." and ".." excluded. Sorted by name.
std::vector<std::string> match_in_dir(std::string_view dir, std::string_view mask);

}  // namespace kwz::xb
