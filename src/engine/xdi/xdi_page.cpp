// Page prologues, page sums and the meta, header and tag definition pages of an XDI file, as
// xdi_format.md lays them out byte for byte.
#include "engine/xdi/xdi_page.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "engine/index/bytes.h"

namespace kwz::engine::xdi {

using idx::le16;
using idx::le32;
using idx::put16;
using idx::put32;

namespace {

// These values take part in the sum stored in pages, as lane seeds and as multipliers, so changing
// one makes existing files fail check_page.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull;

// r must lie in 1..63: with r = 0 the right shift would be by 64, which C++ leaves undefined. The
// callers here use 29 and 17.
inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian machines only (as the format is)
}
// Word i of the block goes into lane i alone, so the lanes meet first in page_sum_with's fold.
// rounds_wide must compute the same thing bit for bit.
inline void round8(uint64_t v[8], const uint8_t* b) {
  for (int i = 0; i < 8; ++i) v[i] = rotl(v[i] ^ (word(b + 8 * i) * kP2), 29);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same rounds with the eight lanes in one vector register: the multiply is off the lanes'
// chain, so a page costs a few cycles per 64-byte block.  Every page read or written is summed.
__attribute__((target("avx512f,avx512dq"))) void rounds_wide(uint64_t v[8], const uint8_t* page) {
  const __m512i p2 = _mm512_set1_epi64(static_cast<long long>(kP2));
  __m512i acc = _mm512_loadu_si512(v);
  // Bytes 0..3 hold the sum and count as zero.
  const __m512i first = _mm512_and_si512(_mm512_loadu_si512(page),
                                         _mm512_set_epi64(-1, -1, -1, -1, -1, -1, -1, ~0xFFFFFFFFll));
  // The mask's arguments run from lane 7 down to lane 0, so the last one, ~0xFFFFFFFF, clears the
  // low half of word 0, which is bytes 0..3 on a little-endian machine. It does the work of the
  // zeroed copy in page_sum_with without copying the block.
  acc = _mm512_rol_epi64(_mm512_xor_si512(acc, _mm512_mullo_epi64(first, p2)), 29);
  for (size_t at = 64; at < kPage; at += 64) {
    const __m512i w = _mm512_loadu_si512(page + at);
    acc = _mm512_rol_epi64(_mm512_xor_si512(acc, _mm512_mullo_epi64(w, p2)), 29);
  }
  _mm512_storeu_si512(v, acc);
}

// The processor is asked once, at the first call; the function-local static also makes that first
// call sound when several threads arrive together.
bool wide_rounds() {
  static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return ok;
}
#else
// An empty body is enough here: wide_rounds is false on these targets, so page_sum_with never
// takes the wide branch.
void rounds_wide(uint64_t*, const uint8_t*) {}
bool wide_rounds() { return false; }
#endif

}  // namespace

// Eight independent lanes over the page's 64-byte blocks, each word multiplied in, bytes 0..3
// (where the sum is kept) read as zero, the lanes folded to 32 bits (xdi_format.md, "Page
// sum").  One multiply per word keeps it near memory speed.
uint32_t page_sum(const uint8_t* page) { return page_sum_with(page, wide_rounds()); }

// `wide` is a request, honoured when the processor has the instructions; passing false forces the
// plain loop. Both branches must give equal sums, or a file written on one machine would fail its
// checksum on another.
uint32_t page_sum_with(const uint8_t* page, bool wide) {
  uint64_t v[8] = {kP1, kP2, kP3, kP1 ^ kP2, kP2 ^ kP3, kP1 ^ kP3, kP1 + kP2, kP2 + kP3};
  if (wide && wide_rounds()) {
    rounds_wide(v, page);
  } else {
    // The page is const and its first four bytes may already hold a sum, so the first block is
    // summed from a copy with those bytes zeroed. That lets seal and check_page get the same value
    // before and after the sum is stored.
    uint8_t first[64];
    std::memcpy(first, page, 64);
    std::memset(first, 0, 4);
    round8(v, first);
    for (size_t at = 64; at < kPage; at += 64) round8(v, page + at);
  }
  uint64_t h = 0;
  // The running h is multiplied at each step, so the fold depends on lane order and two lanes with
  // swapped contents give another sum.
  for (int i = 0; i < 8; ++i) h = (h ^ v[i]) * kP1 + rotl(v[i], 17);
  // The shifts bring high bits down before the cast keeps just the low 32.
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return uint32_t(h);
}

// The sum covers everything from byte 4 on, so it is stored last, and the body must be complete
// before the call. Any byte changed afterwards needs a new seal.
void seal(uint8_t* page, Kind kind, uint8_t level, uint16_t count, uint64_t off) {
  page[4] = kind;
  page[5] = level;
  put16(page + 6, count);
  put64(page + 8, off);
  put32(page, page_sum(page));
}

std::string check_page(const uint8_t* page, uint64_t off) {
  if (le32(page) != page_sum(page))
    return "page at " + std::to_string(off) + " fails its checksum";
  // A page can be whole and still sit in the wrong place; the offset stored under the sum catches
  // that. A page sealed for 8192 but read at 12288 passes the sum and fails here.
  if (get64(page + 8) != off)
    return "page at " + std::to_string(off) + " names offset " + std::to_string(get64(page + 8));
  return "";
}

// The subtraction is unsigned and would wrap for too many tags, which is why decode_meta tests the
// tag count against kMaxTags before calling this.
size_t free_room(size_t tags) { return (kPage - kMetaFixed - tags * kMetaTag) / kMetaFree; }

// Nothing is bounds-checked here: the entries must already fit. In a commit, place_intent moves a
// large intent to its own pages and settle_free trims the free runs first.
void encode_meta(const Meta& m, uint64_t off, uint8_t* page) {
  std::memset(page, 0, kPage);
  put64(page + 16, m.seq);
  put64(page + 24, m.end);
  // The marker byte is set for an intent of a commit as well: a reader that knows no intent
  // then takes the index as cut short.
  const bool pack = m.pack_ino != 0;
  page[32] = m.marker || m.in_commit || pack ? 0x4B : 0;
  // Bit 1 is the commit's intent, bit 4 the pack's, and bit 2 says the marker itself was set too.
  // A marker alone gives 0x4B and 0, a commit's intent alone 0x4B and 1, both together 0x4B and 3.
  page[33] = uint8_t((m.in_commit ? 1 : 0) | (m.marker && (m.in_commit || pack) ? 2 : 0) | (pack ? 4 : 0));
  if (pack) {
    put64(page + kPackAt, m.pack_dev);
    put64(page + kPackAt + 8, m.pack_ino);
  }
  // m.intent keeps its bytes even when they were written to intent pages, so intent_at, not
  // emptiness alone, decides whether they belong in this page.
  const bool inline_intent = !m.intent.empty() && m.intent_at == 0;
  if (inline_intent) put16(page + 34, uint16_t(m.intent.size()));
  put64(page + 40, m.slots);
  put16(page + 48, uint16_t(m.tags.size()));
  put16(page + 50, uint16_t(m.free.size()));
  put32(page + 52, m.leaked);
  uint8_t* p = page + kMetaFixed;
  for (const MetaTag& t : m.tags) {
    // A name of full length gets no terminating zero; a shorter one is padded by the memset above.
    // decode_meta copes with both.
    std::memcpy(p, t.name.data(), std::min(t.name.size(), kTagName));
    put64(p + 16, t.def);
    put64(p + 24, t.root);
    put64(p + 32, t.count);
    put16(p + 40, t.depth);
    p += kMetaTag;
  }
  for (const FreeRun& r : m.free) {
    put64(p, r.off);
    put32(p + 8, r.pages);
    put32(p + 12, r.seq);
    p += kMetaFree;
  }
  if (inline_intent) std::memcpy(p, m.intent.data(), m.intent.size());
  put64(page + 56, m.intent_at);
  seal(page, kMeta, 0, 0, off);
}

// Fields are filled in as they are checked, so *m is usable only when the result is empty. The
// intent stays raw bytes, because decoding it needs the key lengths from the tag definitions,
// which XdiBag::apply reads later.
std::string decode_meta(const uint8_t* page, uint64_t off, Meta* m) {
  if (std::string e = check_page(page, off); !e.empty()) return "meta " + e;
  if (kind_of(page) != kMeta) return "meta page at " + std::to_string(off) + " is of another kind";
  m->seq = get64(page + 16);
  m->end = get64(page + 24);
  m->in_commit = page[33] & 1;
  const bool pack = page[33] & 4;
  // With no intent flag the marker byte decides alone; with one, the byte is set anyway and bit 2
  // must confirm it. So 0x4B with flags 1 reads as unmarked, and 0x4B with flags 3 as marked.
  m->marker = page[32] == 0x4B && (!(m->in_commit || pack) || (page[33] & 2));
  m->pack_dev = pack ? get64(page + kPackAt) : 0;
  m->pack_ino = pack ? get64(page + kPackAt + 8) : 0;
  m->slots = get64(page + 40);
  size_t nt = le16(page + 48), nf = le16(page + 50), ni = le16(page + 34);
  m->leaked = le32(page + 52);
  m->intent_at = get64(page + 56);
  // The counts are settled before the entries are walked, which keeps the reads below inside the
  // page. An intent both held here and named in pages is refused.
  if (nt > kMaxTags || nf > free_room(nt) || !intent_fits_meta(nt, nf, ni) || (ni && m->intent_at) ||
      (pack && (m->pack_ino == 0 || !pack_fits_meta(nt, nf, ni))))
    return "meta page at " + std::to_string(off) + " holds too many entries";
  if (m->end < kFirstTreePage || m->end % kPage) return "meta page at " + std::to_string(off) + " names a bad file end";
  const uint8_t* p = page + kMetaFixed;
  m->tags.clear();
  m->free.clear();
  // The lower bound keeps entries from naming the header or a meta page; the upper bound relies on
  // m->end having been checked just above.
  auto page_ok = [&](uint64_t o) { return o >= kFirstTreePage && o < m->end && o % kPage == 0; };
  for (size_t i = 0; i < nt; ++i, p += kMetaTag) {
    MetaTag t;
    t.name.assign(reinterpret_cast<const char*>(p), kTagName);
    t.name.resize(std::strlen(t.name.c_str()));
    t.def = get64(p + 16);
    t.root = get64(p + 24);
    t.count = get64(p + 32);
    t.depth = le16(p + 40);
    if (t.name.empty() || !page_ok(t.def) || !page_ok(t.root) || t.depth < 1 || t.depth > idx::kMaxDepth)
      return "meta page at " + std::to_string(off) + ": tag entry " + std::to_string(i + 1) + " is damaged";
    m->tags.push_back(std::move(t));
  }
  for (size_t i = 0; i < nf; ++i, p += kMetaFree) {
    FreeRun r{get64(p), le32(p + 8), le32(p + 12)};
    // The whole run must end within the file, not just start there: with 4096-byte pages, 3 pages
    // at 40960 need an end of at least 53248.
    if (!page_ok(r.off) || r.pages == 0 || r.off + uint64_t(r.pages) * kPage > m->end)
      return "meta page at " + std::to_string(off) + ": free run " + std::to_string(i + 1) + " is damaged";
    m->free.push_back(r);
  }
  m->intent.assign(reinterpret_cast<const char*>(p), ni);
  if (m->intent_at && !page_ok(m->intent_at))
    return "meta page at " + std::to_string(off) + " names a damaged intent page";
  return "";
}

// Intent bytes: the number of records, then per record its number, 1 for the commit in flight
// or 2 for a writer's append (and the slot), the number of old keys, and each old key after
// its tag's index.
std::string encode_intent(const std::vector<InFlight>& recs) {
  // No records means no bytes, not a count of zero, so an empty intent takes no room in the meta
  // page. A commit record with one 10-byte old key takes 4 + 8 + 1 + 10 = 23 bytes.
  if (recs.empty()) return "";
  std::string b(4, '\0');
  put32(reinterpret_cast<uint8_t*>(b.data()), uint32_t(recs.size()));
  for (const InFlight& r : recs) {
    uint8_t h[8];
    put32(h, r.recno);
    h[4] = r.slot == kNoSlot ? 1 : 2;
    h[5] = r.slot == kNoSlot ? 0 : r.slot;
    h[6] = uint8_t(r.old.size());
    h[7] = 0;
    b.append(reinterpret_cast<const char*>(h), 8);
    for (const auto& [tag, key] : r.old) {
      b.push_back(char(tag));
      b += key;
    }
  }
  return b;
}

// Key lengths are not stored with the keys, so key_len must be in the tag order of the same meta
// page; a wrong length would shift everything after it. On an error *out may hold the records
// decoded so far.
std::string decode_intent(const std::string& bytes, const std::vector<size_t>& key_len,
                          std::vector<InFlight>* out) {
  out->clear();
  if (bytes.empty()) return "";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  if (n < 4) return "the intent is cut short";
  const uint32_t count = le32(p);
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 8 > n) return "the intent is cut short";
    InFlight r;
    r.recno = le32(p + at);
    const uint8_t kind = p[at + 4], slot = p[at + 5], m = p[at + 6];
    at += 8;
    // A writer's slot must be a bit of the 64-bit slot mask, and its record carries no old keys.
    if (r.recno == 0 || (kind != 1 && kind != 2) || (kind == 2 && (slot >= 64 || m != 0)))
      return "intent record " + std::to_string(i + 1) + " is damaged";
    r.slot = kind == 1 ? kNoSlot : slot;
    for (uint8_t k = 0; k < m; ++k) {
      // The order matters: the index byte must exist before it is read, and must name a tag before
      // its key length is looked up.
      if (at + 1 > n || p[at] >= key_len.size() || at + 1 + key_len[p[at]] > n)
        return "intent record " + std::to_string(i + 1) + " is damaged";
      const uint8_t tag = p[at];
      r.old.emplace_back(tag, std::string(reinterpret_cast<const char*>(p + at + 1), key_len[tag]));
      at += 1 + key_len[tag];
    }
    out->push_back(std::move(r));
  }
  if (at != n) return "the intent holds bytes past its records";
  return "";
}

