// The XDI file as a whole: opening on the newest whole meta page, the allocator that never
// hands out a page either meta page on disk can reach, and the commit (xdi_format.md,
// "Commit").
#include "engine/xdi/xdi_bag.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/cdx/cdx_bag.h"
#include "engine/io.h"

namespace kwz::engine::xdi {

using idx::kErrCorrupt;
using idx::kErrReadOnly;
using idx::kOk;

std::unique_ptr<XdiBag> XdiBag::open(const std::string& path, bool read_only, idx::ErrorText& err) {
  auto f = idx::PageFile::open(path, read_only, kPage, err);
  if (!f) return nullptr;
  f->set_verify(&check_page);
  f->set_coalesce(true);
  std::unique_ptr<XdiBag> b(new XdiBag(std::move(f)));
  auto refuse = [&](const std::string& why) {
    err.set(kErrCorrupt, path + ": " + why);
    return nullptr;
  };
  if (b->f_->size() < kFirstTreePage) return refuse("file too short for an XDI index");
  uint8_t h[kPage];
  if (pread_full(b->f_->fd(), h, kPage, kHeaderAt) != ssize_t(kPage)) return refuse("cannot read the header");
  if (std::string why = check_header(h); !why.empty()) return refuse(why);
  Meta m;
  if (b->read_meta(&m) || b->apply(m)) {
    err = b->err();
    return nullptr;
  }
  return b;
}

std::unique_ptr<XdiBag> XdiBag::create(const std::string& path, idx::ErrorText& err) {
  auto f = idx::PageFile::create(path, kPage, err);
  if (!f) return nullptr;
  f->set_verify(&check_page);
  f->set_coalesce(true);
  std::unique_ptr<XdiBag> b(new XdiBag(std::move(f)));
  // Header and both meta pages (sequences 0 and 1, no tags) in one write.
  std::vector<uint8_t> pages(3 * kPage);
  encode_header(pages.data());
  Meta m;
  encode_meta(m, kMetaAt[0], pages.data() + kPage);
  m.seq = 1;
  encode_meta(m, kMetaAt[1], pages.data() + 2 * kPage);
  if (b->f_->write_raw(0, pages.data(), pages.size()) || b->apply(m)) {
    err = b->err();
    b.reset();
    ::unlink(path.c_str());  // nothing of a failed create stays behind
    return nullptr;
  }
  return b;
}

// The newest meta page that is whole.  Asked at every shared read and commit: a meta page
// whose first bytes (sum, sequence, marker, slots) are those of one already found whole is
// that page, and is not decoded again.
int XdiBag::read_meta(Meta* out, bool check_end) {
  uint8_t buf[2 * kPage];
  if (pread_full(f_->fd(), buf, sizeof buf, kMetaAt[0]) != ssize_t(sizeof buf))
    return f_->fail(kErrCorrupt, "cannot read the meta pages");
  const Head* best = nullptr;
  std::string why[2];
  for (int i = 0; i < 2; ++i) {
    const uint8_t* pg = buf + i * kPage;
    Head& h = heads_[i];
    if (!h.whole || std::memcmp(h.bytes, pg, sizeof h.bytes) != 0) {
      std::memcpy(h.bytes, pg, sizeof h.bytes);
      why[i] = decode_meta(pg, kMetaAt[i], &h.meta);
      if (why[i].empty() && h.meta.seq % 2 != uint64_t(i))
        why[i] = "meta page " + std::to_string(i) + " holds another slot's sequence";
      h.whole = why[i].empty();
    }
    if (h.whole && (!best || h.meta.seq > best->meta.seq)) best = &h;
  }
  if (!best) return f_->fail(kErrCorrupt, "no whole meta page (" + why[0] + "; " + why[1] + ")");
  if (check_end) return read_meta_cached(out);
  if (out) *out = best->meta;
  return kOk;
}

// The newest whole meta page as read_meta last found it.
int XdiBag::read_meta_cached(Meta* out) {
  const Head* best = nullptr;
  for (const Head& h : heads_)
    if (h.whole && (!best || h.meta.seq > best->meta.seq)) best = &h;
  if (!best) return f_->fail(kErrCorrupt, "no whole meta page");
  // The size the cache knows is the file's as of its last refresh (open, reload).
  if (best->meta.end > f_->size())
    return f_->fail(kErrCorrupt, "the file ends at " + std::to_string(f_->size()) +
                                     " before the pages its meta page names (up to " +
                                     std::to_string(best->meta.end) + ")");
  if (out) *out = best->meta;
  return kOk;
}

int XdiBag::apply(const Meta& m) {
  changed_ = false;
  durable_ = m;
  end_ = m.end;
  slots_ = m.slots;
  free_ = m.free;
  pending_.clear();
  spare_.clear();
  fresh_.clear();
  // Tags that stay keep their objects, so pointers to them stay good across changes.
  std::vector<std::unique_ptr<XdiTag>> old = std::move(tags_);
  tags_.clear();
  for (const MetaTag& mt : m.tags) {
    std::unique_ptr<XdiTag> t;
    for (auto& o : old)
      if (o && o->def_page() == mt.def && o->def().tag == mt.name) t = std::move(o);
    if (!t) {
      const uint8_t* pg = f_->read(mt.def);
      if (!pg) return err().code;
      idx::OrderDef d;
      if (std::string why = decode_tag_def(pg, mt.def, &d); !why.empty()) return f_->fail(kErrCorrupt, why);
      d.tag = mt.name;
      t = std::make_unique<XdiTag>(*this, d, mt.def);
    }
    t->set_root(mt.root, mt.depth, mt.count);
    tags_.push_back(std::move(t));
  }
  for (auto& o : old)
    if (o) retired_.push_back(std::move(o));
  return read_intent(durable_);
}

// The intent the meta page holds or names, decoded against its tags' key lengths.
int XdiBag::read_intent(Meta& m) {
  intent_pages_.clear();
  if (m.intent_at) {
    m.intent.clear();
    uint64_t at = m.intent_at;
    while (at) {
      // Each page of the chain lies inside the file, and no chain is longer than the file.
      if (intent_pages_.size() > m.end / kPage) return f_->fail(kErrCorrupt, "the intent pages run in a circle");
      const uint8_t* pg = f_->read(at);
      if (!pg) return err().code;
      uint64_t next = 0;
      if (std::string why = decode_intent_page(pg, at, m.end, &m.intent, &next); !why.empty())
        return f_->fail(kErrCorrupt, why);
      intent_pages_.push_back(at);
      at = next;
    }
  }
  std::vector<size_t> lens;
  for (auto& t : tags_) lens.push_back(t->def().key_len);
  if (std::string why = decode_intent(m.intent, lens, &durable_in_flight_); !why.empty())
    return f_->fail(kErrCorrupt, why);
  in_flight_ = durable_in_flight_;
  return kOk;
}

XdiTag* XdiBag::find(const std::string& name) {
  std::string n = cdx::tag_name(name);
  for (auto& t : tags_)
    if (t->def().tag == n) return t.get();
  return nullptr;
}

// ---------------------------------------------------------------- pages

bool XdiBag::reusable(const FreeRun& r) const {
  // Freed by a commit older than the newest on disk: neither meta page reaches it.
  const uint32_t age = uint32_t(durable_.seq) - r.seq;
  return age >= 1 && age < 0x80000000u;
}

uint64_t XdiBag::alloc() {
  changed_ = true;
  uint64_t off;
  if (!spare_.empty()) {
    off = spare_.back();
    spare_.pop_back();
  } else {
    auto it = std::find_if(free_.begin(), free_.end(), [&](const FreeRun& r) { return reusable(r); });
    if (it != free_.end()) {
      off = it->off;
      it->off += kPage;
      if (--it->pages == 0) free_.erase(it);
    } else {
      off = end_;
      end_ += kPage;
      if (off >= f_->size()) f_->append_page();
    }
  }
  fresh_.insert(off);
  return off;
}

void XdiBag::release(uint64_t off) {
  changed_ = true;
  if (fresh_.erase(off)) spare_.push_back(off);
  else pending_.push_back(off);
}

bool XdiBag::take_run(FreeRun* out) {
  auto best = free_.end();
  for (auto it = free_.begin(); it != free_.end(); ++it)
    if (reusable(*it) && (best == free_.end() || it->pages > best->pages)) best = it;
  if (best == free_.end()) return false;
  *out = *best;
  free_.erase(best);
  changed_ = true;
  return true;
}

void XdiBag::give_back(const FreeRun& r) {
  if (r.pages) free_.push_back(r);
}

// ---------------------------------------------------------------- commits

// The free runs, sorted and joined; what finds no room is lost until the file is rebuilt.
void XdiBag::settle_free(Meta& m) {
  std::sort(m.free.begin(), m.free.end(), [](const FreeRun& a, const FreeRun& b) { return a.off < b.off; });
  // Neighbours join when they are reused alike: freed by one commit, or both free to use once
  // this meta page is on disk (never a run just freed with an older one, which would keep the
  // older from being used for as long as neighbours keep coming).
  auto ready = [&](const FreeRun& r) { return int32_t(uint32_t(m.seq) - r.seq) >= 1; };
  std::vector<FreeRun> joined;
  for (const FreeRun& r : m.free) {
    FreeRun* j = joined.empty() ? nullptr : &joined.back();
    if (j && j->off + uint64_t(j->pages) * kPage == r.off && (j->seq == r.seq || (ready(*j) && ready(r)))) {
      j->pages += r.pages;
      if (int32_t(r.seq - j->seq) > 0) j->seq = r.seq;
    } else {
      joined.push_back(r);
    }
  }
  // An intent held in the meta page takes its room first.
  const size_t held = m.intent_at ? 0 : m.intent.size();
  const size_t room = (kPage - kMetaFixed - m.tags.size() * kMetaTag - std::min<size_t>(held, kPage)) / kMetaFree;
  if (joined.size() > room) {
    std::sort(joined.begin(), joined.end(), [](const FreeRun& a, const FreeRun& b) { return a.pages > b.pages; });
    for (size_t i = room; i < joined.size(); ++i) m.leaked += joined[i].pages;
    joined.resize(room);
    std::sort(joined.begin(), joined.end(), [](const FreeRun& a, const FreeRun& b) { return a.off < b.off; });
  }
  m.free = std::move(joined);
}

int XdiBag::write_meta(Meta& m) {
  settle_free(m);
  uint8_t buf[kPage];
  const uint64_t at = kMetaAt[m.seq % 2];
  encode_meta(m, at, buf);
  if (pwrite_full(f_->fd(), buf, kPage, at) < 0) return err().set_write(path(), errno, "cannot write the index's meta page");
  durable_ = m;
  durable_in_flight_ = in_flight_;
  heads_fresh_ = false;
  Head& h = heads_[m.seq % 2];  // known whole: not decoded again at the next look
  std::memcpy(h.bytes, buf, sizeof h.bytes);
  h.meta = m;
  h.whole = true;
  return kOk;
}

int XdiBag::commit() {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  Meta m;
  m.seq = durable_.seq + 1;
  m.end = end_;
  m.marker = durable_.marker;
  m.slots = slots_;
  m.leaked = durable_.leaked;
  for (auto& t : tags_) m.tags.push_back({t->def().tag, t->def_page(), t->root(), t->keys(), t->depth()});
  m.free = free_;
  for (uint64_t o : pending_) m.free.push_back({o, 1, uint32_t(m.seq)});
  // Written since the last commit and given back: no meta page on disk reaches them.
  for (uint64_t o : spare_) m.free.push_back({o, 1, uint32_t(m.seq - 1)});
  intent_pages_next_ = intent_pages_;
  if (int rc = place_intent(m)) return rc;
  if (int rc = write_meta(m)) return rc;
  intent_pages_ = std::move(intent_pages_next_);
  free_ = durable_.free;
  pending_.clear();
  spare_.clear();
  fresh_.clear();
  changed_ = false;
  return kOk;
}

// The new meta page's intent: the last one's where it did not change, else in the meta page
// when it fits beside the free runs, else in intent pages from the file's end (taken there so
// that the free runs the meta page lists stay as counted).  Then every page the new meta page
// names goes to disk before it.
int XdiBag::place_intent(Meta& m) {
  m.in_commit = std::any_of(in_flight_.begin(), in_flight_.end(), [](const InFlight& r) { return r.slot == kNoSlot; });
  if (in_flight_ == durable_in_flight_ &&
      (durable_.intent_at || intent_fits_meta(m.tags.size(), 0, durable_.intent.size()))) {
    m.intent = durable_.intent;
    m.intent_at = durable_.intent_at;
  } else {
    // The pages of the last intent go as any page the last commit named.
    for (uint64_t o : intent_pages_) m.free.push_back({o, 1, uint32_t(m.seq)});
    m.intent = encode_intent(in_flight_);
    m.intent_at = 0;
    Meta trial = m;
    trial.intent.clear();
    settle_free(trial);
    std::vector<uint64_t> pages;
    if (!intent_fits_meta(m.tags.size(), trial.free.size(), m.intent.size())) {
      const size_t n = (m.intent.size() + kIntentRoom - 1) / kIntentRoom;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t off = end_;
        end_ += kPage;
        if (off >= f_->size()) f_->append_page();
        pages.push_back(off);
      }
      m.end = end_;
      uint8_t buf[kPage];
      for (size_t i = 0; i < n; ++i) {
        const size_t from = i * kIntentRoom, len = std::min(kIntentRoom, m.intent.size() - from);
        encode_intent_page(reinterpret_cast<const uint8_t*>(m.intent.data()) + from, len,
                           i + 1 < n ? pages[i + 1] : 0, pages[i], buf);
        if (int rc = f_->write(pages[i], buf)) return rc;
      }
      m.intent_at = pages[0];
    }
    intent_pages_next_ = std::move(pages);
  }
  return f_->flush();
}

