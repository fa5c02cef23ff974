/*
 * Keeps the table of native functions that expressions call by name, and wraps C++ callables as
 * blocks. Registration and early binding both go through function_slot(), which creates an entry
 * on first use, while find_function() and call_function() only look entries up. The table and its
 * index are one shared static.
 */
#include "xbase/func.h"

#include <deque>
#include <unordered_map>

#include "xbase/error.h"
#include "xbase/symbol.h"

namespace kwz::xb {
namespace {

struct Table {
  std::deque<FuncEntry> entries;
  std::unordered_map<std::string, FuncEntry*> index;
};

Table& table() {
  static Table t;  // registrars in other files run before main
  return t;
}

class NativeBlock final : public Block {
 public:
  explicit NativeBlock(std::function<Value(std::span<const Value>)> fn) : fn_(std::move(fn)) {}
  Value call(std::span<const Value> params) override { return fn_(params); }

 private:
  std::function<Value(std::span<const Value>)> fn_;
};

}  // namespace

FuncEntry* function_slot(std::string_view name) {
  Table& t = table();
  std::string key = upper_name(name);
  auto it = t.index.find(key);
  if (it != t.index.end()) return it->second;
  // A deque does not move its elements when it grows at the end, so the pointers in the index and
  // those handed out stay valid.
  FuncEntry& e = t.entries.emplace_back();
  e.name = key;
  t.index.emplace(std::move(key), &e);
  return &e;
}

void register_function(std::string_view name, NativeFn fn) { function_slot(name)->fn = fn; }

const FuncEntry* find_function(std::string_view name) {
  Table& t = table();
  auto it = t.index.find(upper_name(name));
  // A slot that was bound but not yet registered counts as unknown.
  if (it == t.index.end() || it->second->fn == nullptr) return nullptr;
  return it->second;
}

Value call_function(std::string_view name, std::span<const Value> args) {
  const FuncEntry* e = find_function(name);
  if (!e) fail(EG_NOFUNC, 1001, upper_name(name));
  Args a(args);
  return e->fn(a);
}

Value make_block(std::function<Value(std::span<const Value>)> fn) {
  return Value::block(Rc<Block>(new NativeBlock(std::move(fn))));
}

}  // namespace kwz::xb
