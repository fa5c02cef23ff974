// Index files shared between processes: the lock, the stamp and the commit marker of
// index_sync.h, and the rebuilds that make a cut commit good again.
#include "engine/index/index_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/file_resolve.h"
#include "engine/handles.h"
#include "engine/index/index_set.h"
#include "engine/io.h"
#include "engine/lock_scheme.h"

namespace kwz::engine {

namespace idx {

bool lock_index_byte(int fd, uint64_t off, bool write, int wait_ms) {
  return ofd_lock_wait(fd, write, off, 1, wait_ms);
}

void unlock_index_byte(int fd, uint64_t off) { ofd_unlock(fd, off, 1); }

}  // namespace idx

// ---------------------------------------------------------------- Bag, whatever the format

idx::PageFile& Bag::file() { return ntx ? ntx->file() : xdi ? xdi->file() : cdx->file(); }
bool Bag::writable() { return ntx ? ntx->writable() : !(xdi ? xdi->file() : cdx->file()).read_only(); }
int Bag::disk_state(idx::DiskState* s) {
  return ntx ? ntx->disk_state(s) : xdi ? xdi->disk_state(s) : cdx->disk_state(s);
}
int Bag::write_state(uint32_t s, bool m) {
  if (ntx) return ntx->write_state(s, m, slot, slot_on);
  return xdi ? xdi->write_state(s, m, slot, slot_on) : cdx->write_state(s, m, slot, slot_on);
}
int Bag::add_tag(const idx::OrderDef& def, const idx::PairSource& src, idx::Tree** out) {
  if (xdi) {
    xdi::XdiTag* t = nullptr;
    int rc = xdi->add_tag(def, src, &t);
    *out = t;
    return rc;
  }
  cdx::CdxTag* t = nullptr;
  int rc = cdx->add_tag(def, src, &t);
  *out = t;
  return rc;
}
int Bag::remove_tag(const std::string& name) { return xdi ? xdi->remove_tag(name) : cdx->remove_tag(name); }
uint32_t Bag::stamp() const { return ntx ? ntx->stamp() : xdi ? xdi->stamp() : cdx->stamp(); }
int Bag::reload() { return ntx ? ntx->reload() : xdi ? xdi->reload() : cdx->reload(); }
uint64_t Bag::lock_byte() const { return lock_byte_of(format); }
idx::ErrorText& Bag::err() { return ntx ? ntx->err() : xdi ? xdi->err() : cdx->err(); }

uint64_t lock_byte_of(idx::Format f) {
  switch (f) {
    case idx::Format::Ntx: return idx::kNtxLockByte;
    case idx::Format::Xdi: return xdi::kLockByte;
    default: return idx::kCdxLockByte;
  }
}

// ---------------------------------------------------------------- locks and stamps

namespace {

}  // namespace

int32_t cut_short_error(const std::string& path) {
  return set_error(kIndexDamaged, path + ": a change to this index was cut short; it must be "
                                         "rebuilt (open the table exclusively to repair it)");
}

namespace {
[[gnu::cold]] int32_t cut_short(const Bag& b) { return cut_short_error(b.path); }
}  // namespace

SharedReadHold::SharedReadHold(const std::string& path, idx::Format f) {
  if (path.empty()) return;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  at_ = lock_byte_of(f);
  // As a reader does: through the writers' intent byte first.
  const int wait = settings().header_lock_wait_ms;
  bool ok = idx::lock_index_byte(fd_, at_ - 1, false, wait);
  if (ok) {
    ok = idx::lock_index_byte(fd_, at_, false, wait);
    idx::unlock_index_byte(fd_, at_ - 1);
  }
  if (!ok) {  // the open goes on without it (and reports what it reads)
    ::close(fd_);
    fd_ = -1;
  }
}

SharedReadHold::~SharedReadHold() {
  if (fd_ >= 0) ::close(fd_);  // drops the lock
}

bool marked_on_disk(const std::string& path, idx::Format f) {
  if (f == idx::Format::Xdi) return false;  // its marker is in the meta page: the file opens
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t m = 0;
  const uint64_t at = f == idx::Format::Ntx ? idx::kNtxMarkerAt : idx::kCdxMarkerAt;
  bool marked = pread_full(fd, &m, 1, at) == 1 && m == idx::kCommitMarker;
  ::close(fd);
  return marked;
}

// Writers go first: a writer takes the byte before the lock byte (the intent) and keeps it until
// its commit ends; a reader passes through the intent only on its way in.  So readers that come
// one after another cannot keep a writer out.
int32_t IndexSet::lock_bag(Bag& b, bool write) {
  const int fd = b.file().fd();
  const uint64_t at = b.lock_byte();
  const int wait = settings().header_lock_wait_ms;
  bool ok;
  if (write) {
    ok = ofd_lock_wait(fd, true, at - 1, 2, wait);  // intent and lock byte in one call
  } else {
    ok = idx::lock_index_byte(fd, at - 1, false, wait);
    if (ok) {
      ok = idx::lock_index_byte(fd, at, false, wait);
      int e = errno;
      idx::unlock_index_byte(fd, at - 1);
      errno = e;
    }
  }
  if (ok) return kOk;
  if (errno == EAGAIN)
    return set_error(kLockTimeout, b.path + ": another user keeps the index locked");
  return set_error(kIoError, b.path + ": cannot lock the index: " + std::strerror(errno));
}

void IndexSet::release_bag(Bag& b) {
  const int fd = b.file().fd();
  const uint64_t at = b.lock_byte();
  if (b.read_depth > 0) {
    ofd_lock(fd, false, at, 1);  // back to the shared lock a reader holds
    idx::unlock_index_byte(fd, at - 1);
  } else {
    ofd_unlock(fd, at - 1, 2);
  }
}

namespace {

// The lock bytes of the writer slots lie just below the intent byte.
uint64_t slot_lock_byte(const Bag& b, int k) { return b.lock_byte() - 2 - uint64_t(idx::kWriterSlots) + uint64_t(k); }

// Whether some open of the file holds slot k's lock byte (its writer is alive).
bool slot_alive(const Bag& b, int fd, int k) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(slot_lock_byte(b, k));
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: assume it is
  return fl.l_type != F_UNLCK;
}

}  // namespace

