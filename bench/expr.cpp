// Compiles a filter-like expression over named variables once and evaluates it millions of
// times; the same expression runs in Lua 5.4 in the same process for comparison.
//
//   AMOUNT > 500 .AND. "SMITH" $ UPPER(NAME)
//
// Three runs: the variables fixed (every evaluation goes through both sides of .AND.), and the
// variables changed before each evaluation from a small pool of rows, as a filter over records;
// a third run reads the names as fields through a resolver (compared with the second Lua run).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/resolver.h"

#ifdef KWZ_HAVE_LUA
#include <lua.hpp>
#endif

using namespace kwz::xb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kEvals = 5'000'000;
constexpr int kRounds = 3;
constexpr const char* kExpr = "AMOUNT > 500 .AND. \"SMITH\" $ UPPER(NAME)";

struct Row {
  double amount;
  const char* name;
};
const Row kRows[] = {{750, "John Smith & Co"}, {120, "Smithers"},       {900, "Anna Berg"},
                     {501, "smith brothers"},  {499, "SMITH LTD"},      {1500, "Goldsmith Ltd"},
                     {20, "x"},                {640, "Blacksmithing"}};
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// Best time of a few rounds, in nanoseconds per evaluation.
template <class F>
double best_ns(F&& f) {
  double best = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    long hits = f();
    auto t1 = Clock::now();
    double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / kEvals;
    if (ns < best) best = ns;
    if (hits < 0) std::puts("");  // keep the result alive
  }
  return best;
}

Value upper_fallback(Args& a) {
  std::string s = a[0].is_char() ? a[0].str() : std::string();
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Value::chars(std::move(s));
}

struct KwzRun {
  PrivateFrame frame;
  Value* amount;
  Value* name;
  Rc<Block> block;
  std::vector<Value> amounts, names;

  KwzRun() {
    if (!find_function("UPPER")) register_function("UPPER", upper_fallback);
    amount = &frame.declare("AMOUNT", Value::integer(750));
    name = &frame.declare("NAME", Value::chars("John Smith & Co"));
    block = compile_expr(kExpr);
    for (const Row& r : kRows) {
      amounts.push_back(Value::integer(static_cast<long>(r.amount)));
      names.push_back(Value::chars(r.name));
    }
  }
  long fixed() {
    long hits = 0;
    for (long i = 0; i < kEvals; ++i) hits += block->call({}).logical();
    return hits;
  }
  long rows() {
    long hits = 0;
    for (long i = 0; i < kEvals; ++i) {
      size_t k = static_cast<size_t>(i) % kRowCount;
      *amount = amounts[k];
      *name = names[k];
      hits += block->call({}).logical();
    }
    return hits;
  }
};

// The same names as fields of a record, found through the symbols' cache slots the way a
// table layer's resolver does: the slot holds (generation, field index) of the last lookup.
class RecordResolver final : public FieldResolver {
 public:
  const Symbol* names[2] = {intern("AMOUNT"), intern("NAME")};
  Value fields[2];
  uint64_t generation = 1;  // bumped when the structure (the open table) changes

  int index_of(const Symbol& s) {
    if (s.field_tag == generation) return s.field_index;
    int i = -1;
    for (int k = 0; k < 2; ++k)
      if (names[k] == &s) i = k;
    s.field_tag = generation;
    s.field_index = i;
    return i;
  }
  bool read_field(const Symbol& s, Value& out) override {
    int i = index_of(s);
    if (i < 0) return false;
    out = fields[i];
    return true;
  }
  bool write_field(const Symbol& s, const Value& v) override {
    int i = index_of(s);
    if (i < 0) return false;
    fields[i] = v;
    return true;
  }
  Value read_alias_field(const Value&, const Symbol&) override { return Value(); }
  void write_alias_field(const Value&, const Symbol&, const Value&) override {}
  Value in_area(const Value&, const std::function<Value()>& fn) override { return fn(); }
};

