// Array functions.
#include <algorithm>
#include <map>

#include "xbase/compile.h"
#include "xbase/lib/common.h"
#include "xbase/ops.h"

namespace kwz::xb::lib {

namespace {

// Upper limit for each single dimension passed to ARRAY.
constexpr int64_t kMaxDim = 4096;

// Builds dimension `dim` and recurses for the ones after it: ARRAY(2, 3) gives two arrays of three
// NILs. A negative size counts as 0.
Value new_array(const Args& args, size_t dim) {
  int64_t n = to_i64(args[dim].num());
  if (n < 0) n = 0;
  std::vector<Value> items(static_cast<size_t>(n));
  // Every element gets its own call, so rows are separate arrays and not one shared row.
  if (dim + 1 < args.size() && args[dim + 1].is_num())
    for (Value& v : items) v = new_array(args, dim + 1);
  return Value::array(std::move(items));
}

// The 1-based range [start, start+count) of an array, clamped; returns false when empty.
bool range(const Args& args, size_t si, size_t ci, size_t len, size_t& from, size_t& to) {
  int64_t start = int_arg(args, si, 1);
  if (start < 1) start = 1;
  // A missing count reaches to the end. With len 5, start 2 and count 3, `from` is 1 and `to` is
  // 4, which covers elements 2 to 4.
  int64_t count = args.has(ci) ? to_i64(args[ci].num()) : static_cast<int64_t>(len) - start + 1;
  if (start > static_cast<int64_t>(len) || count <= 0) return false;
  from = static_cast<size_t>(start - 1);
  to = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), start - 1 + count));
  return true;
}

// `done` maps each array already cloned to its clone, so an array that holds itself (or one
// met twice) is cloned once and the copy keeps the same shape instead of recursing forever.
Value clone(const Value& v, std::map<const void*, Value>& done) {
  if (!v.is_array()) return v;
  auto it = done.find(v.identity());
  if (it != done.end()) return it->second;
  Value copy = Value::array(std::vector<Value>(v.arr().size()));
  // Entered before the elements are visited, so an array met again inside itself finds this copy.
  // It is still being filled then, but both values refer to the same array.
  done.emplace(v.identity(), copy);
  const std::vector<Value>& from = v.arr().items;
  for (size_t i = 0; i < from.size() && i < copy.arr().size(); ++i)
    copy.arr().items[i] = clone(from[i], done);
  return copy;
}

}  // namespace

// All sizes are checked before anything is allocated; no arguments at all gives NIL.
XB_FUNCTION(ARRAY) {
  if (args.size() == 0) return Value();
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].is_num()) return arg_error(SC_ARRAY_FN, "ARRAY", args);
    if (args[i].num() > kMaxDim) fail(EG_LIMIT, SC_ARRAY_FN, "ARRAY");
  }
  return new_array(args, 0);
}

XB_FUNCTION(AADD) {
  if (!args[0].is_array()) return arg_error(SC_AADD, "AADD", args);
  // Changes the caller's array in place. The result is the added value, not the array, and a
  // missing value appends NIL.
  args[0].arr().items.push_back(args[1]);
  return args[1];
}

// Resizes in place: growing adds NILs, shrinking drops elements from the end, and a negative size
// empties the array. Sizes above 16777216 raise EG_LIMIT.
XB_FUNCTION(ASIZE) {
  if (!args[0].is_array() || !is_num(args, 1)) return arg_error(SC_ARRAY_FN, "ASIZE", args);
  int64_t n = to_i64(args[1].num());
  if (n < 0) n = 0;
  if (n > (1 << 24)) fail(EG_LIMIT, SC_ARRAY_FN, "ASIZE");
  args[0].arr().items.resize(static_cast<size_t>(n));
  return args[0];
}

// The length stays the same, so the last element falls off: inserting at 2 in {1, 2, 3} gives {1,
// NIL, 2}. A position outside the array changes nothing.
XB_FUNCTION(AINS) {
  if (!args[0].is_array()) return arg_error(SC_ARRAY_FN, "AINS", args);
  auto& items = args[0].arr().items;
  int64_t n = int_arg(args, 1, 0);
  if (n >= 1 && n <= static_cast<int64_t>(items.size())) {
    // Runs from the top down so each element is moved before its slot is overwritten. As n is at
    // least 1, the unsigned index stops at 0 without wrapping.
    for (size_t i = items.size() - 1; i >= static_cast<size_t>(n); --i) items[i] = std::move(items[i - 1]);
    items[static_cast<size_t>(n - 1)] = Value();
  }
  return args[0];
}