// A slot byte set by a writer that is gone: an append of its never reached the index.
bool IndexSet::dead_writer(Bag& b, uint64_t slots) {
  for (int k = 0; slots; ++k, slots >>= 1)
    if ((slots & 1) && k != b.slot && !slot_alive(b, b.file().fd(), k)) return true;
  return false;
}

void IndexSet::trees_reloaded(Bag& b) {
  for (auto& o : orders_)
    if (o->bag() == &b) o->cursor().invalidate();
  // The tags of a compound file may be others now.
  for (auto& o : orders_) {
    if (o->bag() != &b) continue;
    idx::Tree* t = b.cdx ? static_cast<idx::Tree*>(b.cdx->find(o->def().tag))
                 : b.xdi ? b.xdi->find(o->def().tag) : nullptr;
    if (t && t != o->tree()) o->set_tree(t);
  }
}

namespace {

// The writer slots whose append an XDI file's intent names (rolled forward, not cut short).
uint64_t named_slots(const xdi::XdiBag& x) {
  uint64_t m = 0;
  for (const xdi::InFlight& r : x.in_flight())
    if (r.slot != xdi::kNoSlot) m |= uint64_t(1) << r.slot;
  return m;
}

}  // namespace

namespace {

// Each pending record with the keys the tags may hold for it: the last commit's and today's.
std::vector<xdi::InFlight> in_flight_of(const Bag& b, bool unkeyed_only) {
  std::vector<xdi::InFlight> v;
  for (const auto& [r, tags] : b.pending) {
    if (unkeyed_only && r != b.unkeyed) continue;
    xdi::InFlight e;
    e.recno = r;
    for (const auto& [i, k] : tags) {
      if (k.then) e.old.emplace_back(i, *k.then);
      if (k.now && k.now != k.then) e.old.emplace_back(i, *k.now);
    }
    v.push_back(std::move(e));
  }
  return v;
}

}  // namespace

// Under the bag's lock: what another process changed since we last looked is read anew; a
// marker that is not ours is a commit that was cut short, and so is a slot of a dead writer.
// An XDI file's intent that a dead writer left is rolled forward when we hold the lock to
// write (*roll set instead when we hold it to read).
int32_t IndexSet::sync_bag(Bag& b, bool writing, bool* roll) {
  idx::DiskState ds;
  if (b.disk_state(&ds)) return err(b.err());
  if (ds.stamp != b.stamp()) {
    if (b.reload()) return err(b.err());
    trees_reloaded(b);
  }
  const uint64_t slots = b.xdi ? ds.slots & ~named_slots(*b.xdi) : ds.slots;
  if (slots && dead_writer(b, slots)) return cut_short(b);
  if (ds.marked && !b.marked) return cut_short(b);
  if (b.xdi && dead_in_flight(b, *b.xdi, false)) {
    if (!writing) {
      if (roll) *roll = true;
      return kOk;
    }
    return roll_forward(b, *b.xdi, false);
  }
  return kOk;
}

int32_t IndexSet::begin_read(Bag& b) {
  if (!t_.shared() || b.write_locked) return kOk;
  if (b.read_depth++ > 0) return kOk;
  int32_t rc = lock_bag(b, false);
  bool roll = false;
  if (rc == kOk) rc = sync_bag(b, false, &roll);
  if (rc == kOk && roll) {
    // A dead writer's records wait in the intent: brought forward under the write lock, then
    // read as any other commit.
    idx::unlock_index_byte(b.file().fd(), b.lock_byte());
    rc = roll_forward_locked(b);
    if (rc == kOk) rc = lock_bag(b, false);
    if (rc == kOk) rc = sync_bag(b, false);
  }
  if (rc) {
    --b.read_depth;
    if (rc != kLockTimeout && rc != kIoError) idx::unlock_index_byte(b.file().fd(), b.lock_byte());
  }
  return rc;
}

