// Decoding of xterm-style terminal input into the runtime's key codes: control bytes, UTF-8
// characters (to CP866), CSI/SS3 sequences with modifiers, and Alt as an ESC prefix.
#pragma once

#include <cstddef>
#include <string_view>

namespace kwz::term {

struct DecodedKey {
  int code = 0;      // 0: nothing usable (the bytes are skipped)
  size_t used = 0;   // bytes consumed; 0 means "incomplete, wait for more"
};

// Decodes the first key of `in`.  `complete` tells that no more bytes are coming soon (the
// escape delay passed), so a lone ESC is the Esc key and an unfinished sequence is taken as
// Esc followed by ordinary characters.
DecodedKey decode_xterm(std::string_view in, bool complete);

}  // namespace kwz::term
