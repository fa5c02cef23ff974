// One order's key tree as the format stores it, seen in physical (ascending byte) order.
// The format classes (NTX page tree, CDX tag tree) implement the primitive moves; the logical
// layer (descending orders, scopes, seek rules) lives in OrderCursor and never sees pages.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "engine/index/index_status.h"
#include "engine/index/key_codec.h"

namespace kwz::engine::idx {

constexpr int kMaxDepth = 32;

// What an order is: name, expressions and key shape.
struct OrderDef {
  std::string tag;        // upper-case tag name (NTX: the file's base name)
  std::string key_expr;
  std::string for_expr;
  KeyType type = KeyType::Character;
  uint16_t key_len = 0;
  uint16_t dec = 0;       // NTX numeric keys
  bool unique = false;
  bool descending = false;
  bool custom = false;
  bool candidate = false;
  bool nullable = false;  // CDX: leading NULL-indicator byte
};

// A position in a tree: the path to the entry plus a copy of the entry, so a position taken
// before a change can be found again after it.
struct Pos {
  bool valid = false;
  uint64_t gen = 0;
  uint32_t recno = 0;
  int depth = 0;
  uint64_t page[kMaxDepth];
  uint16_t idx[kMaxDepth];
  uint8_t key[kNtxMaxKey];
};

class Tree {
 public:
  virtual ~Tree() = default;
  // Kept here, not behind a virtual call: every step of a walk asks for both.
  const OrderDef& def() const { return def_; }
  virtual Format format() const = 0;
  // Changes whenever a key is inserted or removed (positions taken before are re-found).
  uint64_t gen() const { return gen_; }
  virtual const std::string& path() const = 0;
  virtual bool writable() const = 0;

  // Physical moves; kEnd when there is no such entry.
  virtual int first(Pos& p) = 0;
  virtual int last(Pos& p) = 0;
  // First entry >= (key, recno); key is key_len bytes.
  virtual int seek(const uint8_t* key, uint32_t recno, Pos& p) = 0;
  virtual int insert(const uint8_t* key, uint32_t recno) = 0;
  virtual int remove(const uint8_t* key, uint32_t recno) = 0;
  virtual int flush() = 0;
  virtual ErrorText& err() = 0;

  // Next/previous entry; a position taken before a change is re-found first.
  int next(Pos& p) { return p.gen == gen_ ? step_next(p) : next_after_change(p); }
  int prev(Pos& p) { return p.gen == gen_ ? step_prev(p) : prev_after_change(p); }
  // Number of entries (cached until the tree changes).
  int count(uint64_t& n);
  // Ordinal (1-based) of the entry at p in physical order.
  int ordinal(const Pos& p, uint64_t& n);
  // Whether `key` (key_len bytes) + recno is present.
  int contains(const uint8_t* key, uint32_t recno, bool& found);

  // Bulk reading in physical order, a run of entries at a time (a whole leaf where the format
  // keeps them decoded; one entry otherwise): n keys of key_len bytes and their record
  // numbers, valid until the next call.  kEnd after the last run.
  struct Run {
    const uint8_t* keys = nullptr;
    const uint32_t* recs = nullptr;
    size_t n = 0;
    Pos pos;
  };
  virtual int first_run(Run& r);
  virtual int next_run(Run& r);

  static int compare(const uint8_t* a, uint32_t ra, const uint8_t* b, uint32_t rb, size_t len) {
    int c = std::memcmp(a, b, len);
    if (c) return c;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
  }

 protected:
  virtual int step_next(Pos& p) = 0;
  virtual int step_prev(Pos& p) = 0;
  int resync(Pos& p, bool& same);
  int next_after_change(Pos& p);
  int prev_after_change(Pos& p);
  // After a key went in (+1) or out (-1): keeps a known count known across the change.
  void changed(int delta, uint64_t gen_before) {
    if (count_gen_ == gen_before) {
      count_ += uint64_t(int64_t(delta));
      count_gen_ = gen_before + 1;
    }
  }
  OrderDef def_;
  uint64_t gen_ = 1;
  uint64_t count_gen_ = UINT64_MAX;
  uint64_t count_ = 0;
};

// Bulk input for a build: pairs in (key, recno) order.
using PairSource = std::function<bool(const uint8_t*& key, uint32_t& recno)>;

}  // namespace kwz::engine::idx