void IndexSet::end_read(Bag& b) {
  if (!t_.shared() || b.write_locked || b.read_depth == 0) return;
  if (--b.read_depth == 0) idx::unlock_index_byte(b.file().fd(), b.lock_byte());
}


// ---------------------------------------------------------------- commits

int32_t IndexSet::begin_commit(Table& t) {
  const bool shared = t.shared();
  for (auto& bp : bags_) {
    Bag& b = *bp;
    if (!b.writable()) continue;
    if (shared) {
      if (int32_t rc = lock_bag(b, true)) {
        end_commit(t, true);
        return rc;
      }
      b.write_locked = true;
      if (int32_t rc = sync_bag(b, true)) {
        end_commit(t, true);
        return rc;
      }
    }
    // The keys of a pending append of ours need no marker: our slot byte is on disk, and should
    // we die in the middle, the slot of a dead writer tells the same.
    const bool covered = shared && b.slot_on && t.indexing_append();
    if (b.xdi && shared) {
      // No marker: the record goes into the file's intent before the table changes, here for
      // an append, in before_commit for a change whose keys differ (none for one whose keys
      // stay).
      if (t.indexing_append() && !covered) {
        std::vector<xdi::InFlight> v = b.xdi->in_flight();
        v.push_back({t.index_recno(), xdi::kNoSlot, {}});
        if (int32_t rc = commit_intent(b, std::move(v))) {
          end_commit(t, true);
          return rc;
        }
        b.intent_on = true;
      }
      b.committing = true;
      continue;
    }
    // An exclusive open's changes are named in the intent when the records reach the table
    // (before_write_behind).
    if (b.xdi && !b.broken) {
      b.committing = true;
      continue;
    }
    if (!b.marked && !covered) {
      if (b.write_state(b.stamp(), true)) {
        int32_t rc = err(b.err());
        end_commit(t, true);
        return rc;
      }
      b.marked = true;
    }
    b.committing = true;
  }
  return kOk;
}

int32_t IndexSet::end_commit(Table& t, bool ok) {
  const bool shared = t.shared();
  int32_t rc = kOk;
  for (auto& bp : bags_) {
    Bag& b = *bp;
    if (!b.writable() || (shared && !b.write_locked)) continue;
    if (b.xdi && !shared && !b.broken) {
      // The changes stay in the cache until their records are written; one that failed
      // half-way cannot be followed: the marker goes on the file (the next exclusive open
      // rebuilds the index).
      const bool good = ok && b.file().take_error() == idx::kOk;
      if (good && t.indexing_append() && b.unkeyed == t.index_recno()) b.unkeyed = 0;
      if (!good) {
        if (rc == kOk && ok) rc = err(b.err());
        b.broken = true;
        if (b.xdi->mark_cut() == idx::kOk) b.marked = true;
      }
      b.committing = false;
      continue;
    }
    if (b.xdi && shared) {
      if (b.committing) end_xdi_commit(t, b, ok, &rc);
      b.intent_on = false;
      b.write_locked = false;
      release_bag(b);
      b.committing = false;
      continue;
    }
    // An exclusive open's pages stay cached (its marker is set until close): they go when the
    // cache evicts them, at close and before a rebuild.  What an eviction failed to write is
    // answered here.
    bool good = ok && (shared ? b.file().flush() : b.file().take_error()) == idx::kOk;
    if (!good && rc == kOk && ok) rc = err(b.err());
    if (!good) b.broken = true;
    // The pending append's keys are in: its slot byte goes with the marker.
    if (good && t.indexing_append()) b.slot_on = false;
    if (shared) {
      // Others read anew whatever happened; the marker goes only when every page is written
      // (and comes, for a commit that failed half-way without one).
      if (b.committing && b.write_state(b.stamp() + 1, !good) == idx::kOk) b.marked = !good;
      b.write_locked = false;
      release_bag(b);
    }
    b.committing = false;
  }
  return rc;
}

// The commit that puts the keys in takes the record out of the intent (and the append of our
// slot, when its keys went in).  One that failed leaves the intent as it is on disk: whoever
// takes the lock next rolls it forward from the table.
void IndexSet::end_xdi_commit(Table& t, Bag& b, bool ok, int32_t* rc) {
  xdi::XdiBag& x = *b.xdi;
  const bool appended = t.indexing_append() && b.slot_on;
  bool good = ok;
  if (good) {
    std::vector<xdi::InFlight> v;
    for (const xdi::InFlight& r : x.in_flight()) {
      if (b.intent_on && r.slot == xdi::kNoSlot) continue;
      if (appended && r.slot == b.slot) continue;
      v.push_back(r);
    }
    x.set_in_flight(std::move(v));
    if (appended) x.set_slot(b.slot, false);
    // Keys that stayed as they were: nothing to commit.
    if (x.has_changes() && x.commit() != idx::kOk) good = false;
    else if (appended) b.slot_on = false;
  }
  if (!good) {
    if (*rc == kOk && ok) *rc = err(x.err());
    x.drop_changes();
  }
}

