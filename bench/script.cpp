// A DO SCRIPT-style run: one compiled script of five statements (an IF and, in the last run, a
// field assignment) run once per record over 1 000 000 records, against Lua 5.4 doing the same
// per-row work on the same values in the same process (the host hands each row's amount to
// a Lua function, as the script runner hands each row to the program).
//
//   X := AMOUNT * 2 / TOTAL := TOTAL + AMOUNT / IF X > 1000 / BIG := BIG + 1 / ENDIF /
//   FLAG := X > 1000          (or FIELD->ACTIVE := X > 1000, writing the table)
//
// Runs: the program alone with AMOUNT set per row (no table); over the table with a skip per
// row, without writes; and with the field written on every row (kwz only: Lua has no table).
//
//   bench_script [data dir] [records] [rounds] [run]
//   (default: a scratch dir under /tmp, 1000000, 3; run "alone", "table" or "write" repeats
//   that run alone, for a profiler)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/scripts/script.h"
#include "common/scan_data.h"
#include "rdd/workareas.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

#ifdef KWZ_HAVE_LUA
#include <lua.hpp>
#endif

using namespace kwz;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kScript =
    "X := AMOUNT * 2\n"
    "TOTAL := TOTAL + AMOUNT\n"
    "IF X > 1000\n"
    "   BIG := BIG + 1\n"
    "ENDIF\n";

double ns_per_row(Clock::time_point t0, long rows) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(rows);
}

Value fn(const char* name, std::initializer_list<Value> args = {}) {
  std::vector<Value> a(args);
  return xb::call_function(name, a);
}

Value compile(const std::string& dir, const std::string& last_line) {
  std::string f = dir + "/bench.scr";
  FILE* out = std::fopen(f.c_str(), "w");
  if (!out) return Value();
  std::fprintf(out, "%s%s\n", kScript, last_line.c_str());
  std::fclose(out);
  Value p = RDSCRIPT(f);
  if (p.is_nil()) std::fprintf(stderr, "bench_script: the script does not compile: %s\n", script_compile_fault().what.c_str());
  return p;
}

struct Sums {
  double total = 0, big = 0;
};

Sums sums() { return {xb::memvar_num("TOTAL"), xb::memvar_num("BIG")}; }

void reset(xb::PrivateFrame& f) {
  f.declare("TOTAL", Value::number(0));
  f.declare("BIG", Value::number(0));
  f.declare("X", Value::number(0));
  f.declare("FLAG", Value::logical(false));
}

// The program alone, AMOUNT a variable set per row from the values read off the table.
double kwz_alone(const Value& program, const std::vector<double>& amounts, Sums* s) {
  xb::PrivateFrame f;
  reset(f);
  Value& amount = f.declare("AMOUNT");
  auto t0 = Clock::now();
  for (double a : amounts) {
    amount = Value::number(a, 2);
    DOSCRIPT(program);
  }
  double ns = ns_per_row(t0, static_cast<long>(amounts.size()));
  *s = sums();
  return ns;
}

// Over the open table: the program on each record, then a skip (the DO SCRIPT loop without
// its screen).
double kwz_table(const Value& program, long rows, Sums* s) {
  xb::PrivateFrame f;
  reset(f);
  fn("DBGOTOP");
  // Bound once, as compiled code binds its calls.
  xb::NativeFn eof = xb::find_function("EOF")->fn, skip = xb::find_function("DBSKIP")->fn;
  xb::Args none({});
  auto t0 = Clock::now();
  long n = 0;
  while (!eof(none).logical()) {
    DOSCRIPT(program);
    skip(none);
    ++n;
  }
  double ns = ns_per_row(t0, n);
  if (n != rows) std::fprintf(stderr, "bench_script: %ld rows run, %ld expected\n", n, rows);
  *s = sums();
  return ns;
}

#ifdef KWZ_HAVE_LUA
double lua_rows(const std::vector<double>& amounts, Sums* s) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const char* chunk =
      "TOTAL, BIG, X, FLAG = 0, 0, 0, false\n"
      "return function()\n"
      "  X = AMOUNT * 2\n"
      "  TOTAL = TOTAL + AMOUNT\n"
      "  if X > 1000 then\n"
      "    BIG = BIG + 1\n"
      "  end\n"
      "  FLAG = X > 1000\n"
      "end";
  if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
    std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
    std::exit(1);
  }
  int f = luaL_ref(L, LUA_REGISTRYINDEX);
  auto t0 = Clock::now();
  for (double a : amounts) {
    lua_pushnumber(L, a);
    lua_setglobal(L, "AMOUNT");
    lua_rawgeti(L, LUA_REGISTRYINDEX, f);
    lua_call(L, 0, 0);
  }
  double ns = ns_per_row(t0, static_cast<long>(amounts.size()));
  lua_getglobal(L, "TOTAL");
  s->total = lua_tonumber(L, -1);
  lua_getglobal(L, "BIG");
  s->big = lua_tonumber(L, -1);
  lua_close(L);
  return ns;
}
#endif

