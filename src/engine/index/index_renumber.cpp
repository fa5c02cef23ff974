// Indexes after a pack: the kept records keep their order and their bytes, so an order's new
// keys are its old keys in the same order with the record numbers mapped (the dropped records
// left out; when none was, the bag stays as it is).  The old tree is streamed in key order into the new file's bulk build, without
// evaluating a key or sorting.  Only an order whose keys are settled by the record's fields
// alone, and whose tree is known to be in step with the table, follows the map; any doubt met
// on the way (an entry the table cannot hold, keys out of order, a key missing) sends it to
// the ordinary build from the records.
//
// The same after a copy (Table::append_copies, a structure change): a table filled with
// another's records, their key fields as they were, builds an order of the same definition as
// one of the source's from that order's keys, the records renumbered as the copy laid them
// out.  A copy in another order than the tree's leaves the records of one key out of order,
// so each run of equal keys is put in order of the new numbers.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "engine/handles.h"
#include "engine/index/build_stats.h"
#include "engine/index/index_set.h"
#include "engine/io.h"
#include "engine/key_terms.h"

namespace kwz::engine {

namespace {

// The tree's first run of leaf entries, then each next one, with the place in it reset:
// kEnd after the last.
int read_run(idx::Tree& tree, idx::Tree::Run& run, bool& started, size_t& at) {
  int rc = started ? tree.next_run(run) : tree.first_run(run);
  started = true;
  at = 0;
  return rc;
}

// The old tree's pairs in its order with their new record numbers.  Stops, with `bad` set, at
// anything a tree in step with the table could not hold.  The tree itself refuses keys out of
// order, and a monotone renumbering keeps them in order.
struct MappedPairs {
  MappedPairs(idx::Tree& t, const RecordMap& m, bool report)
      : tree(t), map(m), len(t.def().key_len), report(report) {}
  idx::Tree& tree;
  const RecordMap& map;
  size_t len;
  bool report;  // tells the progress hook, as a build from the records does
  idx::Tree::Run run;
  std::vector<uint32_t> nrs;  // the run's new numbers (0: dropped)
  size_t at = 0;              // next entry of the run
  bool started = false;
  bool bad = false;
  uint64_t seen = 0;   // old entries walked
  uint32_t given = 0;  // pairs given

  bool next(const uint8_t*& k, uint32_t& r) {
    for (;;) {
      while (at == run.n) {
        int rc = read_run(tree, run, started, at);
        if (rc == idx::kEnd) return false;
        if (rc != idx::kOk || !renumber_run()) {
          bad = true;
          return false;
        }
      }
      const uint32_t nr = nrs[at++];
      if (nr == 0) continue;
      k = run.keys + (at - 1) * len;  // valid until the next run is read
      r = nr;
      if (report) report_progress(++given, map.kept());  // a build is not stopped
      return true;
    }
  }
  // The run's numbers mapped at once: the lookups of a leaf overlap in the processor.
  bool renumber_run() {
    nrs.resize(run.n);
    bool ok = true;
    for (size_t i = 0; i < run.n; ++i) {
      const uint32_t old = run.recs[i];
      ok = ok && old != 0 && old <= map.old_count();
      nrs[i] = map.new_number(old);
    }
    seen += run.n;
    return ok;
  }
  bool count_next(const uint8_t*& k, uint32_t& r) { return next(k, r); }
  // The walk was whole: nothing odd met, and an order without a condition held every record.
  bool whole(bool conditional) const { return !bad && (conditional || seen == map.old_count()); }
};

// The source tree's pairs with the copy's numbers, each run of one key in their order.
struct CopiedPairs {
  CopiedPairs(idx::Tree& t, const CopyOrigin& o, uint32_t copied)
      : tree(t), origin(o), len(t.def().key_len), total(copied) {}
  idx::Tree& tree;
  const CopyOrigin& origin;
  size_t len;
  uint32_t total;  // records of the copy, for the progress hook
  idx::Tree::Run run;
  size_t at = 0;
  bool started = false, ended = false;
  bool bad = false;
  uint64_t seen = 0;
  uint32_t given = 0;
  std::string key;             // the run's key
  std::vector<uint32_t> recs;  // its new numbers, in order
  size_t next_rec = 0;
  const uint8_t* ahead = nullptr;  // the first entry past the run (its key, number)
  uint32_t ahead_rec = 0;