// An append whose keys go in with the record's first commit: the record is written now, and
// until then our slot byte tells others (and the next open, should we die) that it is missing
// from the index.  Exclusive opens just keep their marker.
int32_t IndexSet::defer_append(Table& t) {
  const bool shared = t.shared();
  for (auto& bp : bags_) {
    Bag& b = *bp;
    if (!b.writable()) continue;
    if (!shared && b.xdi && !b.broken) {
      // Named in the intent with the next run of records written, until its keys are in.
      const uint32_t r = t.index_recno();
      b.unkeyed = r;
      b.pending[r];
      continue;
    }
    if (!shared) {
      if (!b.marked) {
        if (b.write_state(b.stamp(), true)) return err(b.err());
        b.marked = true;
      }
      continue;
    }
    if (b.slot_on) continue;
    if (b.slot < 0) {
      for (int k = 0; k < idx::kWriterSlots && b.slot < 0; ++k)
        if (ofd_lock(b.file().fd(), true, slot_lock_byte(b, k), 1)) b.slot = k;
      if (b.slot < 0) return kNotSupported;  // every slot taken: the keys go in at once
    }
    if (int32_t rc = lock_bag(b, true)) return rc;
    b.write_locked = true;
    int32_t rc = sync_bag(b, true);
    if (rc == kOk && b.xdi) {
      // The record number goes into the intent with the slot's bit.
      std::vector<xdi::InFlight> v = b.xdi->in_flight();
      v.push_back({t.index_recno(), uint8_t(b.slot), {}});
      b.xdi->set_slot(b.slot, true);
      rc = commit_intent(b, std::move(v));
      if (rc == kOk) b.slot_on = true;
    } else if (rc == kOk) {
      b.slot_on = true;
      // The stamp moves on, so that nobody writes back a header they read before our byte.
      if (b.write_state(b.stamp() + 1, b.marked)) {
        b.slot_on = false;
        rc = err(b.err());
      }
    }
    b.write_locked = false;
    release_bag(b);
    if (rc) return rc;
  }
  return kOk;
}

int32_t IndexSet::before_rebuild(Table& t) {
  for (auto& bp : bags_) {
    Bag& b = *bp;
    b.pending.clear();  // the marker's write drops their changes; the rebuild makes all anew
    b.unkeyed = 0;
    if (!b.writable() || b.marked || (b.xdi && b.xdi->durable().pack_ino)) continue;
    if (b.write_state(b.stamp(), true)) return err(b.err());
    b.marked = true;
  }
  return kOk;
}

// An XDI bag whose new tags wait beside names the new table in its meta page instead of
// marking itself: whoever opens it next puts it in step (settle_pack), and nothing is rebuilt.
int32_t IndexSet::before_swap(Table& t, int fd) {
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  for (auto& bp : bags_) {
    Bag& b = *bp;
    if (!b.xdi || !known || !b.writable() || b.marked) continue;
    bool beside = false;
    for (auto& [pb, tmp] : prepared_) beside = beside || pb == &b;
    if (!beside) continue;
    b.pending.clear();
    b.unkeyed = 0;
    const int e = b.xdi->begin_pack(uint64_t(st.st_dev), uint64_t(st.st_ino));
    if (e != idx::kOk && e != idx::kErrArgument) return err(b.err());
  }
  // The others (and one whose meta page had no room for the pack's intent) are marked.
  return before_rebuild(t);
}

int32_t IndexSet::on_close(Table& t) {
  int32_t rc = kOk;
  for (auto& bp : bags_) {
    Bag& b = *bp;
    if (!b.writable()) continue;
    // Out of step after a failed write: an exclusive open's marker stays on the file, which
    // is rebuilt at its next open, so its cached pages need not be written.
    if (b.broken && !t.shared()) continue;
    if (b.xdi && !t.shared()) {
      if (int32_t e = close_exclusive_xdi(b); e && rc == kOk) rc = e;
      continue;
    }
    // The marker of an exclusive open goes once every page it covers is on disk.
    int e = b.file().flush();
    if (e == idx::kOk && b.marked && !b.broken) {
      e = b.write_state(b.stamp() + 1, false);
      if (e == idx::kOk) b.marked = false;
    }
    if (e && rc == kOk) rc = err(b.err());
  }
  return rc;
}

// An exclusive open's XDI file at its close, every record written by now: what the cache holds
// goes with the last commit.
int32_t IndexSet::close_exclusive_xdi(Bag& b) {
  b.xdi->set_in_flight(in_flight_of(b, true));
  b.pending.clear();
  int e = b.xdi->has_changes() || b.marked ? b.write_state(b.stamp() + 1, false) : idx::kOk;
  if (e) return err(b.err());
  b.marked = false;
  return kOk;
}

// ---------------------------------------------------------------- opening and rebuilding

