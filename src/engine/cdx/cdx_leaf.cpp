#include "engine/cdx/cdx_leaf.h"

#include <bit>
#include <cstring>

#include "engine/index/bytes.h"

namespace kwz::engine::cdx {

using idx::le16;
using idx::le32;
using idx::put16;
using idx::put32;

namespace {
// A little-endian 64-bit value loaded as host bytes.
inline uint64_t le64_host(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(v);
#else
  return v;
#endif
}
}  // namespace

constexpr size_t kNarrow = 32;  // keys up to this long are decoded with fixed-width moves

// An empty leaf has no record number to size its descriptors by: 3 bytes, as other programs
// write empty roots (the fewest bytes would leave no bits at all for record numbers).
constexpr int kEmptyE = 3;

int bits_for(uint64_t v) { return int(std::bit_width(v)); }

std::string decode_leaf(const uint8_t* node, uint8_t pad, Entries& e) {
  size_t n = le16(node + 2);
  uint32_t recmask = le32(node + 14);
  int rb = node[20], db = node[21], tb = node[22], E = node[23];
  uint8_t dupmask = node[18], trailmask = node[19];
  e.clear();
  if (n == 0) return "";
  if (E < 1 || E > 8 || rb + db + tb > 8 * E || rb > 32 || db > 8 || tb > 8)
    return "bad leaf layout";
  if (24 + n * size_t(E) > kNode) return "too many keys in a leaf";
  const size_t len = e.len;
  // Short keys (the common case) are put together with fixed-width moves that may run past
  // the key into the next one's place (written after) or the slack at the end (cut off after).
  // Longer keys start as all padding, and only their duplicated and stored bytes are copied.
  const bool narrow = len <= kNarrow;
  if (narrow) {
    e.keys.resize(n * len + 2 * kNarrow);
  } else {
    e.keys.assign(n * len, pad);
  }
  uint8_t pads[kNarrow];
  std::memset(pads, pad, kNarrow);
  e.rec.resize(n);
  const uint64_t vmask = E == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * E)) - 1;
  const size_t data_start = 24 + n * size_t(E);
  size_t pos = kNode;
  const uint8_t* prev = nullptr;
  size_t prev_trail = 0;
  uint8_t* k = e.keys.data();
  for (size_t i = 0; i < n; ++i, k += len) {
    uint64_t v = 0;
    const uint8_t* d = node + 24 + i * size_t(E);
    if (d + 8 <= node + kNode) {
      std::memcpy(&v, d, 8);  // one load (little-endian hosts), the bytes past E masked off
      v = le64_host(v) & vmask;
    } else {
      for (int b = 0; b < E; ++b) v |= uint64_t(d[b]) << (8 * b);
    }
    uint32_t rec = uint32_t(v & recmask);
    size_t dup = (v >> rb) & dupmask;
    size_t trail = (v >> (rb + db)) & trailmask;
    if (i == 0) dup = 0;
    if (dup + trail > len) return "bad duplicate/trailing counts in a leaf";
    size_t stored = len - dup - trail;
    if (pos < data_start + stored) return "leaf keys overlap the descriptors";
    pos -= stored;
    if (narrow) {
      if (dup) {
        uint8_t head[kNarrow];  // prev's place overlaps this one's: through a copy
        std::memcpy(head, prev, kNarrow);
        std::memcpy(k, head, kNarrow);
      }
      if (pos + kNarrow <= kNode) std::memcpy(k + dup, node + pos, kNarrow);
      else std::memcpy(k + dup, node + pos, stored);
      std::memcpy(k + dup + stored, pads, kNarrow);
    } else {
      if (dup) std::memcpy(k, prev, dup);
      std::memcpy(k + dup, node + pos, stored);
    }
    // Keys ascend by key and record number within a leaf (steps within it rely on this).  The
    // first dup bytes are the previous key's; the rest is compared unless both are padding.
    if (i > 0) {
      // Mostly the first byte after the shared ones decides.
      int c = stored == 0 && dup + prev_trail >= len ? 0
              : k[dup] != prev[dup]                  ? (k[dup] < prev[dup] ? -1 : 1)
                                                     : std::memcmp(k + dup, prev + dup, len - dup);
      if (c < 0 || (c == 0 && rec <= e.rec[i - 1])) return "keys out of order in a leaf";
    }
    e.rec[i] = rec;
    prev = k;
    prev_trail = trail;
  }
  if (narrow) e.keys.resize(n * len);
  return "";
}