// n must be 1 to kIntentRoom, since decode_intent_page refuses an empty page; place_intent cuts
// the bytes accordingly. A next of 0 ends the chain.
void encode_intent_page(const uint8_t* bytes, size_t n, uint64_t next, uint64_t off, uint8_t* page) {
  std::memset(page, 0, kPage);
  put64(page + 16, next);
  std::memcpy(page + kIntentHead, bytes, n);
  seal(page, kIntent, 0, uint16_t(n), off);
}

// Bytes are appended, so the caller clears the string once and follows the chain in order. A next
// inside the file can still point backwards; read_intent stops such a circle by counting pages.
std::string decode_intent_page(const uint8_t* page, uint64_t off, uint64_t end, std::string* bytes,
                               uint64_t* next) {
  if (std::string e = check_page(page, off); !e.empty()) return "intent " + e;
  const size_t n = count_of(page);
  *next = get64(page + 16);
  if (kind_of(page) != kIntent || n == 0 || n > kIntentRoom ||
      (*next && (*next < kFirstTreePage || *next >= end || *next % kPage)))
    return "intent page at " + std::to_string(off) + " is damaged";
  bytes->append(reinterpret_cast<const char*>(page + kIntentHead), n);
  return "";
}

void encode_header(uint8_t* page) {
  std::memset(page, 0, kPage);
  std::memcpy(page + 16, kSignature, 8);
  put16(page + 24, kVersion);
  put16(page + 26, 12);  // log2 of the page size
  put16(page + 28, uint16_t(kMaxKey));
  put16(page + 30, uint16_t(kMaxTags));
  put64(page + 32, kLockByte);
  seal(page, kHeader, 0, 0, kHeaderAt);
}

