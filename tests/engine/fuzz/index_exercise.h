// What the index fuzz harnesses do with a table and its (possibly damaged) indexes: every
// order walked forward and back, counted, sought, scoped, asked for key positions, and (on a
// writable open) a key changed and a record appended. Shared by the deterministic harness of
// the tests and the libFuzzer target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace kwz::engine::fuzz {

// How an exercise ended: true when every walk stayed within `bound` steps. A damaged index
// may fail any call (that is allowed); visiting more entries than the file can hold is not.
struct Exercise {
  bool bounded = true;
  std::string why;  // the walk that ran over its bound
};

namespace detail {

// Skips in one direction until the end or an error; false when it took more than `bound`.
inline bool walk(Handle h, int dir, uint64_t bound) {
  if ((dir > 0 ? go_top(h) : go_bottom(h)) != 0) return true;
  for (uint64_t n = 0;; ++n) {
    bool end = true;
    if ((dir > 0 ? at_eof(h, &end) : at_bof(h, &end)) != 0 || end) return true;
    if (n > bound) return false;
    if (skip(h, dir) != 0) return true;
  }
}

}  // namespace detail

// Exercises every order of an open table. `bound`: more entries than any order of the files
// can hold (a walk past it is looping).
inline Exercise exercise_orders(Handle table, uint64_t bound, bool write) {
  Exercise out;
  int32_t orders = 0;
  index_count(table, &orders);
  for (int32_t i = 1; i <= orders; ++i) {
    Handle o = 0;
    if (index_by_number(table, i, &o) != 0) continue;
    std::string tag;
    index_name(o, &tag);
    auto over = [&](const char* what) {
      out.bounded = false;
      out.why = tag + ": " + what + " ran past " + std::to_string(bound) + " steps";
    };
    if (!detail::walk(o, +1, bound)) return over("a forward walk"), out;
    if (!detail::walk(o, -1, bound)) return over("a backward walk"), out;
    uint32_t n = 0;
    record_count(o, kCountRespectScope, &n);
    // A key from the middle: sought exactly, softly, as last; its position; a scope on it.
    std::string key;
    int32_t type = 0;
    go_top(o);
    skip(o, int32_t(n / 2));
    current_key(o, &key, &type);
    uint32_t pos = 0;
    key_position(o, kCountRespectScope, &pos);
    if (type == kKeyChar && !key.empty()) {
      seek(o, key, kSeekText, kSeekHard);
      seek(o, key.substr(0, 1), kSeekText, kSeekSoft);
      seek_last(o, key, kSeekText);
      key_position(o, kCountRespectScope, &pos);
      set_scope(o, 1, key.substr(0, 1), kSeekText);
      set_scope(o, 2, key, kSeekText);
      record_count(o, kCountRespectScope, &n);
      if (!detail::walk(o, +1, bound)) return over("a scoped forward walk"), out;
      if (!detail::walk(o, -1, bound)) return over("a scoped backward walk"), out;
      clear_scope(o, 1);
      clear_scope(o, 2);
    }
    go_bottom(o);
    key_position(o, kCountRespectScope, &pos);
    if (write) {
      // A record appended and a character field of it changed: inserts and removes on every
      // tree of the table.
      if (append_blank(table) == 0) {
        int32_t fields = 0;
        field_count(table, &fields);
        for (int32_t f = 1; f <= fields; ++f) {
          std::string name;
          int32_t t = 0;
          if (field_name(table, f, &name) || field_type(table, name, &t) || t != kFieldChar)
            continue;
          write_field_string(table, name, "M" + std::to_string(i));
          break;
        }
        write_record(table);
      }
      if (!detail::walk(o, +1, bound)) return over("a walk after a change"), out;
    }
  }
  return out;
}

}  // namespace kwz::engine::fuzz
