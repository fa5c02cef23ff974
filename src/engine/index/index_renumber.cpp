// Indexes after a pack: the kept records keep their order and their bytes, so an order's new
// keys are its old keys in the same order with the record numbers mapped (the dropped records
// left out).  The old tree is streamed in key order into the new file's bulk build, without
// evaluating a key or sorting.  Only an order whose keys are settled by the record's fields
// alone, and whose tree is known to be in step with the table, follows the map; any doubt met
// on the way (an entry the table cannot hold, keys out of order, a key missing) sends it to
// the ordinary build from the records.
#include "engine/index/build_stats.h"
#include "engine/index/index_set.h"
#include "engine/key_terms.h"

namespace kwz::engine {

namespace {

// The old tree's pairs in its order with their new record numbers.  Stops, with `bad` set, at
// anything a tree in step with the table could not hold.  The tree itself refuses keys out of
// order, and a monotone renumbering keeps them in order.
struct MappedPairs {
  MappedPairs(idx::Tree& t, const RecordMap& m, bool report) : tree(t), map(m), report(report) {}
  idx::Tree& tree;
  const RecordMap& map;
  bool report;  // tells the progress hook, as a build from the records does
  idx::Tree::Run run;
  size_t at = 0;  // next entry of the run
  bool started = false;
  bool bad = false;
  uint64_t seen = 0;   // old entries walked
  uint32_t given = 0;  // pairs given

  bool next(const uint8_t*& k, uint32_t& r) {
    for (;;) {
      while (at == run.n) {
        int rc = started ? tree.next_run(run) : tree.first_run(run);
        started = true;
        at = 0;
        if (rc == idx::kEnd) return false;
        if (rc != idx::kOk) {
          bad = true;
          return false;
        }
      }
      const uint32_t old = run.recs[at];
      const uint8_t* key = run.keys + at * tree.def().key_len;
      ++at;
      ++seen;
      if (old == 0 || old > map.old_count()) {
        bad = true;
        return false;
      }
      const uint32_t nr = map.new_number(old);
      if (nr == 0) continue;
      k = key;  // valid until the next run is read
      r = nr;
      if (report) report_progress(++given, map.kept());  // a build is not stopped
      return true;
    }
  }
  // The walk was whole: nothing odd met, and an order without a condition held every record.
  bool whole(bool conditional) const { return !bad && (conditional || seen == map.old_count()); }
};

}  // namespace

int32_t IndexSet::on_renumber(Table& t, const RecordMap& map) {
  if (t_.read_only()) return set_error(kReadOnly, t_.path() + " is open read-only");
  last_build_stats().mapped_orders = 0;
  int32_t rc = kOk;
  for (auto& bp : bags_)
    if (bp->writable() && (rc = rebuild_bag(*bp, &map))) break;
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
  const idx::OrderDef& def = o.def();
  const bool conditional = !def.for_expr.empty();
  MappedPairs pairs{*o.tree(), map, true};
  idx::PairSource src = [&pairs](const uint8_t*& k, uint32_t& r) { return pairs.next(k, r); };
  idx::ErrorText et;
  if (nb.format == idx::Format::Ntx) {
    // The file's shape needs the count first: a walk of its own, which also proves the tree.
    MappedPairs counting{*o.tree(), map, false};
    const uint8_t* k;
    uint32_t r;
    uint64_t n = 0;
    while (counting.next(k, r)) ++n;
    if (!counting.whole(conditional)) return kOk;
    nb.ntx = ntx::NtxTree::build(nb.path, def, n, src, et);
    if (!nb.ntx) return err(et);
  } else if (nb.xdi) {
    xdi::XdiTag* tag = nullptr;
    if (nb.xdi->add_tag(def, src, &tag) != 0 && !pairs.bad) return err(nb.xdi->err());
    if (!pairs.whole(conditional)) {
      nb.xdi->remove_tag(def.tag);
      return kOk;
    }
  } else {
    cdx::CdxTag* tag = nullptr;
    if (nb.cdx->add_tag(def, src, &tag) != 0 && !pairs.bad) return err(nb.cdx->err());
    if (!pairs.whole(conditional)) {
      nb.cdx->remove_tag(def.tag);
      return kOk;
    }
  }
  *done = true;
  ++last_build_stats().mapped_orders;
  return kOk;
}

}  // namespace kwz::engine