namespace {

struct Layout {
  int rb, db, tb, E;
};

Layout layout_for(const Entries& e, size_t from, size_t to) {
  uint32_t maxrec = 0;
  for (size_t i = from; i < to; ++i) maxrec = e.rec[i] > maxrec ? e.rec[i] : maxrec;
  Layout l;
  l.db = l.tb = bits_for(e.len);
  int need = bits_for(maxrec) + l.db + l.tb;
  l.E = from == to ? kEmptyE : (need + 7) / 8;
  l.rb = 8 * l.E - l.db - l.tb;
  if (l.rb > 32) l.rb = 32;
  return l;
}

// Both compare eight bytes at a time: a leaf is encoded again on every change of it.
size_t trail_of(const uint8_t* k, size_t len, uint8_t pad) {
  const uint64_t pads = 0x0101010101010101ull * pad;
  size_t t = 0;
  while (t + 8 <= len) {
    uint64_t w;
    std::memcpy(&w, k + len - t - 8, 8);
    if (w != pads) break;
    t += 8;
  }
  while (t < len && k[len - 1 - t] == pad) ++t;
  return t;
}

size_t dup_of(const uint8_t* prev, size_t prev_trail, const uint8_t* k, size_t trail, size_t len) {
  size_t lim = len - trail;
  if (len - prev_trail < lim) lim = len - prev_trail;
  size_t d = 0;
  while (d + 8 <= lim) {
    uint64_t a, b;
    std::memcpy(&a, prev + d, 8);
    std::memcpy(&b, k + d, 8);
    if (a != b) return d + size_t(__builtin_ctzll(a ^ b) / 8);  // little-endian: first byte lowest
    d += 8;
  }
  while (d < lim && prev[d] == k[d]) ++d;
  return d;
}

}  // namespace

size_t leaf_bytes(const Entries& e, size_t from, size_t to, uint8_t pad) {
  Layout l = layout_for(e, from, to);
  size_t total = 0, prev_trail = 0;
  for (size_t i = from; i < to; ++i) {
    const uint8_t* k = e.key(i);
    size_t t = trail_of(k, e.len, pad);
    size_t d = i == from ? 0 : dup_of(e.key(i - 1), prev_trail, k, t, e.len);
    total += size_t(l.E) + e.len - d - t;
    prev_trail = t;
  }
  return total;
}