// A bag just opened: a marker left by a cut commit (or the slot of a writer that died with an
// append not indexed) is repaired when this open may (exclusive, writable), else the bag is
// refused.
int32_t IndexSet::check_marker_at_open(Bag& b, bool* rebuild) {
  *rebuild = false;
  if (b.xdi) return check_xdi_at_open(b, rebuild);
  idx::DiskState ds;
  bool marked = false;
  if (t_.shared()) {
    // A writer in the middle of a commit holds the lock: wait for it, then look.
    if (int32_t rc = lock_bag(b, false)) return rc;
    int drc = b.disk_state(&ds);
    bool dead = drc == 0 && ds.slots && dead_writer(b, ds.slots);
    idx::unlock_index_byte(b.file().fd(), b.lock_byte());
    if (drc) return err(b.err());
    if (ds.stamp != b.stamp() && b.reload()) return err(b.err());
    marked = ds.marked || dead;
  } else {
    if (b.disk_state(&ds)) return err(b.err());
    marked = ds.marked || ds.slots != 0;  // nobody else has the table: every slot is a dead one
  }
  if (!marked) return kOk;
  if (t_.exclusive() && !t_.read_only() && b.writable()) {
    *rebuild = true;
    return kOk;
  }
  return cut_short(b);
}

// An XDI file just opened: what a dead writer left in its intent is rolled forward, by any
// open (one that cannot write the file does it through a descriptor of its own, or leaves the
// index out when the file cannot be written here).  A marker the intent does not cover, or a
// dead writer's slot it does not name (a file of an older writer), is a cut commit as for the
// other kinds.
int32_t IndexSet::check_xdi_at_open(Bag& b, bool* rebuild) {
  const bool may_rebuild = t_.exclusive() && !t_.read_only() && b.writable();
  if (b.xdi->durable().pack_ino)
    if (int32_t rc = settle_pack(b)) return rc;
  bool roll = false;
  if (t_.shared()) {
    if (int32_t rc = lock_bag(b, false)) return rc;
    int32_t rc = sync_bag(b, false, &roll);
    idx::unlock_index_byte(b.file().fd(), b.lock_byte());
    if (rc) return rc;
  } else {
    idx::DiskState ds;
    if (b.disk_state(&ds)) return err(b.err());
    // Nobody else has the table: every slot is a dead one.
    if (ds.marked || (ds.slots & ~named_slots(*b.xdi))) {
      if (may_rebuild) *rebuild = true;
      return may_rebuild ? kOk : cut_short(b);
    }
    roll = !b.xdi->in_flight().empty();
  }
  if (!roll) return kOk;
  if (roll_forward_locked(b) == kOk) return kOk;
  // What the intent names could not be brought in: the index is as cut short.
  if (may_rebuild) {
    *rebuild = true;
    return kOk;
  }
  return cut_short(b);
}

// Whether the table now at its path is the file a pack's intent names: the pack got as far
// as the swap (a rename keeps the inode).
bool IndexSet::table_is_packs(const xdi::Meta& m) const {
  struct stat st;
  return ::stat(t_.path().c_str(), &st) == 0 && uint64_t(st.st_dev) == m.pack_dev && uint64_t(st.st_ino) == m.pack_ino;
}

// The bag's file for a change made at an open, under the index's write lock when the table is
// shared: the bag's own, or a writable open of it (kept in own) when the bag was opened
// read-only.  Null with *rc the answer when neither can be had.
xdi::XdiBag* IndexSet::locked_for_writing(Bag& b, std::unique_ptr<xdi::XdiBag>& own, int32_t* rc) {
  if (!b.writable()) {
    idx::ErrorText et;
    own = xdi::XdiBag::open(b.path, false, et);
    if (!own) {
      *rc = cut_short(b);
      return nullptr;
    }
  }
  xdi::XdiBag& x = own ? *own : *b.xdi;
  if (t_.shared() && !ofd_lock_wait(x.file().fd(), true, b.lock_byte() - 1, 2, settings().header_lock_wait_ms)) {
    *rc = set_error(errno == EAGAIN ? kLockTimeout : kIoError, b.path + ": another user keeps the index locked");
    own.reset();
    return nullptr;
  }
  return &x;
}

