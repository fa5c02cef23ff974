// The pages of an XDI index file (xdi_format.md): the 16-byte prologue every page starts with,
// its checksum, and the meta page that names the tags' roots and the free pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/tree.h"

namespace kwz::engine::xdi {

constexpr uint32_t kPage = 4096;
constexpr uint64_t kHeaderAt = 0;
constexpr uint64_t kMetaAt[2] = {kPage, 2 * kPage};  // a commit of sequence s writes meta s % 2
constexpr uint64_t kFirstTreePage = 3 * kPage;
constexpr size_t kPrologue = 16;
constexpr size_t kMaxKey = 240;
constexpr size_t kTagName = 16;
constexpr size_t kMetaFixed = 64;
constexpr size_t kMetaTag = 48;
constexpr size_t kMetaFree = 16;
constexpr size_t kMaxTags = 50;
// The file's lock region: far past any data, apart from the other index kinds' bytes.
constexpr uint64_t kLockByte = uint64_t(1) << 62;

// Page kinds (byte 4).
enum Kind : uint8_t { kHeader = 'H', kMeta = 'M', kLeaf = 'L', kInterior = 'I', kTagDef = 'T', kIntent = 'N' };

constexpr char kSignature[8] = {'K', 'W', 'Z', ' ', 'X', 'D', 'I', '\x1A'};
constexpr uint16_t kVersion = 1;

// The page's checksum (bytes 0..3 hold it and count as zero).
uint32_t page_sum(const uint8_t* page);
// The same sum with the vector rounds (where the processor has them) or without.
uint32_t page_sum_with(const uint8_t* page, bool wide);
// Fills the prologue (kind, level, count, own offset) and the page sum.
void seal(uint8_t* page, Kind kind, uint8_t level, uint16_t count, uint64_t off);
// Empty when the page read at `off` is whole: its checksum holds and it names that offset.
std::string check_page(const uint8_t* page, uint64_t off);

inline uint8_t kind_of(const uint8_t* p) { return p[4]; }
inline uint8_t level_of(const uint8_t* p) { return p[5]; }
inline uint16_t count_of(const uint8_t* p) { return uint16_t(p[6] | p[7] << 8); }

inline uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
inline void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Entries: a leaf's are the key then the record number big-endian (one memcmp orders both);
// an interior page's add the child's offset.
inline size_t leaf_width(size_t kl) { return kl + 4; }
inline size_t interior_width(size_t kl) { return kl + 12; }
inline size_t leaf_cap(size_t kl) { return (kPage - kPrologue) / leaf_width(kl); }
inline size_t interior_cap(size_t kl) { return (kPage - kPrologue) / interior_width(kl); }

// One tag as the meta page names it.
struct MetaTag {
  std::string name;
  uint64_t def = 0;    // its definition page
  uint64_t root = 0;   // its root page
  uint64_t count = 0;  // keys it holds
  uint16_t depth = 1;  // levels (1: the root is a leaf)
};

// Pages `pages` from `off` on, freed by the commit of sequence `seq` (low 32 bits).
struct FreeRun {
  uint64_t off = 0;
  uint32_t pages = 0;
  uint32_t seq = 0;
};

struct Meta {
  uint64_t seq = 0;
  uint64_t end = kFirstTreePage;  // first page never allocated
  // A table change is in flight that the intent does not describe (index_sync.h): the index
  // cannot be brought in step by rolling forward.
  bool marker = false;
  bool in_commit = false;         // the intent holds the records of a commit in flight
  // A pack in flight whose new tags wait in the file beside (name + ".rebuild"), for the new
  // table: the file of this device and inode (pack_ino 0: none).
  uint64_t pack_dev = 0, pack_ino = 0;
  uint64_t slots = 0;             // writers with an append whose keys are not in yet
  uint32_t leaked = 0;            // pages the free list had no room for
  std::vector<MetaTag> tags;
  std::vector<FreeRun> free;
  // The intent (encode_intent): held in the meta page itself, or from the intent page at
  // intent_at on (intent then holds the bytes once the pages are read).
  std::string intent;
  uint64_t intent_at = 0;
};

// Free runs a meta page with `tags` tags has room for.
size_t free_room(size_t tags);
// The meta page bytes (sealed) for slot offset `off`; the caller has cut `free` to the room
// and left room for an intent held in the page.
void encode_meta(const Meta& m, uint64_t off, uint8_t* page);
// Empty when the page is a whole meta page; else what is wrong with it.
std::string decode_meta(const uint8_t* page, uint64_t off, Meta* m);
// Whether an intent of `bytes` fits in a meta page with these tags and free runs.
inline bool intent_fits_meta(size_t tags, size_t runs, size_t bytes) {
  return kMetaFixed + tags * kMetaTag + runs * kMetaFree + bytes <= kPage;
}
// A pack's identity of the new table takes the last 16 bytes of the meta page.
constexpr size_t kPackAt = kPage - 16;
inline bool pack_fits_meta(size_t tags, size_t runs, size_t bytes) {
  return kMetaFixed + tags * kMetaTag + runs * kMetaFree + bytes <= kPackAt;
}

// A record whose change may be in the table but not yet in the tags: the commit in flight
// (slot kNoSlot) or a writer's append whose keys are not in yet.  `old` holds, per tag (its
// index in the meta page), the key the record had in it before the change.
constexpr uint8_t kNoSlot = 0xFF;
struct InFlight {
  uint32_t recno = 0;
  uint8_t slot = kNoSlot;
  std::vector<std::pair<uint8_t, std::string>> old;
  bool operator==(const InFlight&) const = default;
};
std::string encode_intent(const std::vector<InFlight>& recs);
// key_len: of each tag in meta order.  Empty when whole, else what is wrong.
std::string decode_intent(const std::string& bytes, const std::vector<size_t>& key_len,
                          std::vector<InFlight>* out);
// Intent pages: a chain of pages, each holding the next piece of the intent's bytes.
constexpr size_t kIntentHead = 24;
constexpr size_t kIntentRoom = kPage - kIntentHead;
void encode_intent_page(const uint8_t* bytes, size_t n, uint64_t next, uint64_t off, uint8_t* page);
// Empty when the page is a whole intent page; its bytes and the next page's offset.
std::string decode_intent_page(const uint8_t* page, uint64_t off, uint64_t end, std::string* bytes,
                               uint64_t* next);

// A tag's definition page: key length, type, flags and the two expressions.  False when
// the expressions do not fit in one page.
bool encode_tag_def(const idx::OrderDef& d, uint64_t off, uint8_t* page);
std::string decode_tag_def(const uint8_t* page, uint64_t off, idx::OrderDef* d);
enum TagFlag : uint8_t { kUnique = 1, kDescending = 2, kCandidate = 4, kNullable = 8, kCustom = 16 };

// The header page of a new file.
void encode_header(uint8_t* page);
std::string check_header(const uint8_t* page);

}  // namespace kwz::engine::xdi
