/*
 * Evaluates expression text against the records of one table. An expression is compiled once into
 * a block; each evaluation binds a record, puts the resolver in scope and calls the block, whose
 * field names come back to the resolver and are turned from stored bytes into values by field
 * type. Resolver and expression share the bound record pointer and the memo error code, both reset
 * at the start of an evaluation. Fields can be read here but not written.
 */
#include "engine/record_resolver.h"

#include <cstring>

#include "engine/field_codec.h"
#include "engine/table.h"
#include "xbase/compile.h"
#include "xbase/error.h"

namespace kwz::engine {

namespace {
// Tags for the symbols' field cache: unique per resolver, so a symbol's cached index is only
// believed for the resolver (and so the table layout) that stored it.
uint64_t next_tag() {
  static uint64_t n = 0x454E4700000000ull;  // apart from other resolvers' numbering
  return ++n;
}

// Folds the bytes in from the last to the first, so the result does not depend on the host's byte
// order: 10 27 followed by six zero bytes gives 0x2710, 10000.
int64_t get_i64le(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<int64_t>(v);
}
}  // namespace

RecordResolver::RecordResolver(Table& t) : table_(t), tag_(next_tag()) {}

int RecordResolver::lookup(const xb::Symbol& name) {
  // A negative index is cached too, so a name the table lacks is searched for once, until another
  // resolver overwrites the symbol's tag.
  if (name.field_tag == tag_) return name.field_index;
  int i = table_.field_index(name.name);
  name.field_tag = tag_;
  name.field_index = i;
  return i;
}

xb::Value RecordResolver::field_value(const char* rec, int i) {
  const Field& f = table_.fields()[static_cast<size_t>(i)];
  const char* p = rec + f.offset;
  // Tested before the type letter, so a field of unknown type yields its bytes whatever its letter
  // is.
  if (f.type_code == kFieldUnknown) return xb::Value::chars(table_.value_bytes(rec, i));
  switch (f.type) {
    case 'N': case 'F':
      return xb::Value::number(parse_numeric(p, f.length), f.decimals, static_cast<int>(f.length));
    case 'D':
      return xb::Value::date(parse_dbf_date(p));
    case 'L':
      return xb::Value::logical(*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y');
    case 'M': case 'G': case 'P': case 'W': {
      std::string text;
      // A failed memo read does not stop the evaluation: eval still returns kOk, so its caller has
      // to look at memo_error as well.
      if (int32_t rc = table_.memo_read_from(rec, i, &text)) memo_error = rc;
      return xb::Value::memo(std::move(text));
    }
    case 'I': case '+':
      // Any other length leaves the switch and gives the field's bytes as characters, as the
      // length checks below do.
      if (f.length == 4) return xb::Value::integer(static_cast<int32_t>(get_u32le(p)), 11);
      break;
    case 'Y':
      // The stored integer counts ten-thousandths: 123400 becomes 12.34.
      if (f.length == 8) return xb::Value::number(static_cast<double>(get_i64le(p)) / 10000.0, 4, 20);
      break;
    case 'B': case 'O':
      if (f.length == 8 && table_.header().extended) {
        double d;
        std::memcpy(&d, p, 8);
        return xb::Value::number(d, f.decimals, 20);
      }
      break;
    case 'T': case '@':
      if (f.length == 8) return xb::Value::date(stored_day(p));
      break;
    default:
      break;
  }
  return xb::Value::chars(table_.value_bytes(rec, i));
}

bool RecordResolver::read_field(const xb::Symbol& name, xb::Value& out) {
  int i = lookup(name);
  if (i < 0) return false;
  // With no record bound, the table's current record is read.
  out = field_value(rec_ ? rec_ : table_.record(), i);
  return true;
}

bool RecordResolver::write_field(const xb::Symbol&, const xb::Value&) { return false; }

xb::Value RecordResolver::read_alias_field(const xb::Value& alias, const xb::Symbol& name) {
  // Only this table's own fields are known here; FIELD->NAME is the common spelling.
  if (alias.is_char()) {
    std::string a = xb::upper_name(alias.str());
    while (!a.empty() && a.back() == ' ') a.pop_back();
    if (a == "FIELD" || a == "_FIELD") {
      int i = lookup(name);
      if (i >= 0) return field_value(rec_ ? rec_ : table_.record(), i);
      xb::fail(xb::EG_NOVAR, 1003, name.name);
    }
  }
  xb::fail(xb::EG_NOALIAS, 1002, alias.is_char() ? alias.str() : std::string());
}

void RecordResolver::write_alias_field(const xb::Value& alias, const xb::Symbol& name,
                                       const xb::Value&) {
  xb::fail(xb::EG_UNSUPPORTED, 0, name.name);
}

// The area is ignored: fn runs at once, against the record already bound.
xb::Value RecordResolver::in_area(const xb::Value&, const std::function<xb::Value()>& fn) {
  return fn();
}

// ---------------------------------------------------------------- compiled expressions

RecordExpression::RecordExpression(Table& t, std::string text, xb::Rc<xb::Block> block)
    : resolver_(t), text_(std::move(text)), block_(std::move(block)) {}

RecordExpression::~RecordExpression() = default;

int32_t RecordExpression::compile(Table& t, std::string_view text,
                                  std::unique_ptr<RecordExpression>* out) {
  std::string s(text);
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos)
    return set_error(kBadExpression, "table " + t.path() + ": the expression is empty");
  xb::Rc<xb::Block> block;
  try {
    // Throwing from the handler turns a compile error into the catch below; *out is then left
    // untouched.
    xb::ErrorHandlerScope quiet([](const xb::Rc<xb::ErrorObj>& e) -> xb::Value { throw xb::XbError(e); });
    block = xb::compile_expr(s);
  } catch (const std::exception& e) {
    return set_error(kBadExpression, "table " + t.path() + ": \"" + s + "\": " + e.what());
  }
  if (!block) return set_error(kBadExpression, "table " + t.path() + ": \"" + s + "\" does not compile");
  out->reset(new RecordExpression(t, std::move(s), std::move(block)));
  return kOk;
}

int32_t RecordExpression::eval(xb::Value* out, const char* rec) {
  // A null rec means the table's current record; otherwise the bytes must stay valid until the
  // call returns.
  resolver_.bind(rec);
  resolver_.memo_error = 0;
  try {
    // Errors must come back to us as codes, not reach the user's error block.
    xb::ErrorHandlerScope quiet([](const xb::Rc<xb::ErrorObj>& e) -> xb::Value { throw xb::XbError(e); });
    xb::ResolverScope scope(&resolver_);
    *out = block_->call({});
  } catch (const std::exception& e) {
    // Unbound on failure as on success, so the resolver never keeps a pointer into the caller's
    // buffer.
    resolver_.bind(nullptr);
    return set_error(kEvalError, "table " + resolver_.table().path() + ": \"" + text_ + "\": " + e.what());
  }
  resolver_.bind(nullptr);
  return kOk;
}

}  // namespace kwz::engine