// A pack's intent found at an open (its packer is dead: a pack keeps the table exclusively).
// Swapped: the tags beside, complete and synced before the intent was written, take the
// index's place.  Not swapped: the intent goes, and the old tags hold the old table.  Under
// the index's write lock, so that two opens settle it once; one that cannot write the file
// leaves the index out, as cut short.
int32_t IndexSet::settle_pack(Bag& b) {
  const std::string beside = b.path + ".rebuild";
  std::unique_ptr<xdi::XdiBag> own;
  int32_t rc = kOk;
  xdi::XdiBag* xp = locked_for_writing(b, own, &rc);
  if (!xp) return rc;
  xdi::XdiBag& x = *xp;
  const int fd = x.file().fd();
  const uint64_t at = b.lock_byte();
  const bool shared = t_.shared();
  idx::DiskState ds;
  if (x.disk_state(&ds) || x.reload()) rc = err(x.err());
  bool install = false;
  if (rc == kOk && x.durable().pack_ino) {
    if (!table_is_packs(x.durable())) {
      if (x.end_pack()) rc = err(x.err());
      else ::unlink(beside.c_str());
    } else if (rename_file(beside.c_str(), b.path.c_str()) == 0) {
      install = true;
    } else if (x.mark_cut()) {  // the new tags are gone: the index is as cut short
      rc = err(x.err());
    }
  } else if (rc == kOk) {
    // Settled by another open meanwhile: the file at the bag's name may be a new one.
    install = true;
  }
  if (shared) ofd_unlock(fd, at - 1, 2);
  own.reset();
  if (rc) return rc;
  if (install) return install_beside(b, "");
  if (b.reload()) return err(b.err());
  trees_reloaded(b);
  return kOk;
}

// The intent's dead records rolled forward under the index's write lock, taken here and given
// up at the end.  A bag opened read-only does it through a writable open of the file, and then
// reads the commit.
int32_t IndexSet::roll_forward_locked(Bag& b) {
  const bool shared = t_.shared();
  const uint64_t at = b.lock_byte();
  std::unique_ptr<xdi::XdiBag> own;
  int32_t rc = kOk;
  xdi::XdiBag* xp = locked_for_writing(b, own, &rc);
  if (!xp) return rc;
  xdi::XdiBag& x = *xp;
  const int fd = x.file().fd();
  if (own || shared) {
    // The newest commit, read under the lock.
    idx::DiskState ds;
    if (x.disk_state(&ds) || x.reload()) rc = err(x.err());
    else if (!own) trees_reloaded(b);
    if (rc == kOk && (ds.marked || (ds.slots & ~named_slots(x) && dead_writer(b, ds.slots & ~named_slots(x)))))
      rc = cut_short(b);
  }
  if (rc == kOk) rc = roll_forward(b, x, !shared);
  if (shared) ofd_unlock(fd, at - 1, 2);
  if (own) {
    own.reset();
    if (rc == kOk && b.reload()) rc = err(b.err());
    trees_reloaded(b);
  }
  return rc;
}

bool IndexSet::dead_in_flight(Bag& b, xdi::XdiBag& x, bool all_dead) {
  for (const xdi::InFlight& r : x.in_flight())
    if (!alive_in_flight(b, r, all_dead)) return true;
  return false;
}

// A record of the intent whose writer may still put its keys in: the append of a live
// writer's slot (ours while our append is pending).  The commit in flight of an intent seen
// under the lock is always a dead one's: a commit holds the lock from its intent to its end.
bool IndexSet::alive_in_flight(Bag& b, const xdi::InFlight& r, bool all_dead) {
  if (r.slot == xdi::kNoSlot || all_dead) return false;
  if (r.slot == b.slot) return b.slot_on;
  return slot_alive(b, b.file().fd(), r.slot);
}

// For each dead record: its old keys out where the tags hold them, the keys of the record as
// the table holds it now in (the table's commit leaves it whole, the old or the new), and the
// record out of the intent, in one commit.
int32_t IndexSet::roll_forward(Bag& b, xdi::XdiBag& x, bool all_dead) {
  std::vector<xdi::InFlight> keep, todo;
  for (const xdi::InFlight& r : x.in_flight()) (alive_in_flight(b, r, all_dead) ? keep : todo).push_back(r);
  if (todo.empty()) return kOk;
  std::vector<Order*> by_tag(x.tag_count(), nullptr);
  for (size_t i = 0; i < x.tag_count(); ++i)
    for (auto& o : orders_)
      if (o->bag() == &b && o->def().tag == x.tag(i).def().tag) by_tag[i] = o.get();
  auto fail = [&](int32_t rc) {
    x.drop_changes();
    return rc;
  };
  std::string rec, key;
  for (const xdi::InFlight& r : todo) {
    bool exists = false;
    if (int32_t rc = t_.read_record_on_disk(r.recno, &rec, &exists)) return fail(rc);
    for (size_t i = 0; i < x.tag_count(); ++i) {
      xdi::XdiTag& tag = x.tag(i);
      if (!by_tag[i]) return fail(set_error(kIndexDamaged, b.path + ": tag " + tag.def().tag + " is not open"));
      bool found = false;
      for (const auto& [ti, old] : r.old) {
        if (ti != i) continue;
        const auto* k = reinterpret_cast<const uint8_t*>(old.data());
        if (tag.contains(k, r.recno, found) || (found && tag.remove(k, r.recno))) return fail(err(x.err()));
      }
      if (!exists) continue;
      bool in = false;
      if (int32_t rc = by_tag[i]->key_of(rec.data(), &key, &in)) return fail(rc);
      if (!in) continue;
      const auto* k = reinterpret_cast<const uint8_t*>(key.data());
      if (tag.contains(k, r.recno, found) || (!found && tag.insert(k, r.recno))) return fail(err(x.err()));
    }
    if (r.slot != xdi::kNoSlot) x.set_slot(r.slot, false);
  }
  return commit_intent(b, std::move(keep), &x);
}

