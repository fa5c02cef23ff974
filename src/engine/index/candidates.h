// Conditions answered through the open orders: a term of a condition that compares an order's
// key expression with a constant (key_terms.h) becomes a key range of that order, and the
// records the ranges hold together are the candidates a walk visits (table.h, Candidates).
//
// The ranges are wide enough never to leave out a record the term can pass, whatever SET EXACT
// says, so the candidates are a superset and the caller's test of the whole condition on each
// one decides, as it would on every record without them.  An order qualifies when it holds
// every record: no FOR condition, not unique, not custom, not built over a scope.
#pragma once

#include <memory>
#include <string_view>

#include "engine/table.h"

namespace kwz::engine {

// The candidates of a condition; null when no open order answers a term of it, or every range
// it gives holds too many records to be worth keeping (then the walk tests every record).
std::unique_ptr<Candidates> key_range_candidates(Table& t, std::string_view condition);

}  // namespace kwz::engine
