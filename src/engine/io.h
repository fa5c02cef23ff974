// Whole reads and writes at an offset (retrying short transfers and EINTR).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kwz::engine {

// Bytes read (less than n only at the end of the file), or -1 with errno.
ssize_t pread_full(int fd, void* buf, size_t n, uint64_t off);
// n, or -1 with errno (ENOSPC for a full disk).
ssize_t pwrite_full(int fd, const void* buf, size_t n, uint64_t off);
// The engine code of a failed write's errno: a full disk (or quota, or file size limit) is
// kDiskFull, anything else kIoError.
int32_t write_error_code(int err);

}  // namespace kwz::engine