// A change about to be written: when it changes a key of some tag, the record and its old keys
// go into the intent first.  A change whose keys all stay needs nothing of the index.
int32_t IndexSet::note_update_intent(Table& t, Bag& b, std::string_view old_rec, std::string_view new_rec) {
  xdi::XdiBag& x = *b.xdi;
  std::vector<std::pair<uint8_t, std::string>> old;
  bool differs = false;
  std::string ok, nk;
  for (size_t i = 0; i < x.tag_count(); ++i) {
    Order* o = nullptr;
    for (auto& p : orders_)
      if (p->tree() == &x.tag(i)) o = p.get();
    if (!o) continue;
    bool oin = false, nin = false;
    if (!old_rec.empty())
      if (int32_t rc = o->key_of(old_rec.data(), &ok, &oin)) return rc;
    if (int32_t rc = o->key_of(new_rec.data(), &nk, &nin)) return rc;
    if (oin != nin || (oin && ok != nk)) differs = true;
    if (oin) old.emplace_back(uint8_t(i), ok);
  }
  if (!differs) return kOk;
  std::vector<xdi::InFlight> v = x.in_flight();
  v.push_back({t.index_recno(), xdi::kNoSlot, std::move(old)});
  if (int32_t rc = commit_intent(b, std::move(v))) return rc;
  b.intent_on = true;
  return kOk;
}

int32_t IndexSet::commit_intent(Bag& b, std::vector<xdi::InFlight> v, xdi::XdiBag* in) {
  xdi::XdiBag& x = in ? *in : *b.xdi;
  x.set_in_flight(std::move(v));
  if (x.commit() == idx::kOk) return kOk;
  int32_t rc = err(x.err());
  x.drop_changes();
  return rc;
}

void IndexSet::note_pending(Bag& b, idx::Tree* tree, uint32_t recno, const std::string* old_key,
                            const std::string* new_key) {
  xdi::XdiBag& x = *b.xdi;
  size_t i = 0;
  while (i < x.tag_count() && &x.tag(i) != tree) ++i;
  if (i == x.tag_count()) return;
  auto& tags = b.pending[recno];
  auto [at, first] = tags.try_emplace(uint8_t(i));
  if (first && old_key) at->second.then = *old_key;
  at->second.now = new_key ? std::optional<std::string>(*new_key) : std::nullopt;
}

// An exclusive open's run of records is about to be written: the tags' changes so far, which
// are those of the run's records, are committed with the records named in the intent, and
// each record with every key the tags may hold for it.  A kill before the run's end leaves
// them to be rolled forward from what the table then holds.
int32_t IndexSet::before_write_behind(Table& t) {
  for (auto& bp : bags_) {
    Bag& b = *bp;
    if (!b.xdi || !b.writable() || b.broken || b.pending.empty()) continue;
    if (int32_t rc = commit_intent(b, in_flight_of(b, false))) {
      b.broken = true;
      if (b.xdi->mark_cut() == idx::kOk) b.marked = true;
      return rc;
    }
  }
  return kOk;
}

// The run is in the table: its records leave the intent (an append whose keys are not in yet
// stays).
int32_t IndexSet::after_write_behind(Table& t) {
  for (auto& bp : bags_) {
    Bag& b = *bp;
    if (!b.xdi || !b.writable() || b.broken || b.pending.empty()) continue;
    std::vector<xdi::InFlight> v = in_flight_of(b, true);
    std::erase_if(b.pending, [&](const auto& p) { return p.first != b.unkeyed; });
    if (int32_t rc = commit_intent(b, std::move(v))) {
      b.broken = true;
      if (b.xdi->mark_cut() == idx::kOk) b.marked = true;
      return rc;
    }
  }
  return kOk;
}

// The bag's orders built anew from the table into a file beside it, which then replaces the
// bag: a kill at any moment leaves the old file (still marked) or the new one, whole.
int32_t IndexSet::rebuild_bag(Bag& b, const RecordMap* map) {
  std::string tmp;
  if (int32_t rc = build_beside(b, map, false, &tmp)) return rc;
  return install_beside(b, tmp);
}

// The first half of a rebuild: b's orders into a durable file beside it (its name in *tmp).
// mapped_only: only a bag whose every order follows the map is built (the records cannot be
// read for the others yet); else *tmp stays empty and nothing is left behind.
int32_t IndexSet::build_beside(Bag& b, const RecordMap* map, bool mapped_only, std::string* tmp) {
  tmp->clear();
  std::vector<Order*> mine;
  for (auto& o : orders_)
    if (o->bag() == &b) mine.push_back(o.get());
  const std::string at = b.path + ".rebuild";
  std::unique_ptr<Bag> nb;
  bool whole = true;
  int32_t rc = build_file(b, at, mine, map, mapped_only ? &whole : nullptr, &nb);
  if (rc == kOk && whole && (nb->file().flush() != idx::kOk || sync_file(nb->file().fd()) != 0))
    rc = set_error(write_error_code(errno), at + ": cannot write: " + std::strerror(errno));
  nb.reset();
  if (rc || !whole) {
    ::unlink(at.c_str());
    return rc;
  }
  *tmp = at;
  return kOk;
}