std::string check_header(const uint8_t* page) {
  // The signature comes before the sum, so a file of another format is reported as such and not as
  // a damaged index.
  if (std::memcmp(page + 16, kSignature, 8) != 0) return "not an XDI index (wrong signature)";
  if (std::string e = check_page(page, kHeaderAt); !e.empty()) return "header " + e;
  if (kind_of(page) != kHeader) return "header page is of another kind";
  if (le16(page + 24) != kVersion) return "XDI version " + std::to_string(le16(page + 24)) + " is not known";
  if (le16(page + 26) != 12) return "page size 2^" + std::to_string(le16(page + 26)) + " is not known";
  return "";
}

// False is returned before the page is touched. XdiBag::add_tag uses this with offset 0 to test
// the size before building the tree, then encodes again with the real offset. The tag's name is
// not stored here; it lives in the meta page's entry.
bool encode_tag_def(const idx::OrderDef& d, uint64_t off, uint8_t* page) {
  constexpr size_t kAt = 32;
  if (kAt + d.key_expr.size() + d.for_expr.size() > kPage) return false;
  std::memset(page, 0, kPage);
  put16(page + 16, d.key_len);
  page[18] = uint8_t(d.type);
  page[19] = uint8_t((d.unique ? kUnique : 0) | (d.descending ? kDescending : 0) |
                     (d.candidate ? kCandidate : 0) | (d.nullable ? kNullable : 0) | (d.custom ? kCustom : 0));
  put16(page + 20, d.dec);
  put16(page + 22, uint16_t(d.key_expr.size()));
  put16(page + 24, uint16_t(d.for_expr.size()));
  std::memcpy(page + kAt, d.key_expr.data(), d.key_expr.size());
  // The two expressions lie back to back without a separator, and the stored lengths split them:
  // an 11-byte key expression fills bytes 32..42 and the filter starts at 43.
  std::memcpy(page + kAt + d.key_expr.size(), d.for_expr.data(), d.for_expr.size());
  seal(page, kTagDef, 0, 0, off);
  return true;
}

