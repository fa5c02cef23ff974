/*
 * Carries out the expression language's operators on pairs of dynamically typed values. Each
 * operator picks a branch from its operand types, computes the result, and otherwise builds an
 * error holding the operands. Most errors go through raise_substitute, so the handler's
 * replacement value becomes the operator's result; array bounds errors go through fail instead.
 * Relations share one path: xb_comparable admits the pair, compare_same reduces it to a three-way
 * number, and xb_relation turns that into a logical. String comparison and the decimals of / and
 * ** read settings() at each call, so a changed setting affects the next evaluation.
 */
#include "xbase/ops.h"

#include <cmath>
#include <cstring>

#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/set.h"

namespace kwz::xb {

// Linear search by exact spelling; alternative spellings such as "<>", "!=" and "#" share a
// subcode. xb_relation looks up the text from rel_text here, so each spelling rel_text returns
// needs an entry, or its error would carry subcode 0.
int op_subcode(std::string_view op) noexcept {
  struct Entry {
    std::string_view op;
    int sub;
  };
  static constexpr Entry table[] = {
      {"IIF", 1066}, {"IF", 1066},   {"[]", 1068},   {"[]=", 1069}, {"==", 1070}, {"=", 1071},
      {"<>", 1072},  {"!=", 1072},   {"#", 1072},    {"<", 1073},   {"<=", 1074}, {">", 1075},
      {">=", 1076},  {".NOT.", 1077}, {"!", 1077},   {".AND.", 1078}, {".OR.", 1079},
      {"NEGATE", 1080}, {"+", 1081}, {"-", 1082},    {"*", 1083},   {"/", 1084},  {"%", 1085},
      {"++", 1086},  {"--", 1087},   {"**", 1088},   {"^", 1088},   {"$", 1109},
  };
  for (const Entry& e : table)
    if (e.op == op) return e.sub;
  return 0;
}

// The operands travel in an array in the order given, and canSubstitute is set before raising
// because the handler receives the finished error object. The handler's value is returned
// unchecked, so it may be of any type.
Value op_arg_error(int subcode, std::string_view op, std::initializer_list<Value> operands) {
  Rc<ErrorObj> e = make_error(EG_ARG, subcode, std::string(op));
  e->args = Value::array(std::vector<Value>(operands));
  e->canSubstitute = true;
  return raise_substitute(e);
}

namespace {

Value zero_divide(int subcode, const char* op, const Value& a, const Value& b) {
  Rc<ErrorObj> e = make_error(EG_ZERODIV, subcode, op);
  e->args = Value::array(std::vector<Value>{a, b});
  e->canSubstitute = true;
  return raise_substitute(e);
}

// Longest string an operator builds; beyond it the result is refused, not allocated.
constexpr size_t kMaxString = size_t{1} << 26;

Value string_overflow(const char* op, const Value& a, const Value& b) {
  Rc<ErrorObj> e = make_error(EG_STROVERFLOW, 1209, op);
  e->args = Value::array(std::vector<Value>{a, b});
  e->canSubstitute = true;
  return raise_substitute(e);
}

int max_dec(const Value& a, const Value& b) { return a.dec() > b.dec() ? a.dec() : b.dec(); }

// Dates move by whole days; the empty date stays empty, and so does a move past the years
// 1..9999 (DTOS and index keys have room for four year digits only).
Value date_plus(Jdn d, double days) {
  // Day number 0 is the empty date, not a point to count from, so it is caught before any
  // arithmetic.
  if (d == 0) return Value::empty_date();
  static const double lo = static_cast<double>(ymd_to_jdn(1, 1, 1));
  static const double hi = static_cast<double>(ymd_to_jdn(9999, 12, 31));
  // Truncation is toward zero: 1.9 days moves one day forward, -1.9 one day back. The sum stays a
  // double so that a huge count cannot overflow Jdn before the range test.
  double r = static_cast<double>(d) + std::trunc(days);
  // Written as a negated "inside" test so that NaN, which fails every comparison, also gives the
  // empty date instead of reaching the cast.
  if (!(r >= lo && r <= hi)) return Value::empty_date();
  return Value::date(static_cast<Jdn>(r));
}

}  // namespace

// The non-exact rule is not symmetric: the right operand only has to be a prefix of the left.
// "ABC" against "AB" gives 0, while "AB" against "ABC" gives -1, so swapping the arguments changes
// the answer.
int xb_str_compare(std::string_view l, std::string_view r, bool exact) noexcept {
  if (!exact) {
    if (r.empty()) return 0;
    size_t n = l.size() < r.size() ? l.size() : r.size();
    // memcmp is skipped for zero length, since an empty view may hold a null pointer. It compares
    // bytes as unsigned, matching the casts in the exact branch.
    int c = n ? std::memcmp(l.data(), r.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return l.size() >= r.size() ? 0 : -1;
  }
  // Exact: the shorter string is compared as if padded with blanks.
  size_t n = l.size() > r.size() ? l.size() : r.size();
  // "AB" and "AB  " give 0. A byte below the blank sorts before the padding: "A" followed by a tab
  // is less than plain "A", as 9 < 32.
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = i < l.size() ? static_cast<unsigned char>(l[i]) : ' ';
    unsigned char b = i < r.size() ? static_cast<unsigned char>(r[i]) : ' ';
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// Strings are decided by is_char() on both sides before the type tags are compared, so two string
// values need not carry the same tag. A pair of NILs has equal types but is still refused, which
// is why xb_relation handles NIL itself.
bool xb_comparable(const Value& a, const Value& b) noexcept {
  if (a.is_char()) return b.is_char();
  if (a.type() != b.type()) return false;
  return a.is_num() || a.is_date() || a.is_logical();
}

namespace {

// Three-way comparison of comparable values.
int compare_same(const Value& a, const Value& b) {
  // Callers must have passed xb_comparable first: the default branch treats whatever is left as a
  // string.
  switch (a.type()) {
    case Type::Num: return a.num() < b.num() ? -1 : a.num() > b.num() ? 1 : 0;
    case Type::Date: return a.date() < b.date() ? -1 : a.date() > b.date() ? 1 : 0;
    case Type::Logical: return static_cast<int>(a.logical()) - static_cast<int>(b.logical());
    default: return xb_str_compare(a.str(), b.str(), settings().exact);
  }
}

bool identity_type(const Value& v) { return v.is_array() || v.is_block() || v.is_object(); }

const char* rel_text(RelOp op) {
  switch (op) {
    case RelOp::Eq: return "=";
    case RelOp::ExactEq: return "==";
    case RelOp::Ne: return "<>";
    case RelOp::Lt: return "<";
    case RelOp::Le: return "<=";
    case RelOp::Gt: return ">";
    case RelOp::Ge: return ">=";
    case RelOp::Contains: return "$";
  }
  return "?";
}

// find() would report an empty string at position 0, so the empty case is excluded explicitly.
bool contains(std::string_view a, std::string_view b) {
  return !a.empty() && b.find(a) != std::string_view::npos;
}

}  // namespace

Value xb_relation(RelOp op, const Value& a, const Value& b) {
  if (op == RelOp::Contains) {
    if (a.is_char() && b.is_char()) return Value::logical(contains(a.str(), b.str()));
    return op_arg_error(1109, "$", {a, b});
  }
  if (xb_comparable(a, b)) {
    if (op == RelOp::ExactEq) {
      // Bytes are compared directly, bypassing xb_str_compare: "AB" == "AB " is false even though
      // the exact rule, with its blank padding, calls them equal.
      if (a.is_char()) return Value::logical(a.str() == b.str());
      return Value::logical(compare_same(a, b) == 0);
    }
    // All six outcomes derive from this one number, so they agree with each other. With EXACT off,
    // "ABC" against "AB" gives c = 0: =, <= and >= hold, while <, > and <> do not.
    int c = compare_same(a, b);
    switch (op) {
      case RelOp::Eq: return Value::logical(c == 0);
      case RelOp::Ne: return Value::logical(c != 0);
      case RelOp::Lt: return Value::logical(c < 0);
      case RelOp::Le: return Value::logical(c <= 0);
      case RelOp::Gt: return Value::logical(c > 0);
      case RelOp::Ge: return Value::logical(c >= 0);
      default: break;
    }
  }
  bool equality = op == RelOp::Eq || op == RelOp::ExactEq || op == RelOp::Ne;
  // Reached only for pairs that are not comparable. NIL may be tested for equality against any
  // type without an error; an ordering operator with NIL falls through to the argument error.
  if (equality && (a.is_nil() || b.is_nil())) {
    bool same = a.is_nil() && b.is_nil();
    return Value::logical(op == RelOp::Ne ? !same : same);
  }
  // Identity applies to == alone; = and <> on two arrays, blocks or objects go on to the error
  // below.
  if (op == RelOp::ExactEq && a.type() == b.type() && identity_type(a))
    return Value::logical(a.identity() == b.identity());
  const char* text = rel_text(op);
  return op_arg_error(op_subcode(text), text, {a, b});
}

// A handler may substitute a non-logical value, so the type is tested before logical() is read.
bool xb_equal(const Value& a, const Value& b) {
  Value r = xb_relation(RelOp::Eq, a, b);
  return r.is_logical() && r.logical();
}

bool xb_exact_equal(const Value& a, const Value& b) {
  Value r = xb_relation(RelOp::ExactEq, a, b);
  return r.is_logical() && r.logical();
}

int xb_compare(const Value& a, const Value& b, const char* op) {
  if (xb_comparable(a, b)) return compare_same(a, b);
  // The substituted value is dropped because the result is an int; 0 makes the operands count as
  // equal.
  op_arg_error(op_subcode(op), op, {a, b});
  return 0;
}

bool xb_contains(const Value& a, const Value& b) {
  Value r = xb_relation(RelOp::Contains, a, b);
  return r.is_logical() && r.logical();
}

Value xb_add(const Value& a, const Value& b) {
  if (a.is_num() && b.is_num()) return num_result(a.num() + b.num(), max_dec(a, b));
  if (a.is_char() && b.is_char()) {
    // Tested before reserve, so an oversized result never causes an allocation.
    if (a.str().size() + b.str().size() > kMaxString) return string_overflow("+", a, b);
    std::string s;
    s.reserve(a.str().size() + b.str().size());
    s += a.str();
    s += b.str();
    return Value::chars(std::move(s));
  }
  if (a.is_date() && b.is_num()) return date_plus(a.date(), b.num());
  if (a.is_num() && b.is_date()) return date_plus(b.date(), a.num());
  return op_arg_error(1081, "+", {a, b});
}

Value xb_sub(const Value& a, const Value& b) {
  if (a.is_num() && b.is_num()) return num_result(a.num() - b.num(), max_dec(a, b));
  if (a.is_char() && b.is_char()) {
    // The left operand's trailing blanks move to the end of the result.
    const std::string& l = a.str();
    if (l.size() + b.str().size() > kMaxString) return string_overflow("-", a, b);
    // npos means the left string is empty or all blanks; keep becomes 0 and all its blanks go to
    // the end. "AB  " - "CD" has keep = 2 and gives "ABCD  ", so the total length is still the sum
    // of both.
    size_t keep = l.find_last_not_of(' ');
    keep = keep == std::string::npos ? 0 : keep + 1;
    std::string s;
    s.reserve(l.size() + b.str().size());
    s.append(l, 0, keep);
    s += b.str();
    s.append(l.size() - keep, ' ');
    return Value::chars(std::move(s));
  }
  if (a.is_date() && b.is_num()) return date_plus(a.date(), -b.num());
  if (a.is_date() && b.is_date())
    return num_result(static_cast<double>(a.date()) - static_cast<double>(b.date()), 0);
  return op_arg_error(1082, "-", {a, b});
}

Value xb_mul(const Value& a, const Value& b) {
  // Adding the decimals keeps every digit of the product: 1.25 * 0.5 is 0.625, with 2 + 1 = 3
  // decimals.
  if (a.is_num() && b.is_num()) return num_result(a.num() * b.num(), a.dec() + b.dec());
  return op_arg_error(1083, "*", {a, b});
}

Value xb_div(const Value& a, const Value& b) {
  if (a.is_num() && b.is_num()) {
    if (b.num() == 0) return zero_divide(1340, "/", a, b);
    return num_result(a.num() / b.num(), settings().decimals);
  }
  return op_arg_error(1084, "/", {a, b});
}

Value xb_mod(const Value& a, const Value& b) {
  if (a.is_num() && b.is_num()) {
    if (b.num() == 0) return zero_divide(1341, "%", a, b);
    // fmod keeps the dividend's sign: -7 % 3 is -1, and 7 % -3 is 1.
    return num_result(std::fmod(a.num(), b.num()), max_dec(a, b));
  }
  return op_arg_error(1085, "%", {a, b});
}

Value xb_pow(const Value& a, const Value& b) {
  if (a.is_num() && b.is_num())
    return num_result(std::pow(a.num(), b.num()), settings().decimals);
  return op_arg_error(1088, "**", {a, b});
}

Value xb_neg(const Value& a) {
  // The sign needs a position a field's width may not have: the default width.
  if (a.is_num()) return num_result(-a.num(), a.dec());
  return op_arg_error(1080, "-", {a});
}

Value xb_plus(const Value& a) {
  if (a.is_num()) return a;
  return op_arg_error(1081, "+", {a});
}

Value xb_inc(const Value& a) {
  if (a.is_num()) return num_result(a.num() + 1, a.dec());
  if (a.is_date()) return date_plus(a.date(), 1);
  return op_arg_error(1086, "++", {a});
}

Value xb_dec(const Value& a) {
  if (a.is_num()) return num_result(a.num() - 1, a.dec());
  if (a.is_date()) return date_plus(a.date(), -1);
  return op_arg_error(1087, "--", {a});
}

// Control flow needs a real logical, so a substitute of another type is not passed on: the same
// error object is thrown instead.
bool xb_logical_operand(const Value& v, int subcode, const char* op) {
  if (v.is_logical()) return v.logical();
  Rc<ErrorObj> e = make_error(EG_ARG, subcode, op);
  e->args = Value::array(std::vector<Value>{v});
  e->canSubstitute = true;
  Value r = raise_substitute(e);
  if (r.is_logical()) return r.logical();
  throw XbError(e);
}

namespace {

// The 0-based element index of a[i], or -1 when outside the array.
long element_index(const Array& arr, const Value& i) {
  // The fraction goes before the range test: 2.9 selects index 1 (the second element), and 0.9
  // becomes 0 and is refused. The negated test also turns NaN into -1 before the cast.
  double d = std::trunc(i.num());
  if (!(d >= 1 && d <= static_cast<double>(arr.size()))) return -1;
  return static_cast<long>(d) - 1;
}

// Uses fail rather than raise_substitute, so no replacement value comes back. fail must not
// return, as nothing follows it; the Value return type lets xb_subscript return the call directly.
Value bound_error(int subcode, const Value& a, const Value& i) {
  Rc<ErrorObj> e = make_error(EG_BOUND, subcode, "array access");
  e->args = Value::array(std::vector<Value>{a, i});
  fail(e);
}

}  // namespace

Value xb_subscript(const Value& a, const Value& i) {
  if (!a.is_array() || !i.is_num()) return op_arg_error(1068, "array access", {a, i});
  long k = element_index(a.arr(), i);
  if (k < 0) return bound_error(1132, a, i);
  return a.arr().items[static_cast<size_t>(k)];
}

void xb_subscript_assign(const Value& a, const Value& i, const Value& v) {
  if (!a.is_array() || !i.is_num()) {
    // The handler's substitute is ignored, and the assignment is abandoned with nothing stored.
    op_arg_error(1069, "array assign", {a, i, v});
    return;
  }
  long k = element_index(a.arr(), i);
  if (k < 0) {
    bound_error(1133, a, i);
    return;
  }
  // The const on `a` covers the Value, not the elements, so this writes into the array that `a`
  // holds.
  a.arr().items[static_cast<size_t>(k)] = v;
}

bool xb_empty(const Value& v) noexcept {
  switch (v.type()) {
    case Type::Nil: return true;
    case Type::Char:
    case Type::Memo:
      // An empty string skips the loop and counts as empty; one other character, even a NUL byte,
      // makes it non-empty.
      for (char c : v.str())
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
      return true;
    case Type::Num: return v.num() == 0;
    case Type::Date: return v.date() == 0;
    case Type::Logical: return !v.logical();
    // Only the length counts: an array holding a single NIL is not empty.
    case Type::Array: return v.arr().size() == 0;
    case Type::Block:
    case Type::Object: return false;
  }
  return false;
}

}  // namespace kwz::xb