// The second half: the file built beside b (at tmp) replaces it, and b's orders follow their
// trees into it.
int32_t IndexSet::install_beside(Bag& b, const std::string& tmp) {
  std::vector<Order*> mine;
  for (auto& o : orders_)
    if (o->bag() == &b) mine.push_back(o.get());
  // No tmp: the file under the bag's name was replaced already.
  if (!tmp.empty() && rename_file(tmp.c_str(), b.path.c_str()) != 0) {
    int e = errno;
    // A bag whose meta page names a pack's new table keeps it for the next open to put in place.
    if (!(b.xdi && b.xdi->durable().pack_ino)) ::unlink(tmp.c_str());
    return set_error(write_error_code(e), b.path + ": cannot replace the index: " + std::strerror(e));
  }
  // The new file under the bag's name; orders follow their trees into it.
  idx::ErrorText et;
  const bool ro = t_.read_only();
  std::unique_ptr<ntx::NtxTree> nt;
  std::unique_ptr<cdx::CdxBag> nc;
  std::unique_ptr<xdi::XdiBag> nx;
  if (b.ntx) {
    nt = ntx::NtxTree::open(b.path, ro, et);
    if (!nt) return err(et);
    nt->mutable_def().tag = b.ntx->def().tag;
  } else if (b.xdi) {
    nx = xdi::XdiBag::open(b.path, ro, et);
    if (!nx) return err(et);
  } else {
    nc = cdx::CdxBag::open(b.path, ro, et);
    if (!nc) return err(et);
  }
  for (Order* o : mine) {
    idx::Tree* tree = nt ? static_cast<idx::Tree*>(nt.get())
                    : nx ? static_cast<idx::Tree*>(nx->find(o->def().tag)) : nc->find(o->def().tag);
    if (!tree) return set_error(kIndexDamaged, b.path + ": tag " + o->def().tag + " missing after the rebuild");
    o->set_tree(tree);
  }
  // The old objects go only now: no order names them any more.  When nobody else may have the
  // old file open, the last reference to it goes on a thread of its own (FileRetirer).
  if (t_.exclusive())
    if (int d = ::dup(b.file().fd()); d >= 0) retired_.retire(d, nullptr, 0);
  b.ntx = std::move(nt);
  b.cdx = std::move(nc);
  b.xdi = std::move(nx);
  b.marked = false;
  b.broken = false;
  b.slot = -1;  // its lock went with the old file
  b.slot_on = false;
  b.pending.clear();
  b.unkeyed = 0;
  for (Order* o : mine)
    if (int32_t rc2 = prepare(*o)) return rc2;
  return kOk;
}

// A new file at `at` of bag b's format, without orders yet (a CDX keeps b's directory options).
int32_t IndexSet::new_bag_file(Bag& b, const std::string& at, std::unique_ptr<Bag>* out) {
  auto nb = std::make_unique<Bag>();
  nb->path = at;
  nb->format = b.format;
  idx::ErrorText et;
  if (b.format == idx::Format::Xdi) {
    nb->xdi = xdi::XdiBag::create(at, et);
    if (!nb->xdi) return err(et);
  }
  if (b.format == idx::Format::Cdx) {
    nb->cdx = cdx::CdxBag::create(at, et);
    if (!nb->cdx) return err(et);
    uint8_t opts = 0, sig = 0;
    if (b.cdx && (b.cdx->directory_options(&opts, &sig) || nb->cdx->set_directory_options(opts, sig)))
      return err(nb->cdx->err());
  }
  *out = std::move(nb);
  return kOk;
}

// Every order of bag b built from the table into a new file at `at` (a bag of b's format).
// whole non-null: an order that cannot follow the map is not built from the records, and
// *whole says whether every one could.
int32_t IndexSet::build_file(Bag& b, const std::string& at, const std::vector<Order*>& mine,
                             const RecordMap* map, bool* whole, std::unique_ptr<Bag>* out) {
  std::unique_ptr<Bag> nb;
  if (int32_t rc = new_bag_file(b, at, &nb)) return rc;
  for (Order* o : mine) {
    bool done = false;
    if (map && may_follow_map(*o, b))
      if (int32_t rc = build_mapped(*nb, *o, *map, &done)) return rc;
    if (done) continue;
    if (whole) {
      *whole = false;
      break;
    }
    idx::OrderDef def = o->def();
    idx::Tree* tree = nullptr;
    if (int32_t rc = build_tree(*nb, def, nullptr, *o->key_expr, o->for_expr.get(), nullptr,
                                o->null_probe, &tree))
      return rc;
  }
  *out = std::move(nb);
  return kOk;
}

}  // namespace kwz::engine
