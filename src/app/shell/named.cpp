/*
 * Looks runtime functions up by name and calls them with packed arguments, and gives the shell
 * forgiving reads of Values plus trimming and padding of text. A Value of the wrong type yields
 * the caller's default instead of an error, and the text helpers return new strings.
 */
#include "app/shell/named.h"

#include <cctype>

#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/symbol.h"

namespace kwz {

bool has_function(std::string_view name) { return xb::find_function(name) != nullptr; }

Value call(std::string_view name, std::initializer_list<Value> args) {
  return xb::call_function(name, std::span<const Value>(args.begin(), args.size()));
}

Value call_refs(std::string_view name, std::vector<Value*> refs) {
  const xb::FuncEntry* e = xb::find_function(name);
  if (!e) xb::fail(xb::EG_NOFUNC, 1001, xb::upper_name(name));
  std::vector<Value> vals;
  vals.reserve(refs.size());
  // A null entry travels as NIL, and vals keeps the same index order as refs so that the two
  // describe the same arguments.
  for (Value* r : refs) vals.push_back(r ? *r : Value());
  xb::Args a(vals, refs);
  return e->fn(a);
}

int as_int(const Value& v, int dflt) { return v.is_num() ? static_cast<int>(v.num()) : dflt; }
bool as_bool(const Value& v, bool dflt) { return v.is_logical() ? v.logical() : dflt; }
std::string as_str(const Value& v, std::string_view dflt) {
  return v.is_char() ? v.str() : std::string(dflt);
}

std::string upper(std::string_view s) {
  std::string r(s);
  // Bytes above 127 pass through unchanged, whatever the locale.
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}
std::string rtrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}
std::string ltrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}
std::string trim(std::string_view s) { return ltrim(rtrim(s)); }
std::string padr(std::string_view s, size_t n) {
  std::string r(s.substr(0, std::min(n, s.size())));
  r.resize(n, ' ');
  return r;
}

std::string padc(std::string_view s, size_t n) {
  if (s.size() >= n) return std::string(s.substr(0, n));
  // An odd space goes to the right: "abc" in 6 gets one before and two after.
  std::string r((n - s.size()) / 2, ' ');
  r += s;
  r.resize(n, ' ');
  return r;
}

}  // namespace kwz
