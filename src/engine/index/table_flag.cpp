// The table-header side of a structural compound index.
#include <cerrno>
#include <cstring>

#include "engine/io.h"
#include "engine/table.h"

namespace kwz::engine {

int32_t Table::set_structural_index_flag() {
  if (hdr_.table_flags & 0x01) return kOk;
  // An XDT table's structural index is found by its name alone: no flag to set.
  if (hdr_.xdt) return kOk;
  if (read_only_) return kOk;  // the index works without it; only other programs miss it
  uint8_t flags = uint8_t(hdr_.table_flags | 0x01);
  if (pwrite_full(fd_, &flags, 1, 28) < 0) return write_failed(errno, "cannot write the header of");
  hdr_.table_flags = flags;
  if (raw_header_.size() > 28) raw_header_[28] = char(flags);  // pack copies the header bytes
  return kOk;
}

}  // namespace kwz::engine
