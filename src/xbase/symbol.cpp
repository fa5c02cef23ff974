#include "xbase/symbol.h"

#include <deque>
#include <unordered_map>

namespace kwz::xb {

std::string upper_name(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

const Symbol* intern(std::string_view name) {
  // Function-local statics: symbols are interned from static registrars of other files too.
  // Never destroyed: memvars and compiled code refer to symbols until the process ends.
  static std::deque<Symbol>& store = *new std::deque<Symbol>;
  static std::unordered_map<std::string, Symbol*>& index =
      *new std::unordered_map<std::string, Symbol*>;
  std::string key = upper_name(name);
  auto it = index.find(key);
  if (it != index.end()) return it->second;
  Symbol& s = store.emplace_back();
  s.name = key;
  s.id = static_cast<uint32_t>(store.size());
  index.emplace(std::move(key), &s);
  return &s;
}

}  // namespace kwz::xb
