/*
 * Creates the list record and gives tolerant access to its slots. The Ref constructor settles the
 * array's type and length once, which the accessors then rely on.
 */
#include "app/browse/list_record.h"

#include <cmath>
#include <vector>

#include "xbase/compile.h"

namespace kwz::list {

using xb::Value;

Value make_empty() { return Value::array(std::vector<Value>(kSlots)); }

Ref::Ref(Value list) : list_(std::move(list)) {
  if (!list_.is_array()) list_ = make_empty();
  auto& items = list_.arr().items;
  // Short arrays grow in place with NIL slots; longer ones keep their extra entries.
  if (items.size() < static_cast<size_t>(kSlots)) items.resize(kSlots);
}

// Rounds to the nearest whole number, so 2.6 reads as 3.
int Ref::num(Slot s) const {
  const Value& v = (*this)[s];
  return v.is_num() ? static_cast<int>(std::lround(v.num())) : 0;
}

bool Ref::flag(Slot s) const {
  const Value& v = (*this)[s];
  return v.is_logical() && v.logical();
}

std::string Ref::text(Slot s) const {
  const Value& v = (*this)[s];
  return v.is_char() ? v.str() : std::string();
}

// Extra arguments follow the record, so a block sees them from parameter 1 on.
Value Ref::call(Slot s, std::initializer_list<Value> more) const {
  Value b = (*this)[s];  // the block may replace itself in the record while it runs
  if (!b.is_block()) return Value();
  std::vector<Value> params;
  params.reserve(1 + more.size());
  params.push_back(list_);
  params.insert(params.end(), more.begin(), more.end());
  return xb::eval(b, params);
}

}  // namespace kwz::list
