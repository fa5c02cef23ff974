// Interned names. Identifiers are case-insensitive: a Symbol holds the upper-cased name and is
// unique for it, so names compare by pointer and carry cache slots for the resolvers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kwz::xb {

struct Symbol {
  std::string name;  // upper case
  uint32_t id = 0;
  // Owned by the memvar table: the visible binding of this name, or null.
  mutable void* memvar_top = nullptr;
  // Free for the field resolver: a (resolver generation, field index) cache.
  mutable uint64_t field_tag = 0;
  mutable int field_index = -1;
};

// The one Symbol of a name (any case). Symbols live until the program ends.
const Symbol* intern(std::string_view name);

// ASCII upper case of a name.
std::string upper_name(std::string_view name);

}  // namespace kwz::xb