long fields_run(KwzRun& k) {
  RecordResolver r;
  ResolverScope scope(&r);
  long hits = 0;
  for (long i = 0; i < kEvals; ++i) {
    size_t row = static_cast<size_t>(i) % kRowCount;
    r.fields[0] = k.amounts[row];
    r.fields[1] = k.names[row];
    hits += k.block->call({}).logical();
  }
  return hits;
}

#ifdef KWZ_HAVE_LUA
struct LuaRun {
  lua_State* L = luaL_newstate();
  int fn = 0;
  int pool = 0;

  LuaRun() {
    luaL_openlibs(L);
    const char* chunk =
        "local find, upper = string.find, string.upper\n"
        "return function() return AMOUNT > 500 and find(upper(NAME), 'SMITH', 1, true) ~= nil "
        "end";
    if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
      std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
      std::exit(1);
    }
    fn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);  // rows: {amount, name} pairs at 2k+1, 2k+2
    for (size_t k = 0; k < kRowCount; ++k) {
      lua_pushinteger(L, static_cast<lua_Integer>(kRows[k].amount));
      lua_rawseti(L, -2, static_cast<lua_Integer>(2 * k + 1));
      lua_pushstring(L, kRows[k].name);
      lua_rawseti(L, -2, static_cast<lua_Integer>(2 * k + 2));
    }
    pool = luaL_ref(L, LUA_REGISTRYINDEX);
    set_row(0);
  }
  ~LuaRun() { lua_close(L); }
  void set_row(size_t k) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, pool);
    lua_rawgeti(L, -1, static_cast<lua_Integer>(2 * k + 1));
    lua_setglobal(L, "AMOUNT");
    lua_rawgeti(L, -1, static_cast<lua_Integer>(2 * k + 2));
    lua_setglobal(L, "NAME");
    lua_pop(L, 1);
  }
  bool call() {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_call(L, 0, 1);
    bool r = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return r;
  }
  long fixed() {
    set_row(0);
    long hits = 0;
    for (long i = 0; i < kEvals; ++i) hits += call();
    return hits;
  }
  long rows() {
    long hits = 0;
    for (long i = 0; i < kEvals; ++i) {
      set_row(static_cast<size_t>(i) % kRowCount);
      hits += call();
    }
    return hits;
  }
  // The loop itself in Lua: no host call per evaluation (for reference only).
  long inner_loop() {
    set_row(0);
    const char* chunk =
        "local f, n = ...\n"
        "local hits = 0\n"
        "for i = 1, n do if f() then hits = hits + 1 end end\n"
        "return hits";
    if (luaL_loadstring(L, chunk) != LUA_OK) return -1;
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(L, kEvals);
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) return -1;
    long hits = static_cast<long>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return hits;
  }
};
#endif

void report(const char* what, double kwz_ns, double lua_ns) {
  if (lua_ns > 0)
    std::printf("%-26s kwz %7.1f ns/eval   lua %7.1f ns/eval   kwz/lua %.2f\n", what, kwz_ns,
                lua_ns, kwz_ns / lua_ns);
  else
    std::printf("%-26s kwz %7.1f ns/eval   (Lua not built in)\n", what, kwz_ns);
}

}  // namespace

int main() {
  std::printf("expression: %s\n%ld evaluations, best of %d rounds\n", kExpr, kEvals, kRounds);
  KwzRun k;
  double kf = best_ns([&] { return k.fixed(); });
  double kr = best_ns([&] { return k.rows(); });
  double kfl = best_ns([&] { return fields_run(k); });
  double lf = 0, lr = 0;
#ifdef KWZ_HAVE_LUA
  LuaRun l;
  lf = best_ns([&] { return l.fixed(); });
  lr = best_ns([&] { return l.rows(); });
  double li = best_ns([&] { return l.inner_loop(); });
#endif
  report("fixed variables", kf, lf);
  report("variables set per row", kr, lr);
  report("fields set per row", kfl, lr);
#ifdef KWZ_HAVE_LUA
  report("fixed, Lua looping itself", kf, li);
#endif
  return 0;
}