void XdiBag::discard() {
  // Nothing since the last commit: positions stay good.
  if (!changed_) {
    in_flight_ = durable_in_flight_;
    slots_ = durable_.slots;
    return;
  }
  f_->forget_changes();
  apply(durable_);
}

int XdiBag::disk_state(idx::DiskState* s) {
  if (int rc = read_meta(nullptr, false)) return rc;
  heads_fresh_ = true;
  const Meta& m = heads_[0].whole && (!heads_[1].whole || heads_[0].meta.seq > heads_[1].meta.seq)
                      ? heads_[0].meta : heads_[1].meta;
  s->stamp = uint32_t(m.seq);
  s->marked = m.marker;
  s->slots = m.slots;
  return kOk;
}

int XdiBag::write_state(uint32_t, bool marked, int slot, bool slot_on) {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  if (slot >= 0) {
    const uint64_t bit = uint64_t(1) << slot;
    slots_ = slot_on ? slots_ | bit : slots_ & ~bit;
  }
  if (!marked) {
    const bool was = durable_.marker;
    durable_.marker = false;
    int rc = commit();
    if (rc) durable_.marker = was;
    return rc;
  }
  // The changes since the last commit may be half made: they go, the marker stays.
  const uint64_t slots = slots_;
  discard();
  Meta m = durable_;
  m.seq = durable_.seq + 1;
  m.marker = true;
  m.slots = slots_ = slots;
  if (int rc = write_meta(m)) return rc;
  free_ = durable_.free;
  return kOk;
}

