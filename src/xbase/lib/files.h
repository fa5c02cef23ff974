// Low-level file handles shared by FOPEN/FREAD/... and C++ callers (the line reader).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kwz::xb {

// FOPEN/FCREATE/... from C++. Handles are -1 on failure; every call sets the FERROR() code
// (the home platform's numbers: 2 not found, 5 access denied, 6 invalid handle, 32 sharing
// violation, ...).
int file_open(std::string_view name, int mode);
int file_create(std::string_view name, int attr);
// Reads up to n bytes; returns the count (0 at the end, -1 on error).
int64_t file_read(int h, char* buf, int64_t n);
int64_t file_write(int h, const char* buf, int64_t n);
int64_t file_seek(int h, int64_t offset, int origin);
bool file_close(int h);
int file_error();
// The DOS-style code of an errno value.
int dos_error(int err);
// The operating system's words for such a code ("No such file or directory" for 2); "" for 0
// and for codes no errno value maps to.
std::string dos_error_text(int code);

}  // namespace kwz::xb