std::string decode_tag_def(const uint8_t* page, uint64_t off, idx::OrderDef* d) {
  constexpr size_t kAt = 32;
  if (std::string e = check_page(page, off); !e.empty()) return "tag definition " + e;
  if (kind_of(page) != kTagDef) return "tag definition page at " + std::to_string(off) + " is of another kind";
  size_t kl = le16(page + 16), ke = le16(page + 22), fe = le16(page + 24);
  uint8_t type = page[18], fl = page[19];
  // An empty filter is accepted but an empty key expression is not. The type is checked to be 1..4
  // before it is cast to KeyType below.
  if (kl == 0 || kl > kMaxKey || type < 1 || type > 4 || kAt + ke + fe > kPage || ke == 0)
    return "tag definition page at " + std::to_string(off) + " is damaged";
  d->key_len = uint16_t(kl);
  d->type = idx::KeyType(type);
  d->dec = le16(page + 20);
  d->unique = fl & kUnique;
  d->descending = fl & kDescending;
  d->candidate = fl & kCandidate;
  d->nullable = fl & kNullable;
  d->custom = fl & kCustom;
  d->key_expr.assign(reinterpret_cast<const char*>(page + kAt), ke);
  d->for_expr.assign(reinterpret_cast<const char*>(page + kAt + ke), fe);
  return "";
}

}  // namespace kwz::engine::xdi