// The length stays the same: deleting 2 from {1, 2, 3} gives {1, 3, NIL}. ASIZE is what shortens
// the array.
XB_FUNCTION(ADEL) {
  if (!args[0].is_array()) return arg_error(SC_ARRAY_FN, "ADEL", args);
  auto& items = args[0].arr().items;
  int64_t n = int_arg(args, 1, 0);
  if (n >= 1 && n <= static_cast<int64_t>(items.size())) {
    for (size_t i = static_cast<size_t>(n - 1); i + 1 < items.size(); ++i) items[i] = std::move(items[i + 1]);
    // The range check on n implies at least one element, so back() is valid.
    items.back() = Value();
  }
  return args[0];
}

XB_FUNCTION(AFILL) {
  if (!args[0].is_array()) return arg_error(SC_ARRAY_FN, "AFILL", args);
  auto& items = args[0].arr().items;
  size_t from = 0, to = 0;
  if (range(args, 2, 3, items.size(), from, to))
    for (size_t i = from; i < to; ++i) items[i] = args[1];
  return args[0];
}

// Returns the 1-based position of the first match, or 0. A block is called with the element and
// its position, and only a logical true counts as a match.
int64_t ascan(const Value& arr, const Value& x, const Args& args) {
  // Elements are taken one at a time: a block may change the array while we scan.
  Rc<Array> a = arr.array_ref();
  size_t from = 0, to = 0;
  if (!range(args, 2, 3, a->size(), from, to)) return 0;
  // The size is read again each round because the block may have shrunk the array since `to` was
  // computed.
  for (size_t i = from; i < to && i < a->size(); ++i) {
    Value e = a->items[i];
    if (x.is_block()) {
      Value p[2] = {e, Value::integer(static_cast<int64_t>(i) + 1)};
      Value r = eval(x, std::span<const Value>(p, 2));
      if (r.is_logical() && r.logical()) return static_cast<int64_t>(i) + 1;
      continue;
    }
    // Elements of another type are skipped without an error.
    bool same = (e.is_char() && x.is_char()) || e.type() == x.type();
    if (!same) continue;
    // Arrays, blocks and objects match only when they are the same instance; equal contents are
    // not enough.
    if (e.is_array() || e.is_block() || e.is_object()) {
      if (e.identity() == x.identity()) return static_cast<int64_t>(i) + 1;
      continue;
    }
    if (xb_equal(e, x)) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

XB_FUNCTION(ASCAN) {
  // A non-array is simply "not found", unlike most functions here, which raise an argument error.
  if (!args[0].is_array()) return int_value(0);
  return int_value(ascan(args[0], args[1], args));
}

XB_FUNCTION(AEVAL) {
  if (!args[0].is_array() || !args[1].is_block()) return arg_error(SC_ARRAY_FN, "AEVAL", args);
  // This reference keeps the array alive even if the block drops the caller's own.
  Rc<Array> a = args[0].array_ref();
  size_t from = 0, to = 0;
  if (range(args, 2, 3, a->size(), from, to)) {
    // `to` is fixed at the start, so elements the block appends past it are not visited, and the
    // size check covers shrinking.
    for (size_t i = from; i < to && i < a->size(); ++i) {
      Value p[2] = {a->items[i], Value::integer(static_cast<int64_t>(i) + 1)};
      eval(args[1], std::span<const Value>(p, 2));
    }
  }
  return args[0];
}

XB_FUNCTION(ACOPY) {
  if (!args[0].is_array() || !args[1].is_array()) return arg_error(SC_ARRAY_FN, "ACOPY", args);
  auto& src = args[0].arr().items;
  auto& dst = args[1].arr().items;
  size_t from = 0, to = 0;
  int64_t pos = int_arg(args, 4, 1);
  if (pos < 1) pos = 1;
  if (range(args, 2, 3, src.size(), from, to)) {
    // The source range is copied first because both arguments may be the same array. Copying
    // elements 1 to 3 of {1, 2, 3, 4} to position 2 gives {1, 1, 2, 3}; a direct copy would spread
    // the 1 over the rest.
    std::vector<Value> part(src.begin() + static_cast<ptrdiff_t>(from), src.begin() + static_cast<ptrdiff_t>(to));
    // The target never grows; what does not fit is left out.
    for (size_t i = 0, d = static_cast<size_t>(pos - 1); i < part.size() && d < dst.size(); ++i, ++d)
      dst[d] = part[i];
  }
  return args[1];
}

XB_FUNCTION(ACLONE) {
  if (!args[0].is_array()) return Value();
  // The map lives for one call, so separate calls give separate copies.
  std::map<const void*, Value> done;
  return clone(args[0], done);
}

XB_FUNCTION(ATAIL) {
  if (!args[0].is_array() || args[0].arr().size() == 0) return Value();
  return args[0].arr().items.back();
}

namespace {

// Rank of a type when ASORT meets mixed types (an arbitrary but fixed order).
int type_rank(const Value& v) {
  switch (v.type()) {
    case Type::Nil: return 0;
    case Type::Logical: return 1;
    case Type::Date: return 2;
    case Type::Num: return 3;
    // Character and memo share a rank so that they sort together by their text.
    case Type::Char:
    case Type::Memo: return 4;
    default: return 5;
  }
}

bool default_less(const Value& a, const Value& b) {
  int ra = type_rank(a), rb = type_rank(b);
  if (ra != rb) return ra < rb;
  // NILs, and the types of the last rank, have no order among themselves. Reporting "not less"
  // makes them equal, and the stable merge keeps them in their original order.
  if (ra == 0 || ra == 5) return false;
  if (a.is_char()) {
    // Byte order; a prefix sorts first (EXACT OFF would call them equal).
    return a.str() < b.str();
  }
  return xb_compare(a, b, "<") < 0;
}

// A merge sort with bounds kept by indices: a user order block need not be consistent, and
// must never make the sort read outside the array.
template <class Less>
void merge_sort(std::vector<Value>& v, Less less) {
  std::vector<Value> tmp(v.size());
  // Merges neighbouring runs of w elements, doubling w each pass: five elements take passes of 1,
  // 2 and 4. The right run wins only when strictly less, so equal elements keep their order.
  for (size_t w = 1; w < v.size(); w *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * w) {
      // Clamping handles a short tail: with five elements and w = 1, the run at 4 has mid = hi = 5
      // and is just copied over.
      size_t mid = std::min(lo + w, v.size()), hi = std::min(lo + 2 * w, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    // Each pass fills every slot of tmp, so after the swap v holds the merged runs and the old
    // contents serve as scratch space.
    v.swap(tmp);
  }
}

}  // namespace

// Sorts in place from argument 2 for the count in argument 3. The optional block in argument 4
// gets two elements and returns .T. when the first belongs before the second.
XB_FUNCTION(ASORT) {
  if (!args[0].is_array()) return Value();
  Rc<Array> a = args[0].array_ref();
  size_t from = 0, to = 0;
  if (!range(args, 1, 2, a->size(), from, to)) return args[0];
  // Sort a copy so a block that changes the array cannot break the sort.
  std::vector<Value> part(a->items.begin() + static_cast<ptrdiff_t>(from),
                          a->items.begin() + static_cast<ptrdiff_t>(to));
  if (args[3].is_block()) {
    Value blk = args[3];
    merge_sort(part, [&](const Value& x, const Value& y) {
      Value p[2] = {x, y};
      Value r = eval(blk, std::span<const Value>(p, 2));
      // A result that is not logical counts as false, so such a block leaves the order as it was.
      return r.is_logical() && r.logical();
    });
  } else {
    merge_sort(part, default_less);
  }
  // Writes back only as far as the array still reaches, in case the block shrank it. Changes the
  // block made inside the sorted range are overwritten.
  for (size_t i = 0; i < part.size() && from + i < a->size(); ++i) a->items[from + i] = std::move(part[i]);
  return args[0];
}

}  // namespace kwz::xb::lib
