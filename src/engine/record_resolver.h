// Expressions over the engine's own record: a FieldResolver that answers field names from a
// table's current record (or from any record image of that table, for index builds).
//
// Values: C as stored with its full width, N/F as a number with the field's width and
// decimals, D as a date, L as a logical, M as its memo text, I/Y/B as numbers, T as a date.
// Assignments to fields are refused (expressions in filters and keys only read).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xbase/resolver.h"
#include "xbase/value.h"

namespace kwz::engine {

class Table;

class RecordResolver final : public xb::FieldResolver {
 public:
  explicit RecordResolver(Table& t);
  // Reads fields from rec (record_length() bytes of this table) instead of the current record;
  // null goes back to the current record.
  void bind(const char* rec) { rec_ = rec; }
  Table& table() { return table_; }
  // Set after an evaluation when a memo could not be read (the value was "").
  int32_t memo_error = 0;

  bool read_field(const xb::Symbol& name, xb::Value& out) override;
  bool write_field(const xb::Symbol& name, const xb::Value& v) override;
  xb::Value read_alias_field(const xb::Value& alias, const xb::Symbol& name) override;
  void write_alias_field(const xb::Value& alias, const xb::Symbol& name,
                         const xb::Value& v) override;
  xb::Value in_area(const xb::Value& alias, const std::function<xb::Value()>& fn) override;

  // The value of field i from a record image.
  xb::Value field_value(const char* rec, int i);

 private:
  int lookup(const xb::Symbol& name);
  Table& table_;
  const char* rec_ = nullptr;
  uint64_t tag_;
};

// Evaluates an expression text over a table; compiled once, evaluated per record with the
// record resolver installed and errors turned into codes (never into the user's error block).
class RecordExpression {
 public:
  // kBadExpression (and the engine's last error) when text does not compile.
  static int32_t compile(Table& t, std::string_view text, std::unique_ptr<RecordExpression>* out);
  ~RecordExpression();
  // On the current record, or on rec when given.
  int32_t eval(xb::Value* out, const char* rec = nullptr);
  const std::string& text() const { return text_; }
  RecordResolver& resolver() { return resolver_; }

 private:
  RecordExpression(Table& t, std::string text, xb::Rc<xb::Block> block);
  RecordResolver resolver_;
  std::string text_;
  xb::Rc<xb::Block> block_;
};

}  // namespace kwz::engine