bool encode_leaf(const Entries& e, size_t from, size_t to, uint8_t pad, uint8_t* node) {
  Layout l = layout_for(e, from, to);
  size_t n = to - from;
  // One pass measures (each entry's shared and trailing bytes kept for the second), the second
  // writes.  Every entry takes at least one byte of the leaf's free space.
  constexpr size_t kMaxFit = kNode - 24;
  if (n > kMaxFit) return false;
  uint16_t dups[kMaxFit], trails[kMaxFit];
  size_t total = 0, prev_trail = 0;
  for (size_t i = from; i < to; ++i) {
    const uint8_t* k = e.key(i);
    size_t t = trail_of(k, e.len, pad);
    size_t d = i == from ? 0 : dup_of(e.key(i - 1), prev_trail, k, t, e.len);
    dups[i - from] = uint16_t(d);
    trails[i - from] = uint16_t(t);
    total += size_t(l.E) + e.len - d - t;
    if (total > kNode - 24) return false;
    prev_trail = t;
  }
  std::memset(node + 12, 0, kNode - 12);
  size_t pos = kNode, used = 0;
  for (size_t i = from; i < to; ++i) {
    const uint8_t* k = e.key(i);
    size_t t = trails[i - from];
    size_t d = dups[i - from];
    size_t stored = e.len - d - t;
    pos -= stored;
    std::memcpy(node + pos, k + d, stored);
    uint64_t v = uint64_t(e.rec[i]) | uint64_t(d) << l.rb | uint64_t(t) << (l.rb + l.db);
    uint8_t* desc = node + 24 + (i - from) * size_t(l.E);
    for (int b = 0; b < l.E; ++b) desc[b] = uint8_t(v >> (8 * b));
    used += size_t(l.E) + stored;
  }
  put16(node + 2, uint16_t(n));
  put16(node + 12, uint16_t(kNode - 24 - used));
  put32(node + 14, l.rb >= 32 ? 0xFFFFFFFFu : (1u << l.rb) - 1);
  node[18] = uint8_t((1u << l.db) - 1);
  node[19] = uint8_t((1u << l.tb) - 1);
  node[20] = uint8_t(l.rb);
  node[21] = uint8_t(l.db);
  node[22] = uint8_t(l.tb);
  node[23] = uint8_t(l.E);
  return true;
}

LeafPacker::LeafPacker(size_t len, uint8_t pad) : len_(len), pad_(pad), db_(bits_for(len)) {
  prev_.resize(len);
}

void LeafPacker::reset() {
  n_ = stored_ = 0;
  max_rec_ = 0;
}

bool LeafPacker::add(const uint8_t* k, uint32_t recno) {
  size_t t = trail_of(k, len_, pad_);
  size_t d = n_ == 0 ? 0 : dup_of(prev_.data(), prev_trail_, k, t, len_);
  size_t stored = len_ - d - t;
  uint32_t mr = recno > max_rec_ ? recno : max_rec_;
  int E = (bits_for(mr) + 2 * db_ + 7) / 8;
  if ((n_ + 1) * size_t(E) + stored_ + stored > kNode - 24) return false;
  rec_[n_] = recno;
  dup_[n_] = uint8_t(d);
  trail_[n_] = uint8_t(t);
  std::memcpy(bytes_ + stored_, k + d, stored);
  stored_ += stored;
  max_rec_ = mr;
  ++n_;
  std::memcpy(prev_.data(), k, len_);
  prev_trail_ = t;
  last_rec_ = recno;
  return true;
}

void LeafPacker::write(uint8_t* node) {
  int db = db_, tb = db_;
  int E = n_ == 0 ? kEmptyE : (bits_for(max_rec_) + db + tb + 7) / 8;
  int rb = 8 * E - db - tb;
  if (rb > 32) rb = 32;
  std::memset(node + 12, 0, kNode - 12);
  size_t pos = kNode, off = 0;
  for (size_t i = 0; i < n_; ++i) {
    size_t stored = len_ - dup_[i] - trail_[i];
    pos -= stored;
    std::memcpy(node + pos, bytes_ + off, stored);
    off += stored;
    uint64_t v = uint64_t(rec_[i]) | uint64_t(dup_[i]) << rb | uint64_t(trail_[i]) << (rb + db);
    uint8_t* desc = node + 24 + i * size_t(E);
    for (int b = 0; b < E; ++b) desc[b] = uint8_t(v >> (8 * b));
  }
  put16(node + 2, uint16_t(n_));
  put16(node + 12, uint16_t(kNode - 24 - n_ * size_t(E) - stored_));
  put32(node + 14, rb >= 32 ? 0xFFFFFFFFu : (1u << rb) - 1);
  node[18] = uint8_t((1u << db) - 1);
  node[19] = uint8_t((1u << tb) - 1);
  node[20] = uint8_t(rb);
  node[21] = uint8_t(db);
  node[22] = uint8_t(tb);
  node[23] = uint8_t(E);
}

}  // namespace kwz::engine::cdx