// The last commit written again with m's changes to its head: the records in flight since stay
// the working ones, uncommitted.
int XdiBag::rewrite_durable(Meta& m) {
  std::vector<InFlight> working = std::move(in_flight_);
  in_flight_ = durable_in_flight_;
  int rc = write_meta(m);
  in_flight_ = std::move(working);
  return rc;
}

int XdiBag::mark_cut() {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  Meta m = durable_;
  m.seq = durable_.seq + 1;
  m.marker = true;
  m.pack_dev = m.pack_ino = 0;
  return rewrite_durable(m);
}

// Both write the last commit again, only the pack's identity changed: the changes since stay
// uncommitted, as for the marker.
int XdiBag::begin_pack(uint64_t dev, uint64_t ino) {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  Meta m = durable_;
  m.seq = durable_.seq + 1;
  m.pack_dev = dev;
  m.pack_ino = ino;
  const size_t held = m.intent_at ? 0 : m.intent.size();
  if (ino == 0 || m.marker || !pack_fits_meta(m.tags.size(), m.free.size(), held))
    return f_->fail(idx::kErrArgument, "no room for a pack's intent");
  return rewrite_durable(m);
}

int XdiBag::end_pack() {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  if (durable_.pack_ino == 0) return kOk;
  Meta m = durable_;
  m.seq = durable_.seq + 1;
  m.pack_dev = m.pack_ino = 0;
  return rewrite_durable(m);
}

