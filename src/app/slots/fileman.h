// The file chooser: lists MYPATH through a mask, walks directories (changing MYPATH for the
// rest of the session) and returns the chosen file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace kwz {

using xb::Value;

// FILEMAN: "" when cancelled; the save variant answers MYPATH + the typed name; the open
// variant with a non-empty alias field answers {file, alias (30 characters)}; otherwise the
// chosen file name without directory.
Value FILEMAN(std::string_view mask, bool save = false, bool alias = false);

// CMPMSK: whether a name matches a mask of "*" and "?" (compared as given).
bool CMPMSK(std::string_view name, std::string_view mask);
// USERFI: the list's key function: 1001 for Tab, 1002 for Shift-Tab, else 2.
int USERFI(int current, int key);

// The chooser's list of a directory: " " + name for subdirectories (".." kept unless at the
// root), bare names of the files matching the mask (upper case), sorted; the first 2000
// entries in that order. `total`, when given, receives the number of entries before the cut.
std::vector<std::string> fileman_list(const std::string& dir, std::string_view mask,
                                      size_t* total = nullptr);
// The directory above `path` (with its trailing separator); the root stays.
std::string parent_path(std::string_view path);

}  // namespace kwz