  // The next copied entry of the tree.
  bool entry(const uint8_t*& k, uint32_t& r) {
    for (;;) {
      while (at == run.n) {
        int rc = read_run(tree, run, started, at);
        if (rc == idx::kEnd) return false;
        if (rc != idx::kOk) return bad = true, false;
      }
      const uint32_t old = run.recs[at];
      k = run.keys + at * len;
      ++at;
      ++seen;
      if (old == 0 || old > origin.source_count) return bad = true, false;
      r = origin.new_of[old];
      if (r) return true;
    }
  }

  bool next(const uint8_t*& k, uint32_t& r) {
    if (next_rec == recs.size()) {
      if (ended) return false;
      recs.clear();
      next_rec = 0;
      if (!ahead && !entry(ahead, ahead_rec)) return ended = true, false;
      key.assign(reinterpret_cast<const char*>(ahead), len);
      recs.push_back(ahead_rec);
      ahead = nullptr;
      const uint8_t* nk;
      uint32_t nr;
      while (entry(nk, nr)) {
        if (std::memcmp(nk, key.data(), len) != 0) {
          ahead = nk;  // still valid: the run it lies in is read on
          ahead_rec = nr;
          break;
        }
        recs.push_back(nr);
      }
      if (!ahead) ended = true;
      if (recs.size() > 1) std::sort(recs.begin(), recs.end());
    }
    k = reinterpret_cast<const uint8_t*>(key.data());
    r = recs[next_rec++];
    report_progress(++given, total);  // a build is not stopped
    return true;
  }
  bool count_next(const uint8_t*& k, uint32_t& r) { return entry(k, r); }
  bool whole(bool conditional) const { return !bad && (conditional || seen == origin.source_count); }
};

}  // namespace

int32_t IndexSet::build_from_origin(Bag& b, const idx::OrderDef& def, idx::Tree** out, bool* done) {
  *done = false;
  CopyOrigin* origin = t_.copy_origin();
  if (!origin || t_.dirty() || def.unique || def.custom || find_table(origin->source_handle) != origin->source)
    return kOk;
  auto* src = dynamic_cast<IndexSet*>(origin->source->attachment.get());
  if (!src) return kOk;
  auto kept = [origin](std::string_view name) {
    for (const std::string& k : origin->kept)
      if (k == name) return true;
    return false;
  };
  if (!reads_only_fields(def.key_expr, kept) || (!def.for_expr.empty() && !reads_only_fields(def.for_expr, kept)))
    return kOk;
  // The source's order of this definition, unchanged since the copy.
  Order* from = nullptr;
  for (auto& o : src->orders()) {
    const idx::OrderDef& d = o->def();
    bool unchanged = false;
    for (auto& [tree, gen] : origin->trees) unchanged = unchanged || (tree == o->tree() && gen == o->tree()->gen());
    if (unchanged && !o->partial && !d.unique && !d.custom && o->bag()->format == b.format && !o->bag()->broken &&
        d.key_expr == def.key_expr && d.for_expr == def.for_expr && d.type == def.type && d.key_len == def.key_len &&
        d.dec == def.dec && d.descending == def.descending && d.nullable == def.nullable) {
      from = o.get();
      break;
    }
  }
  if (!from) return kOk;
  const uint32_t copied = t_.record_count(false);
  CopiedPairs pairs{*from->tree(), *origin, copied}, counting{*from->tree(), *origin, copied};
  return build_from_pairs(b, def, pairs, counting, out, done);
}

// Puts def's pairs into bag b: an NTX file, whose shape needs their count first, from a walk of
// counting (which also proves the tree), a tag through the bag's bulk build.  A walk that was not
// whole leaves nothing and *done false; out (if given) gets the new tree.
template <class Pairs>
int32_t IndexSet::build_from_pairs(Bag& b, const idx::OrderDef& def, Pairs& pairs, Pairs& counting,
                                   idx::Tree** out, bool* done) {
  const bool conditional = !def.for_expr.empty();
  idx::PairSource feed = [&pairs](const uint8_t*& k, uint32_t& r) { return pairs.next(k, r); };
  idx::Tree* built = nullptr;
  if (b.format == idx::Format::Ntx) {
    const uint8_t* k;
    uint32_t r;
    uint64_t n = 0;
    while (counting.count_next(k, r)) ++n;
    if (!counting.whole(conditional)) return kOk;
    idx::ErrorText et;
    b.ntx = ntx::NtxTree::build(b.path, def, n, feed, et);
    if (!b.ntx) return err(et);
    built = b.ntx.get();
  } else {
    if (b.add_tag(def, feed, &built) != 0 && !pairs.bad) return err(b.err());
    if (!pairs.whole(conditional)) {
      b.remove_tag(def.tag);
      return kOk;
    }
  }
  if (out) *out = built;
  *done = true;
  ++last_build_stats().mapped_orders;
  return kOk;
}

namespace {

// Bags up to this size are built in memory, a tag per thread; larger ones go through the file.
constexpr uint64_t kImageBagBytes = 64u << 20;

void run_job(RenumberJob& j, const RecordMap& map) {
  idx::ErrorText et;
  auto f = idx::PageFile::open_mapped(j.path, cdx::kNode, et);
  if (!f) return;
  j.image.reserve(f->size());  // the new tag is smaller than the old file: it never moves
  auto tag = cdx::CdxTag::open(*f, j.header, et);
  if (!tag) return;
  tag->set_pad(j.pad);
  MappedPairs pairs{*tag, map, false};
  idx::PairSource feed = [&pairs](const uint8_t*& k, uint32_t& r) { return pairs.next(k, r); };
  const int rc = cdx::CdxTag::build_image(j.def, cdx::CdxBag::tag_options(j.def), feed, &j.image, et);
  j.whole = rc == idx::kOk && pairs.whole(!j.def.for_expr.empty());
}

}  // namespace

// The map is known and nothing is written yet: each tag of a small enough CDX bag whose
// orders all follow the map starts on its new tree, a thread per tag.
int32_t IndexSet::start_renumber(Table& t, const RecordMap& map) {
  drop_renumber(t);
  if (t_.read_only() || map.kept() == map.old_count()) return kOk;
  for (auto& bp : bags_) {
    Bag& b = *bp;
    if (!b.writable() || !b.cdx || b.file().size() > kImageBagBytes) continue;
    std::vector<Order*> mine;
    bool all = true;
    for (auto& o : orders_)
      if (o->bag() == &b) {
        mine.push_back(o.get());
        all = all && may_follow_map(*o, b);
      }
    // The threads read the file through descriptors of their own: what is cached goes first.
    if (!all || mine.empty() || b.file().flush() != idx::kOk) continue;
    for (Order* o : mine) {
      auto* tag = dynamic_cast<cdx::CdxTag*>(o->tree());
      if (!tag) break;
      auto j = std::make_unique<RenumberJob>();
      j->bag = &b;
      j->def = o->def();
      j->path = b.path;
      j->header = tag->header();
      j->pad = tag->pad();
      jobs_.push_back(std::move(j));
    }
  }
  // A job without a thread stays not whole: its bag is built here later, as a bigger one is.
  for (auto& j : jobs_) {
    try {
      j->th = std::thread(run_job, std::ref(*j), std::cref(map));
    } catch (const std::system_error&) {
    }
  }
  return kOk;
}

// The tags the threads built, put into a new file beside b (its name in *tmp), made durable;
// *tmp stays empty when one of them could not follow the map.
int32_t IndexSet::place_images(Bag& b, std::vector<std::unique_ptr<RenumberJob>>& jobs, uint32_t kept,
                               std::string* tmp) {
  tmp->clear();
  size_t mine = 0;
  for (auto& o : orders_) mine += o->bag() == &b;
  std::vector<RenumberJob*> built;
  for (auto& j : jobs)
    if (j->bag == &b) {
      if (!j->whole) return kOk;
      built.push_back(j.get());
    }
  if (built.size() != mine) return kOk;
  const std::string at = b.path + ".rebuild";
  std::unique_ptr<Bag> nb;
  int32_t rc = new_bag_file(b, at, &nb);
  for (RenumberJob* j : built) {
    if (rc) break;
    cdx::CdxTag* tag = nullptr;
    if (nb->cdx->add_tag_image(j->def, j->image, &tag)) rc = err(nb->cdx->err());
    std::vector<uint8_t>().swap(j->image);
    ++last_build_stats().mapped_orders;
    // The thread's pass is over: the progress hook sees it as the walk of a build.
    for (uint32_t r = 4096; r <= kept; r += 4096) report_progress(r, kept);
  }
  if (rc == kOk && (nb->file().flush() != idx::kOk || sync_file(nb->file().fd()) != 0))
    rc = set_error(write_error_code(errno), at + ": cannot write: " + std::strerror(errno));
  nb.reset();
  if (rc) {
    ::unlink(at.c_str());
    return rc;
  }
  *tmp = at;
  return kOk;
}

// Before the new table takes the old one's name: each bag whose orders all follow the map is
// built beside it now, from the old trees alone (the tags the threads built, or the bag's own
// trees walked here), so that the table's writes reach the disk meanwhile and a failure here
// leaves table and indexes as they were.
int32_t IndexSet::prepare_renumber(Table& t, const RecordMap& map) {
  std::vector<std::unique_ptr<RenumberJob>> jobs = std::move(jobs_);
  jobs_.clear();
  for (auto& j : jobs)
    if (j->th.joinable()) j->th.join();
  for (auto& [b, tmp] : prepared_) ::unlink(tmp.c_str());
  prepared_.clear();
  if (t_.read_only() || map.kept() == map.old_count()) return kOk;  // on_renumber answers both
  last_build_stats().mapped_orders = 0;
  for (auto& bp : bags_) {
    if (!bp->writable()) continue;
    bool all = true;
    for (auto& o : orders_)
      if (o->bag() == bp.get()) all = all && may_follow_map(*o, *bp);
    if (!all) continue;
    std::string tmp;
    int32_t rc = place_images(*bp, jobs, map.kept(), &tmp);
    if (rc == kOk && tmp.empty()) rc = build_beside(*bp, &map, true, &tmp);
    if (rc) {
      drop_renumber(t);
      return rc;
    }
    if (!tmp.empty()) prepared_.push_back({bp.get(), tmp});
  }
  return kOk;
}

void IndexSet::drop_renumber(Table&) {
  jobs_.clear();  // each waits for its thread
  // A pack's intent goes before the files it names: given up before the swap, the old tags
  // hold the old table.  After it, a bag whose file beside could not be put in place keeps
  // both for the next open to settle, or is marked when that file is gone.
  for (auto& bp : bags_)
    if (bp->xdi && bp->xdi->durable().pack_ino && bp->writable()) {
      if (!table_is_packs(bp->xdi->durable())) (void)bp->xdi->end_pack();
      else if (::access((bp->path + ".rebuild").c_str(), F_OK) != 0 && bp->xdi->mark_cut() == idx::kOk)
        bp->marked = true;
    }
  for (auto& [b, tmp] : prepared_) ::unlink(tmp.c_str());
  prepared_.clear();
}

int32_t IndexSet::on_renumber(Table& t, const RecordMap& map) {
  if (t_.read_only()) return set_error(kReadOnly, t_.path() + " is open read-only");
  std::vector<std::pair<Bag*, std::string>> ready = std::move(prepared_);
  prepared_.clear();
  if (ready.empty()) last_build_stats().mapped_orders = 0;
  int32_t rc = kOk;
  for (auto& bp : bags_) {
    if (!bp->writable()) continue;
    std::string tmp;
    for (auto& [b, at] : ready)
      if (b == bp.get()) std::swap(tmp, at);
    if (!tmp.empty()) {
      if ((rc = install_beside(*bp, tmp))) break;
      continue;
    }
    // Nothing dropped: every record keeps its number and its key, so a bag whose orders
    // could follow the map already holds what it would be built to hold.
    if (map.kept() == map.old_count()) {
      size_t n = 0, mine = 0;
      for (auto& o : orders_)
        if (o->bag() == bp.get()) ++mine, n += may_follow_map(*o, *bp);
      if (n == mine) {
        last_build_stats().mapped_orders += n;
        // Its passes are over at once: the progress hook sees them as a build's.
        for (size_t i = 0; i < n; ++i)
          for (uint32_t r = 4096; r <= map.kept(); r += 4096) report_progress(r, map.kept());
        continue;
      }
    }
    if ((rc = rebuild_bag(*bp, &map))) break;
  }
  // After a failure, a bag still naming the new table keeps its file beside: the next open
  // puts it in place (drop_renumber marks the bag when that file is gone).
  for (auto& [b, at] : ready)
    if (!at.empty() && !(rc && b->xdi && b->xdi->durable().pack_ino)) ::unlink(at.c_str());
  if (rc)
    for (auto& b : bags_) b->broken = true;  // left marked for the next exclusive open
  return rc;
}

bool IndexSet::may_follow_map(const Order& o, const Bag& b) const {
  const idx::OrderDef& d = o.def();
  // A unique order holds one record of each key, which a dropped record may have been; a
  // partial or custom one does not hold what a build from the records gives.
  if (b.broken || d.unique || d.custom || o.partial) return false;
  auto is_field = [this](std::string_view name) { return t_.field_index(name) >= 0; };
  return reads_only_fields(d.key_expr, is_field) &&
         (d.for_expr.empty() || reads_only_fields(d.for_expr, is_field));
}

int32_t IndexSet::build_mapped(Bag& nb, Order& o, const RecordMap& map, bool* done) {
  *done = false;
  MappedPairs pairs{*o.tree(), map, true}, counting{*o.tree(), map, false};
  return build_from_pairs(nb, o.def(), pairs, counting, nullptr, done);
}

}  // namespace kwz::engine
