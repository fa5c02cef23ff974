#include "engine/index/candidates.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/index/index_set.h"
#include "engine/key_terms.h"
#include "xbase/compile.h"
#include "xbase/error.h"

namespace kwz::engine {

namespace {

using IKT = idx::KeyType;

// A set larger than this is not worth its memory: a range over a quarter of the table saves
// little against reading the file in order.
size_t bound_for(Table& t) {
  return std::min<size_t>(size_t(1) << 22, std::max<size_t>(1024, t.record_count() / 4));
}

IndexSet* set_of(Table& t) { return dynamic_cast<IndexSet*>(t.attachment.get()); }

// Key prefixes in the order's key bytes: every key k in the range has k[:|lo|] >= lo and
// k[:|hi|] <= hi (the cursor's scope rule).
struct Range {
  std::optional<std::string> lo, hi;
  // Exact ranges (full keys that compare as the values do): a bound left out of the range.
  bool lo_strict = false, hi_strict = false;
  bool exact = true;  // holds exactly the keys of the records passing its terms
};

// A constant term's value, evaluated once; nullopt when it fails.
std::optional<xb::Value> constant_value(const std::string& text) {
  try {
    xb::ErrorHandlerScope quiet([](const xb::Rc<xb::ErrorObj>& e) -> xb::Value { throw xb::XbError(e); });
    xb::Rc<xb::Block> b = xb::compile_expr(text);
    if (!b) return std::nullopt;
    return b->call({});
  } catch (...) {
    return std::nullopt;
  }
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The range of keys a record passing the term can have.  Character terms: a record passing
// K = c or K == c (EXACT on or off) has a key starting with c without its trailing blanks;
// K >= c (or >) a key from there up; K <= c (or <) a key whose first |c| bytes are at most
// c's, which holds for keys shorter than c too as long as c has no byte below the blank (a
// short key is blank-padded).  A constant written first is only taken for ==, the one
// character comparison that reads the same both ways round.  Numbers, dates and logicals
// encode into key bytes in their order (rounding to the key's decimals keeps that order), so
// their bounds are the constant's own key; where that encoding is one to one (not NTX
// numbers, rounded to the key's decimals) the range holds exactly the records that pass.
bool range_of(Order& o, const KeyTerm& term, Range* r) {
  const idx::OrderDef& d = o.def();
  std::optional<xb::Value> v = constant_value(term.constant);
  if (!v) return false;
  const bool lower = term.op == TermOp::Gt || term.op == TermOp::Ge;
  const bool upper = term.op == TermOp::Lt || term.op == TermOp::Le;
  std::string key;
  bool exact = true;
  switch (d.type) {
    case IKT::Character: {
      exact = false;
      if (!v->is_char() || (term.flipped && term.op != TermOp::ExactEq)) return false;
      const std::string& c = v->str();
      if (upper) {
        for (char ch : c)
          if (uint8_t(ch) < 0x20) return false;
        key = c.substr(0, d.key_len);
      } else {
        key = rtrim(c).substr(0, d.key_len);
      }
      if (key.empty()) return false;  // every key
      break;
    }
    case IKT::Numeric: {
      if (!v->is_num() || !std::isfinite(v->num())) return false;
      double n = v->num();
      // Four-byte keys hold 32-bit integers only.
      const bool cdx = idx::binary_keys(o.tree()->format());
      if (cdx && d.key_len == 4 && !(n > -2147483648.0 && n < 2147483647.0)) return false;
      exact = cdx && (d.key_len == 8 || (d.key_len == 4 && n == std::floor(n)));
      if (o.encode_value(std::string_view(reinterpret_cast<const char*>(&n), 8), kSeekDouble, &key))
        return false;
      break;
    }
    case IKT::Date: {
      if (!v->is_date()) return false;
      double n = double(v->date());
      if (o.encode_value(std::string_view(reinterpret_cast<const char*>(&n), 8), kSeekDouble, &key))
        return false;
      break;
    }
    case IKT::Logical:
      if (!v->is_logical()) return false;
      key = v->logical() ? "T" : "F";
      break;
    default:
      return false;
  }
  if (!upper) r->lo = key;
  if (!lower) r->hi = key;
  r->exact = exact;
  r->lo_strict = exact && term.op == TermOp::Gt;
  r->hi_strict = exact && term.op == TermOp::Lt;
  return true;
}

// Two bounds of one order: both hold, so the tighter one will do (either will, when their
// lengths differ and they do not compare as one).
void tighten(std::optional<std::string>& have, bool& strict, const std::optional<std::string>& add,
             bool add_strict, bool low) {
  if (!add) return;
  if (have && *have == *add) {
    strict = strict || add_strict;
  } else if (!have || (have->size() == add->size() && (low ? *add > *have : *add < *have))) {
    have = add;
    strict = add_strict;
  }
}

// A term's expression that is one field of the table, named alone.
bool is_field(Table& t, const std::string& expr) {
  if (expr.empty() || !(std::isalpha(uint8_t(expr[0])) || expr[0] == '_')) return false;
  for (char c : expr)
    if (!(std::isalnum(uint8_t(c)) || c == '_')) return false;
  return t.field_index(expr) >= 0;
}

bool qualifies(const Order& o) {
  const idx::OrderDef& d = o.def();
  return !o.for_expr && d.for_expr.empty() && !d.unique && !d.custom && !d.candidate &&
         !d.nullable && !o.partial && d.type != IKT::None;
}

class RangeCandidates final : public Candidates {
 public:
  RangeCandidates(std::string condition, size_t bound)
      : Candidates(bound), cond_(std::move(condition)) {}

  // False when no order answers a term.
  bool build(Table& t);

  bool current(Table& t) override {
    if (broken()) return false;
    if (!t.shared()) return true;
    IndexSet* s = set_of(t);
    if (!s) return false;
    bool changed = stale_;
    for (Used& u : used_) {
      Order* o = s->order_of(u.order);
      if (!o) return false;
      ReadScope rs(*s, o->bag());
      if (rs.rc()) return false;
      if (o->bag()->stamp() != u.stamp) changed = true;
    }
    // Another user changed an order we read: its ranges are read anew.
    return !changed || build(t);
  }

  // Our own commits move the stamps too: one that started from the stamp we read ends one
  // further on; anything else is another user's change, found at the next look.
  int32_t begin_commit(Table& t) override {
    if (!t.shared()) return kOk;
    IndexSet* s = set_of(t);
    for (Used& u : used_) {
      Order* o = s ? s->order_of(u.order) : nullptr;
      if (!o || o->bag()->stamp() != u.stamp) stale_ = true;
      else u.next = u.stamp + 1;
    }
    return kOk;
  }
  int32_t end_commit(Table& t, bool ok) override {
    if (!t.shared()) return kOk;
    if (!ok) stale_ = true;
    if (!stale_)
      for (Used& u : used_) u.stamp = u.next;
    return kOk;
  }

 private:
  struct Used {
    Handle order;
    uint32_t stamp;
    uint32_t next;
  };
  // The records of one order's range, ascending; false past the bound or on a read failure.
  bool collect(IndexSet& s, Order& o, const Range& r, std::vector<uint32_t>* out);

  std::string cond_;
  std::vector<Used> used_;
  bool stale_ = false;
};

// The range is walked in the tree's physical (ascending) order whatever the order's
// direction, one bound compared per key: the set is sorted by record number anyway.
bool RangeCandidates::collect(IndexSet& s, Order& o, const Range& r, std::vector<uint32_t>* out) {
  ReadScope rs(s, o.bag());
  if (rs.rc()) return false;
  idx::Tree* tree = o.tree();
  const size_t kl = o.def().key_len;
  idx::Pos p;
  int rc;
  if (r.lo) {
    uint8_t k[idx::kNtxMaxKey];
    std::memset(k, 0, kl);
    std::memcpy(k, r.lo->data(), std::min(r.lo->size(), kl));
    rc = tree->seek(k, 0, p);
  } else {
    rc = tree->first(p);
  }
  out->clear();
  // Short keys, compared inline: a call per key costs more than the compare.
  auto cmp = [&](const std::string& b) {
    for (size_t i = 0; i < b.size(); ++i)
      if (p.key[i] != uint8_t(b[i])) return p.key[i] < uint8_t(b[i]) ? -1 : 1;
    return 0;
  };
  auto on = [&](const std::string& b) { return cmp(b) == 0; };
  for (; rc == idx::kOk; rc = tree->next(p)) {
    if (r.hi && cmp(*r.hi) > 0) {
      rc = idx::kEnd;
      break;
    }
    if ((r.lo_strict && on(*r.lo)) || (r.hi_strict && on(*r.hi))) continue;
    if (out->size() >= bound()) return false;
    out->push_back(p.recno);
  }
  if (rc != idx::kEnd) return false;
  // Keys that grow with the record number (ids, entry dates) come in order already.
  if (!std::is_sorted(out->begin(), out->end())) std::sort(out->begin(), out->end());
  used_.push_back({o.handle, o.bag()->stamp(), 0});
  return true;
}

bool RangeCandidates::build(Table& t) {
  IndexSet* s = set_of(t);
  if (!s) return false;
  bool whole = false;
  std::vector<KeyTerm> terms = key_terms(cond_, &whole);
  if (terms.empty()) return false;
  // Exact when every term of the condition is answered by an exact range.
  std::vector<bool> answered(terms.size(), false);
  used_.clear();
  stale_ = false;
  std::optional<std::vector<uint32_t>> all;
  std::vector<uint32_t> some, both;
  for (auto& op : s->orders()) {
    Order& o = *op;
    if (!qualifies(o)) continue;
    const std::string key = normal_form(o.def().key_expr);
    Range r;
    std::vector<size_t> mine;
    for (size_t i = 0; i < terms.size(); ++i) {
      Range tr;
      if (terms[i].expr != key || !range_of(o, terms[i], &tr)) continue;
      tighten(r.lo, r.lo_strict, tr.lo, tr.lo_strict, true);
      tighten(r.hi, r.hi_strict, tr.hi, tr.hi_strict, false);
      r.exact = r.exact && tr.exact;
      mine.push_back(i);
    }
    if (mine.empty() || !collect(*s, o, r, &some)) continue;
    if (r.exact)
      for (size_t i : mine) answered[i] = true;
    if (!all) {
      all = std::move(some);
      continue;
    }
    both.clear();
    std::set_intersection(all->begin(), all->end(), some.begin(), some.end(),
                          std::back_inserter(both));
    all->swap(both);
  }
  if (!all) return false;
  const bool exact =
      whole && std::find(answered.begin(), answered.end(), false) == answered.end();
  assign(std::move(*all), exact,
         std::all_of(terms.begin(), terms.end(), [&](const KeyTerm& k) { return is_field(t, k.expr); }));
  return true;
}

}  // namespace

std::unique_ptr<Candidates> key_range_candidates(Table& t, std::string_view condition) {
  if (!settings().assist_conditions) return nullptr;
  auto c = std::make_unique<RangeCandidates>(std::string(condition), bound_for(t));
  if (!c->build(t)) return nullptr;
  return c;
}

}  // namespace kwz::engine
