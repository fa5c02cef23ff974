// Sums and accumulators over arrays and named arrays.
#include "app/util/util.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/ops.h"
#include "xbase/picture.h"

namespace kwz {

using xb::Value;

namespace {

// A named array, or EG_NOVAR / EG_ARG as the runtime raises them.
Value& named_array(const char* name) {
  Value* v = xb::memvar_find(name);
  if (!v) xb::fail(xb::EG_NOVAR, 1003, name);
  if (!v->is_array()) xb::fail(xb::EG_ARG, 1068, name);
  return *v;
}

// Accepts a variable of any type and returns a reference, through which `entry_for` updates the
// counter in place.
Value& named(const char* name) {
  Value* v = xb::memvar_find(name);
  if (!v) xb::fail(xb::EG_NOVAR, 1003, name);
  return *v;
}

// The `=` of ASCAN: same type (character with memo) and equal; other types never match.
bool same_key(const Value& a, const Value& b) {
  bool comparable = (a.is_char() && b.is_char()) || (a.type() == b.type() && !a.is_array() &&
                                                     !a.is_block() && !a.is_object());
  return comparable && xb::xb_equal(a, b);
}

// Stores v at 1-based index i, growing the array when it is shorter.
void put_at(Value& arr, size_t i, const Value& v) {
  auto& items = arr.arr().items;
  // `i` must be at least 1; elements added in between stay NIL until they are written.
  if (items.size() < i) items.resize(i);
  items[i - 1] = v;
}

// NIL is neutral here, so a first amount is taken as it is, with its own type and decimals.
Value add_values(const Value& a, const Value& b) {
  if (a.is_nil()) return b;
  if (b.is_nil()) return a;
  return xb::xb_add(a, b);
}

// Finds key among the first `count` entries of `keys`, or appends a new entry; returns its index.
size_t entry_for(const Value& key, Value& keys, Value& count_var, bool& is_new) {
  // A counter that is not a positive number means an empty table, even when the array already has
  // elements.
  size_t count = count_var.is_num() && count_var.num() > 0 ? static_cast<size_t>(count_var.num()) : 0;
  auto& items = keys.arr().items;
  // Only the first `count` elements are live; the array may be longer, with leftovers behind them.
  // With a count of 2, a new key goes to index 3 and the counter becomes 3.
  for (size_t i = 0; i < count && i < items.size(); ++i)
    if (same_key(items[i], key)) {
      is_new = false;
      return i + 1;
    }
  is_new = true;
  count_var = Value::integer(static_cast<int64_t>(count) + 1);
  put_at(keys, count + 1, key);
  return count + 1;
}

void accumulate(Value& sums, size_t i, const Value& amount, bool is_new) {
  auto& items = sums.arr().items;
  // A new entry overwrites whatever the sums array holds at that index, so an old total from
  // earlier use is not added in.
  if (is_new || items.size() < i || items[i - 1].is_nil()) put_at(sums, i, amount);
  else items[i - 1] = add_values(items[i - 1], amount);
}

// The array and row count that AFIND remembers between calls; they last until the next call with a
// NIL key.
struct AfindDefaults {
  Value array;
  int count = 0;
};
AfindDefaults& afind_defaults() {
  static AfindDefaults d;
  return d;
}

}  // namespace

double PLIF(double n) { return n > 0 ? n : 0; }

// Formats without decimals only when ROU_DEC is numeric zero; any other value gives two decimals.
std::string TRANSNUM(const Value& n) {
  Value rou = xb::memvar_get("ROU_DEC");
  bool whole = rou.is_num() && rou.num() == 0;
  return xb::transform(n, whole ? "999 999 999 999" : "999 999 999.99");
}

// Sums carry the decimals of their terms, as `+` gives them.
void add_to(Value& sum, const Value& v) {
  // Elements that are not numbers are skipped rather than raising a type error.
  if (v.is_num()) sum = xb::xb_add(sum, v);
}

// Sums the first `n` elements, or with a positive column that column of the first `n` rows; rows
// too short for it are skipped. For {{1,10},{2,20},{3,30}}, `n` 2 and column 2 give 30. An `n` of
// zero or less gives 0.
Value SUMMAS(int n, const Value& array, int column) {
  Value s = Value::integer(0);
  if (!array.is_array()) return s;
  const auto& items = array.arr().items;
  for (size_t i = 0; i < items.size() && static_cast<int>(i) < n; ++i) {
    const Value& e = items[i];
    if (column > 0) {
      if (e.is_array() && static_cast<size_t>(column) <= e.arr().size())
        add_to(s, e.arr().items[static_cast<size_t>(column) - 1]);
    } else {
      add_to(s, e);
    }
  }
  return s;
}

// Both bounds are 1-based and inclusive, and a bound of zero or less means that end of the array:
// {5,6,7,8} from 2 to 3 gives 13.
Value ASUM(const Value& array, int from, int to) {
  Value s = Value::integer(0);
  if (!array.is_array()) return s;
  const auto& items = array.arr().items;
  int lo = from > 0 ? from : 1;
  int hi = to > 0 ? to : static_cast<int>(items.size());
  for (int i = lo; i <= hi && i <= static_cast<int>(items.size()); ++i)
    add_to(s, items[static_cast<size_t>(i) - 1]);
  return s;
}

// Totals per key in MSSCH (keys) and MSSUM1 (sums); KOLSC counts the entries.
Value SCHDIV(const Value& key, const Value& amount) {
  // A zero amount or blank key creates no entry. The key is returned in every case, so the call
  // can stand inside an expression in place of the key.
  if (xb::xb_empty(key) || xb::xb_empty(amount)) return key;
  Value& keys = named_array("MSSCH");
  Value& sums = named_array("MSSUM1");
  bool is_new = false;
  // The index ties the two arrays together: key `i` owns sum `i`, so neither may be sorted or
  // shortened alone.
  size_t i = entry_for(key, keys, named("KOLSC"), is_new);
  accumulate(sums, i, amount, is_new);
  return key;
}

// Totals per name in MSNAIM (names), MSSM1 and MSSM2 (two sums); KOLNAM counts the entries.
Value NAMDIV(const Value& key, const Value& amount, const Value& amount2) {
  if (xb::xb_empty(key) || xb::xb_empty(amount)) return key;
  Value& names = named_array("MSNAIM");
  Value& s1 = named_array("MSSM1");
  Value& s2 = named_array("MSSM2");
  bool is_new = false;
  size_t i = entry_for(key, names, named("KOLNAM"), is_new);
  accumulate(s1, i, amount, is_new);
  // A missing second amount is stored as 0, which gives a new name its own element in MSSM2 too.
  accumulate(s2, i, amount2.is_nil() ? Value::integer(0) : amount2, is_new);
  return key;
}

// Adds up every entry with a matching name, not just the first; an unknown name gives 0.
Value FNDSCH(const Value& key, int which) {
  const Value& names = named_array("MSNAIM");
  const Value& sums = named_array(which == 2 ? "MSSM2" : "MSSM1");
  Value* kol = xb::memvar_find("KOLNAM");
  // Without a positive KOLNAM the whole names array is searched.
  size_t count = kol && kol->is_num() && kol->num() > 0 ? static_cast<size_t>(kol->num()) : names.arr().size();
  Value s = Value::integer(0);
  for (size_t i = 0; i < count && i < names.arr().size(); ++i)
    if (same_key(names.arr().items[i], key) && i < sums.arr().size()) add_to(s, sums.arr().items[i]);
  return s;
}

// Merges `row` into the first row with the same first element, or appends it when there is none.
// With {"A",1,2} present, adding {"A",3,4} leaves {"A",4,6}.
bool ACONDADD(const Value& array, int count, const Value& row) {
  if (!array.is_array() || !row.is_array() || row.arr().size() == 0) return true;
  auto& rows = array.arr().items;
  // The count limits the search only; a new row is still appended at the end of the whole array.
  size_t n = count > 0 ? std::min(static_cast<size_t>(count), rows.size()) : rows.size();
  const Value& key = row.arr().items[0];
  for (size_t i = 0; i < n; ++i) {
    Value& r = rows[i];
    if (!r.is_array() || r.arr().size() == 0 || !same_key(r.arr().items[0], key)) continue;
    auto& dst = r.arr().items;
    const auto& src = row.arr().items;
    if (dst.size() < src.size()) dst.resize(src.size());
    // Starts at 1 because element 0 is the key and must not be added to itself.
    for (size_t j = 1; j < src.size(); ++j) dst[j] = add_values(dst[j], src[j]);
    return true;
  }
  rows.push_back(row);
  return true;
}

// Works in two ways: a NIL key only stores the array and count, and later calls without an array
// search the stored one. The result is the column's total over all matching rows: in
// {{"A",5},{"B",7},{"A",3}} the key "A" gives 8.
Value AFIND(const Value& key, int column, const Value& array, int count) {
  AfindDefaults& d = afind_defaults();
  Value s = Value::integer(0);
  if (key.is_nil()) {
    d.array = array;
    d.count = count;
    return s;
  }
  const Value& arr = array.is_array() ? array : d.array;
  if (!arr.is_array()) return s;
  // An explicit count wins; otherwise an array passed in is searched whole, and the stored one up
  // to its stored count.
  int n = count > 0 ? count : (array.is_array() ? static_cast<int>(arr.arr().size()) : d.count);
  if (n <= 0) n = static_cast<int>(arr.arr().size());
  // Column 2, the first after the key, is the default.
  int col = column > 0 ? column : 2;
  const auto& rows = arr.arr().items;
  for (size_t i = 0; i < rows.size() && static_cast<int>(i) < n; ++i) {
    const Value& r = rows[i];
    if (!r.is_array() || r.arr().size() == 0 || !same_key(r.arr().items[0], key)) continue;
    if (static_cast<size_t>(col) <= r.arr().size()) add_to(s, r.arr().items[static_cast<size_t>(col) - 1]);
  }
  return s;
}

namespace {
int int_of(const Value& v, int dflt = 0) { return v.is_num() ? static_cast<int>(v.num()) : dflt; }
}  // namespace

XB_FUNCTION(PLIF) {
  if (!args[0].is_num()) return Value::integer(0);
  // Returns the argument itself rather than a new number, so its decimals are kept.
  return args[0].num() > 0 ? args[0] : Value::integer(0);
}
XB_FUNCTION(TRANSNUM) { return Value::chars(TRANSNUM(args[0].is_num() ? args[0] : Value::integer(0))); }
XB_FUNCTION(SUMMAS) { return SUMMAS(int_of(args[0]), args[1], int_of(args[2])); }
XB_FUNCTION(ASUM) { return ASUM(args[0], int_of(args[1]), int_of(args[2])); }
XB_FUNCTION(SCHDIV) { return SCHDIV(args[0], args[1]); }
XB_FUNCTION(NAMDIV) { return NAMDIV(args[0], args[1], args[2]); }
XB_FUNCTION(FNDSCH) { return FNDSCH(args[0], int_of(args[1], 1)); }
XB_FUNCTION(ACONDADD) {
  // ACONDADD(array, row) or ACONDADD(array, count, row).
  if (args.size() >= 3 && !args[2].is_nil()) return Value::logical(ACONDADD(args[0], int_of(args[1]), args[2]));
  // With two arguments the second is the row, and the count of 0 searches all rows.
  return Value::logical(ACONDADD(args[0], 0, args[1]));
}
XB_FUNCTION(AFIND) { return AFIND(args[0], int_of(args[1]), args[2], int_of(args[3])); }

}  // namespace kwz
