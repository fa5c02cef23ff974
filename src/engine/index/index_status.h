// Result codes of the index layer (0 = success). kEnd is internal: a move ran off the keys.
#pragma once

#include <string>

namespace kwz::engine::idx {

enum Code : int {
  kOk = 0,
  kEnd = -1,
  kErrIo = 5301,          // read/write failed
  kErrCorrupt = 5302,     // damaged index (pointer, loop, signature, key order)
  kErrKeyLength = 5303,   // key longer than the format allows
  kErrKeyType = 5304,     // key expression of an unusable type
  kErrReadOnly = 5305,    // index kind that must not be updated
  kErrNoTag = 5306,       // no such tag / order
  kErrDuplicate = 5307,   // candidate key refused a duplicate
  kErrExists = 5308,      // file exists / tag name in use where not allowed
  kErrFull = 5309,        // directory or bag full
  kErrArgument = 5310,    // bad argument (length, option)
  kErrDepth = 5311,       // tree deeper than any sane index
};

// The text of the last error, naming the file and what is wrong.
struct ErrorText {
  int code = 0;
  std::string text;
  int set(int c, std::string t) {
    code = c;
    text = std::move(t);
    return c;
  }
};

}  // namespace kwz::engine::idx
