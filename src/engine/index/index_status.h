// Result codes of the index layer (0 = success). kEnd is internal: a move ran off the keys.
#pragma once

#include <string>

namespace kwz::engine::idx {

enum Code : int {
  kOk = 0,
  kEnd = -1,
  // The same numbers as the engine's codes (engine/codes.h), so they pass through unchanged.
  kErrIo = 2102,          // read/write failed
  kErrReadOnly = 2104,    // index kind that must not be updated
  kErrArgument = 2002,    // bad argument (length, option)
  kErrKeyType = 2302,     // key expression of an unusable type
  kErrNoTag = 3001,       // no such tag / order
  kErrCorrupt = 3002,     // damaged index (pointer, loop, signature, key order)
  kErrKeyLength = 3003,   // key longer than the format allows
  kErrExists = 3004,      // tag name in use where not allowed
  kErrFull = 3005,        // too many orders
  kErrDuplicate = 3008,   // a candidate order refused a duplicate key
};

// The text of the last error, naming the file and what is wrong.  A failed write also keeps
// the file and the system's error number (os), so that the caller can report both.
struct ErrorText {
  int code = 0;
  std::string text;
  std::string file;
  int os = 0;
  int set(int c, std::string t) {
    code = c;
    text = std::move(t);
    file.clear();
    os = 0;
    return c;
  }
  // A failed write of `path` with errno err; `what` says what was being written.
  int set_write(const std::string& path, int err, std::string what) {
    set(kErrIo, std::move(what));
    file = path;
    os = err;
    return kErrIo;
  }
};

}  // namespace kwz::engine::idx