int XdiBag::reload() {
  int lost = f_->drop_cache();  // pages of ours that could not be written: reported
  Meta m;
  if (heads_fresh_) {
    // The meta pages disk_state just read (under the lock the caller holds): not read again.
    heads_fresh_ = false;
    if (int rc = read_meta_cached(&m)) return rc;
  } else if (int rc = read_meta(&m)) {
    return rc;
  }
  int rc = apply(m);
  return lost ? lost : rc;
}

// ---------------------------------------------------------------- tags

int XdiBag::add_tag(const idx::OrderDef& def_in, const idx::PairSource& src, XdiTag** out) {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  idx::OrderDef def = def_in;
  def.tag = cdx::tag_name(def.tag);
  if (def.tag.empty()) return f_->fail(idx::kErrArgument, "a tag needs a name");
  if (def.key_len == 0 || def.key_len > kMaxKey)
    return f_->fail(idx::kErrKeyLength, "keys of " + std::to_string(def.key_len) + " bytes do not fit an XDI index");
  XdiTag* old = find(def.tag);
  if (!old && tags_.size() >= kMaxTags)
    return f_->fail(idx::kErrFull, "an XDI index holds at most " + std::to_string(kMaxTags) + " tags");
  uint8_t dp[kPage];
  if (!encode_tag_def(def, 0, dp)) return f_->fail(idx::kErrArgument, "the expressions of tag " + def.tag + " are too long");
  const uint64_t end_before = end_;
  uint64_t root = 0, keys = 0;
  uint16_t depth = 1;
  if (int rc = XdiTag::build(*this, def.key_len, src, &root, &depth, &keys)) {
    end_ = end_before;  // nothing names the pages written
    return rc;
  }
  const uint64_t doff = alloc();
  encode_tag_def(def, doff, dp);
  if (int rc = f_->write(doff, dp)) return rc;
  auto t = std::make_unique<XdiTag>(*this, def, doff);
  t->set_root(root, depth, keys);
  XdiTag* made = t.get();
  if (old) {
    std::vector<uint64_t> gone;
    if (int rc = old->pages(&gone)) return rc;
    for (uint64_t o : gone) release(o);
    release(old->def_page());
    for (auto& p : tags_)
      if (p.get() == old) {
        retired_.push_back(std::move(p));
        p = std::move(t);
      }
  } else {
    // In name order, as a compound file's directory keeps them.
    auto at = std::find_if(tags_.begin(), tags_.end(), [&](auto& x) { return x->def().tag > def.tag; });
    tags_.insert(at, std::move(t));
  }
  if (int rc = commit()) return rc;
  *out = made;
  return kOk;
}

int XdiBag::remove_tag(const std::string& name) {
  if (f_->read_only()) return f_->fail(kErrReadOnly, "index is read-only");
  XdiTag* t = find(name);
  if (!t) return f_->fail(idx::kErrNoTag, "no tag " + cdx::tag_name(name));
  std::vector<uint64_t> gone;
  if (int rc = t->pages(&gone)) return rc;
  for (uint64_t o : gone) release(o);
  release(t->def_page());
  for (auto it = tags_.begin(); it != tags_.end(); ++it)
    if (it->get() == t) {
      retired_.push_back(std::move(*it));
      tags_.erase(it);
      break;
    }
  return commit();
}

}  // namespace kwz::engine::xdi
