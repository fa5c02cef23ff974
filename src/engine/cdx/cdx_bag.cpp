/*
 * Keeps a compound index as a directory plus tags in one paged file. The directory is itself a tag
 * at offset 0: its keys are 10-byte tag names, and its record numbers are the file offsets of the
 * tags' headers. Adding or removing a tag changes the directory, raises the counter in the first
 * node, flushes, and then runs load, which rebuilds the tag list from the file. Tag objects that
 * drop out of the list are parked rather than freed. The counter doubles as the stamp by which
 * sharers notice changes.
 */
#include "engine/cdx/cdx_bag.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/index/bytes.h"
#include "engine/index/index_sync.h"
#include "engine/io.h"

namespace kwz::engine::cdx {

using namespace idx;

// Spaces go before the cut to 10, so "my long tag name" becomes MYLONGTAGN. Names that agree after
// this are one tag.
std::string tag_name(std::string_view s) {
  std::string t;
  for (char c : s) {
    if (c == ' ') continue;
    // The cast matters: toupper is undefined for negative char values.
    t.push_back(char(std::toupper(uint8_t(c))));
  }
  if (t.size() > 10) t.resize(10);
  return t;
}

static OrderDef directory_def() {
  OrderDef d;
  d.key_len = 10;
  d.type = KeyType::Character;
  return d;
}

std::unique_ptr<CdxBag> CdxBag::open(const std::string& path, bool read_only, ErrorText& err,
                                     bool salvage) {
  auto f = PageFile::open(path, read_only, kNode, err);
  if (!f) return nullptr;
  // Set before load, so that the first reads of the directory already run in this mode.
  f->set_salvage(salvage);
  std::unique_ptr<CdxBag> b(new CdxBag(std::move(f)));
  if (b->load()) {
    err = b->err();
    return nullptr;
  }
  return b;
}

std::unique_ptr<CdxBag> CdxBag::create(const std::string& path, ErrorText& err) {
  auto f = PageFile::create(path, kNode, err);
  if (!f) return nullptr;
  std::unique_ptr<CdxBag> b(new CdxBag(std::move(f)));
  if (CdxTag::write_empty(*b->f_, 0, directory_def(), kOptCompact | kOptCompound | kOptStructure) ||
      b->load()) {
    // Copied out first, because the error text lives in the page file that reset destroys.
    err = b->err();
    b.reset();
    ::unlink(path.c_str());  // nothing of a failed create stays behind
    return nullptr;
  }
  return b;
}

int CdxBag::load() {
  // The smallest valid file is a two-node directory header followed by its root leaf, as
  // write_empty lays it out.
  if (f_->size() < 3 * kNode) return f_->fail(kErrCorrupt, "file too short for a compound index");
  uint8_t h[kNode];
  if (f_->read_into(0, h)) return err().code;
  if (!(h[14] & kOptCompact) || le16(h + 12) != 10)
    return f_->fail(kErrCorrupt, "not a compound index (wrong directory signature)");
  dir_counter_ = le32(h + 8);
  ErrorText e;
  if (dir_) {
    if (int rc = dir_->reload()) return rc;
  } else {
    dir_ = CdxTag::open(*f_, 0, e);
    if (!dir_) return e.code;
  }
  // Tags that stay keep their objects, so pointers to them stay good across changes.
  std::vector<std::unique_ptr<CdxTag>> old = std::move(tags_);
  tags_.clear();
  Pos p;
  int rc = dir_->first(p);
  std::vector<uint64_t> seen;
  while (rc == kOk) {
    uint64_t hdr = p.recno;
    // A second entry for the same header would otherwise get a second object, since the first has
    // already been moved out of old.
    for (uint64_t s : seen)
      if (s == hdr) return f_->fail(kErrCorrupt, "two directory entries name one tag");
    seen.push_back(hdr);
    std::unique_ptr<CdxTag> t;
    for (auto& o : old)
      if (o && o->header() == hdr) t = std::move(o);
    if (!t) t = CdxTag::open(*f_, hdr, e);
    if (!t) return e.code;
    std::string name(reinterpret_cast<char*>(p.key), 10);
    while (!name.empty() && (name.back() == ' ' || name.back() == 0)) name.pop_back();
    t->mutable_def().tag = name;
    tags_.push_back(std::move(t));
    rc = dir_->next(p);
  }
  // What is left in old is no longer in the directory.
  for (auto& o : old)
    if (o) retired_.push_back(std::move(o));
  // Running off the end of the directory is the normal way out; other codes are real errors.
  return rc == kEnd ? kOk : rc;
}

// Reads through the descriptor rather than the page cache, so it sees what is on disk now. Markers
// in slots 0 and 3 give slots = 9.
int CdxBag::disk_state(DiskState* s) {
  uint8_t h[kCdxSlotsAt + kWriterSlots];
  if (pread_full(f_->fd(), h, sizeof h, 0) != ssize_t(sizeof h))
    return f_->fail(kErrCorrupt, "cannot read the index header");
  s->stamp = le32(h + 8);
  s->marked = h[kCdxMarkerAt] == kCommitMarker;
  s->slots = 0;
  for (int k = 0; k < kWriterSlots; ++k)
    if (h[kCdxSlotsAt + size_t(k)] == kCommitMarker) s->slots |= uint64_t(1) << k;
  return kOk;
}

// Changes just these bytes of the first node and keeps the rest. A negative slot leaves the slot
// markers alone, and the counter in memory follows only once the flush has succeeded.
int CdxBag::write_state(uint32_t stamp, bool marked, int slot, bool slot_on) {
  uint8_t h[kNode];
  if (f_->read_into(0, h)) return err().code;
  put32(h + 8, stamp);
  h[kCdxMarkerAt] = marked ? kCommitMarker : 0;
  if (slot >= 0) h[kCdxSlotsAt + size_t(slot)] = slot_on ? kCommitMarker : 0;
  if (int rc = f_->write(0, h)) return rc;
  if (int rc = f_->flush()) return rc;
  dir_counter_ = stamp;
  return kOk;
}

int CdxBag::directory_options(uint8_t* opts, uint8_t* sig) {
  uint8_t h[kNode];
  if (f_->read_into(0, h)) return err().code;
  *opts = h[14];
  *sig = h[15];
  return kOk;
}

int CdxBag::set_directory_options(uint8_t opts, uint8_t sig) {
  uint8_t h[kNode];
  if (f_->read_into(0, h)) return err().code;
  // The forced bits keep the file loadable: load rejects a directory without kOptCompact.
  h[14] = opts | kOptCompact | kOptCompound | kOptStructure;
  h[15] = sig;
  if (int rc = f_->write(0, h)) return rc;
  return f_->flush();
}

int CdxBag::reload() {
  int lost = f_->drop_cache();  // pages of ours that could not be written: reported
  for (auto& t : tags_)
    if (int rc = t->reload()) return rc;
  // Runs even when pages were lost, so the tag list still matches the file; the loss is then what
  // gets returned.
  int rc = load();
  return lost ? lost : rc;
}

CdxTag* CdxBag::find(const std::string& name) {
  std::string n = tag_name(name);
  for (auto& t : tags_)
    if (t->def().tag == n) return t.get();
  return nullptr;
}

// kOptStructure is left out because it belongs to the directory's header. Descending order has no
// bit here; the header stores it in a field of its own.
uint8_t CdxBag::tag_options(const OrderDef& def) {
  // Tag headers carry 0x60 (compact + 0x40), as other programs write them.
  uint8_t opts = kOptCompact | kOptCompound;
  if (def.unique) opts |= kOptUnique;
  if (def.candidate) opts |= kOptCandidate;
  if (def.nullable) opts |= kOptNullable;
  if (!def.for_expr.empty()) opts |= kOptFor;
  return opts;
}

int CdxBag::add_tag(const OrderDef& def, const PairSource& src, CdxTag** out) {
  return add_built(def, out, [&](uint64_t* hdr) { return CdxTag::build(*f_, def, tag_options(def), src, hdr); });
}

int CdxBag::add_tag_image(const OrderDef& def, std::vector<uint8_t>& image, CdxTag** out) {
  // Rounds the file's end up to a node boundary: a size of 3 * kNode + 1 puts the header at 4 *
  // kNode. The image was built as if at offset 0, so its node pointers are shifted by this much
  // before anything is written.
  return add_built(def, out, [&](uint64_t* hdr) -> int {
    *hdr = (f_->size() + kNode - 1) / kNode * kNode;
    CdxTag::move_image(image, uint32_t(*hdr), def.key_len);
    constexpr size_t kRun = 1 << 20;
    for (size_t at = 0; at < image.size(); at += kRun) {
      const size_t n = std::min(kRun, image.size() - at);
      if (int rc = f_->write_raw(*hdr + at, image.data() + at, n)) return rc;
      start_writeback(f_->fd(), *hdr + at, n);  // rebuilds end in a sync
    }
    return kOk;
  });
}

int CdxBag::add_built(const OrderDef& def, CdxTag** out, const std::function<int(uint64_t*)>& build) {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  std::string name = tag_name(def.tag);
  if (name.empty()) return f_->fail(kErrArgument, "a tag needs a name");
  if (CdxTag* old = find(name))
    if (int rc = remove_tag(old->def().tag)) return rc;
  uint64_t hdr;
  // Taken after the old tag's removal, so cutting back to it undoes the build alone.
  const uint64_t size = f_->size();
  if (int rc = build(&hdr)) {
    // The pages of the failed build go again (nothing points at them yet).
    ErrorText e = err();
    f_->truncate(size);
    err() = e;
    return rc;
  }
  uint8_t key[10];
  encode_char(name, 10, key);
  // Entered only once the tag's pages are written, so the directory does not point at a half-built
  // tag.
  if (int rc = dir_->insert(key, uint32_t(hdr))) return rc;
  if (int rc = f_->flush()) return rc;
  ++dir_counter_;
  uint8_t h[kNode];
  if (f_->read_into(0, h)) return err().code;
  // Must reach the header before load, which reads dir_counter_ back from there and would
  // otherwise undo the increment.
  put32(h + 8, dir_counter_);
  if (int rc = f_->write(0, h); rc || f_->flush()) return err().code;
  if (int rc = load()) return rc;
  CdxTag* t = find(name);
  if (!t) return f_->fail(kErrCorrupt, "new tag missing from the directory");
  // The tag header does not record the key type, so the reopened tag gets its type and matching
  // pad byte from def.
  t->mutable_def().type = def.type;
  t->set_pad(key_pad(Format::Cdx, def.type));
  *out = t;
  return kOk;
}

int CdxBag::remove_tag(const std::string& name) {
  CdxTag* t = find(name);
  if (!t) return f_->fail(kErrNoTag, "no tag " + tag_name(name));
  uint8_t key[10];
  encode_char(t->def().tag, 10, key);
  // The entry is matched by name and header offset together. The tag's own pages are not touched
  // here.
  if (int rc = dir_->remove(key, uint32_t(t->header()))) return rc;
  ++dir_counter_;
  uint8_t h[kNode];
  if (f_->read_into(0, h)) return err().code;
  put32(h + 8, dir_counter_);
  if (int rc = f_->write(0, h); rc || f_->flush()) return err().code;
  return load();
}

int CdxBag::reset() {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  // The directory's option bits and signature byte are kept as they were (some writers set
  // bits whose meaning is unknown).
  uint8_t h[kNode];
  // Read before truncate wipes them.
  if (f_->read_into(0, h)) return err().code;
  uint8_t opts = h[14] | kOptCompact | kOptCompound | kOptStructure, sig = h[15];
  for (auto& t : tags_) retired_.push_back(std::move(t));
  tags_.clear();
  if (int rc = f_->truncate(0)) return rc;
  if (int rc = CdxTag::write_empty(*f_, 0, directory_def(), opts)) return rc;
  if (f_->read_into(0, h)) return err().code;
  // write_empty takes the option bits as an argument but puts its own value in byte 15, so the
  // signature is restored afterwards. The new header's counter is 0, which load then takes over.
  h[15] = sig;
  if (int rc = f_->write(0, h); rc || f_->flush()) return err().code;
  return load();
}

}  // namespace kwz::engine::cdx