// round_ratio: the median of the rounds' own kwz/lua (each round's two figures were measured
// under the same load, which a loaded machine changes from round to round).
void report(const char* what, double kwz_ns, double lua_ns, double round_ratio, const Sums& s) {
  std::printf("%-40s kwz %8.1f ns/row", what, kwz_ns);
  if (lua_ns > 0)
    std::printf("   lua %6.1f ns/row   kwz/lua %6.2f (rounds' own %4.2f)", lua_ns, kwz_ns / lua_ns, round_ratio);
  std::printf("   (total %.2f, big %.0f)\n", s.total, s.big);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "kwz-bench-script").string();
  uint32_t n = argc > 2 ? static_cast<uint32_t>(std::atol(argv[2])) : 1000000;
  int round_count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string only = argc > 4 ? argv[4] : "";
  std::filesystem::create_directories(dir);
  std::string dbf, sqlite;
  if (!bench::ensure_scan_files(dir, n, &dbf, &sqlite)) return 1;
  // The write run changes its table: it gets a copy.
  std::string copy = dir + "/script_copy.dbf";
  std::filesystem::copy_file(dbf, copy, std::filesystem::copy_options::overwrite_existing);
  std::string fpt = dbf.substr(0, dbf.size() - 3) + "fpt";
  if (std::filesystem::exists(fpt))
    std::filesystem::copy_file(fpt, dir + "/script_copy.fpt", std::filesystem::copy_options::overwrite_existing);

  std::printf("script per row over %u records:\n%s  then FLAG := X > 1000 or FIELD->ACTIVE := X > 1000\n", n,
              kScript);
  Value reading = compile(dir, "FLAG := X > 1000");
  Value writing = compile(dir, "FIELD->ACTIVE := X > 1000");
  if (reading.is_nil() || writing.is_nil()) return 1;

  if (!rdd::use_area(true, "", copy, "P", false, false)) {
    std::fprintf(stderr, "bench_script: cannot open %s\n", copy.c_str());
    return 1;
  }
  std::vector<double> amounts;
  amounts.reserve(n);
  Value pos = fn("FIELDPOS", {Value::chars("AMOUNT")});
  for (fn("DBGOTOP"); !fn("EOF").logical(); fn("DBSKIP")) amounts.push_back(fn("FIELDGET", {pos}).num());
  rdd::close_all();  // no field AMOUNT hides the variable while the program runs alone

  if (!only.empty()) {
    Sums s{};
    for (int r = 0; r < round_count; ++r) {
      double ns = 0;
      if (only == "alone") {
        ns = kwz_alone(reading, amounts, &s);
      } else {
        if (!rdd::use_area(true, "", copy, "P", false, false)) return 1;
        ns = kwz_table(only == "write" ? writing : reading, n, &s);
        rdd::close_all();
      }
      std::printf("%s, round %d: %.1f ns/row\n", only.c_str(), r + 1, ns);
    }
    return 0;
  }

  // Rounds alternate the runs, so that a load from elsewhere on the machine shows as a spread
  // instead of moving one run against another; the summary takes each run's best round.
  struct Round {
    double lua = 0, alone = 0, table = 0, write = 0, with_commit = 0;
  };
  std::vector<Round> rounds;
  Sums la{}, ka{}, kt{}, kw{};
  for (int r = 0; r < round_count; ++r) {
    Round x;
#ifdef KWZ_HAVE_LUA
    x.lua = lua_rows(amounts, &la);
#endif
    x.alone = kwz_alone(reading, amounts, &ka);
    if (!rdd::use_area(true, "", copy, "P", false, false)) return 1;
    x.table = kwz_table(reading, n, &kt);
    auto t0 = Clock::now();
    x.write = kwz_table(writing, n, &kw);
    fn("DBCOMMIT");
    x.with_commit = ns_per_row(t0, n);
    rdd::close_all();
    rounds.push_back(x);
    std::printf("round %d: lua %.1f, alone %.1f, table %.1f, written %.1f ns/row", r + 1, x.lua, x.alone, x.table,
                x.write);
    if (x.lua > 0) std::printf("   (kwz/lua %.2f, %.2f, %.2f)", x.alone / x.lua, x.table / x.lua, x.write / x.lua);
    std::printf("\n");
  }
  auto best = [&](double Round::*m) {
    double b = rounds[0].*m;
    for (const Round& x : rounds) b = std::min(b, x.*m);
    return b;
  };
  auto round_ratio = [&](double Round::*m) {
    std::vector<double> r;
    for (const Round& x : rounds)
      if (x.lua > 0) r.push_back(x.*m / x.lua);
    std::sort(r.begin(), r.end());
    return r.empty() ? 0.0 : r[r.size() / 2];
  };
  double lua = best(&Round::lua);
  std::printf("best of %d rounds:\n", round_count);
  if (lua > 0) std::printf("%-40s lua %8.1f ns/row   (total %.2f, big %.0f)\n", "Lua 5.4, the same work per row", lua, la.total, la.big);
  report("kwz, the program alone", best(&Round::alone), lua, round_ratio(&Round::alone), ka);
  report("kwz, over the table, no writes", best(&Round::table), lua, round_ratio(&Round::table), kt);
  report("kwz, over the table, field written", best(&Round::write), lua, round_ratio(&Round::write), kw);
  std::printf("%-40s kwz %8.1f ns/row\n", "  the same with its last commit", best(&Round::with_commit));
  return 0;
}
