// How long the browse takes to redraw its window after Home, End, PgDn and PgUp, on the
// generated people table of 10,000 and of 1,000,000 records: in the table's own order, in an
// index order and over a filtered list. Each key is timed from the moment the list reads it to
// the moment it waits for the next one (redraw and status line included); the median of many
// presses is printed, both sizes side by side.
//
//   bench_browse [data dir] [small n] [large n]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "common/scan_data.h"
#include "rdd/workareas.h"
#include "term/backend.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace {

using kwz::xb::Value;
using clock_type = std::chrono::steady_clock;

// Hands the list its keys and notes when each one was asked for.
class TimingBackend final : public kwz::term::Backend {
 public:
  std::deque<int> keys;
  std::vector<std::pair<int, clock_type::time_point>> asked;  // key handed out, time
  void present(const kwz::term::Screen&) override {}
  int read_key(double timeout) override {
    if (timeout >= 0 && timeout < 1e-9) return 0;  // polls: nothing typed ahead
    auto now = clock_type::now();
    int k = keys.empty() ? kwz::term::K_ESC : keys.front();
    if (!keys.empty()) keys.pop_front();
    asked.emplace_back(k, now);
    return k;
  }
};

Value call(const char* fn, std::vector<Value> args = {}) { return kwz::xb::call_function(fn, args); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the list once over the key script; answers the median milliseconds per key.
std::map<int, double> time_keys(const Value& list, const std::vector<int>& script) {
  static TimingBackend backend;
  backend.keys.assign(script.begin(), script.end());
  backend.asked.clear();
  kwz::term::screen().set_backend(&backend);
  kwz::term::keyboard().set_backend(&backend);
  kwz::DBFLIST(list, 0, 3, 79, 24, Value::chars("bench"), Value());
  auto end = clock_type::now();
  std::map<int, std::vector<double>> per;
  for (size_t i = 0; i < backend.asked.size(); ++i) {
    auto next = i + 1 < backend.asked.size() ? backend.asked[i + 1].second : end;
    per[backend.asked[i].first].push_back(
        std::chrono::duration<double, std::milli>(next - backend.asked[i].second).count());
  }
  std::map<int, double> out;
  for (auto& [k, v] : per) out[k] = median(v);
  return out;
}

Value make_list() {
  Value l = kwz::INITLIST();
  kwz::list::Ref r(l);
  std::vector<Value> titles;
  int n = static_cast<int>(call("FCOUNT").num());
  for (int i = 1; i <= n; ++i) titles.push_back(call("FIELDNAME", {Value::number(i)}));
  r.set(kwz::list::TITLES, Value::array(std::move(titles)));
  r.set_flag(kwz::list::SAVESCR, false);
  r.set_num(kwz::list::EDITMODE, 3);
  r.set_flag(kwz::list::APPENDOK, true);
  return l;
}

// What the filter command leaves: the table's filter and the buffer of matches.
void filter_list(const Value& l, const char* cond) {
  call("DBSETFILTER", {Value::block(kwz::xb::compile_expr(cond)), Value::chars(cond)});
  int k = kwz::klrecf(), n = 0;
  Value buf = Value::array(std::vector<Value>(k));
  for (call("DBGOTOP"); !call("EOF").logical(); call("DBSKIP")) {
    ++n;
    buf.arr().at1(n < k ? n : k) = call("RECNO");
  }
  kwz::list::Ref r(l);
  r.set(kwz::list::RECBUF, buf);
  r.set_num(kwz::list::LISTCOUNT, n);
  r.set_flag(kwz::list::FILTERED, n > 0);
  kwz::FGOTOP(l);
}

std::vector<int> script() {
  using namespace kwz::term;
  std::vector<int> s;
  for (int i = 0; i < 25; ++i) s.push_back(K_END), s.push_back(K_HOME);
  for (int i = 0; i < 50; ++i) s.push_back(K_PGDN);
  s.push_back(K_END);
  for (int i = 0; i < 50; ++i) s.push_back(K_PGUP);
  s.push_back(K_ESC);
  return s;
}

struct Result {
  std::map<std::string, std::map<int, double>> by_case;  // case -> key -> ms
};

Result run_size(const std::string& dir, uint32_t n) {
  Result res;
  std::string dbf, sqlite;
  if (!kwz::bench::ensure_scan_files(dir, n, &dbf, &sqlite)) std::exit(1);
  kwz::rdd::close_all();
  kwz::rdd::select_area(1);
  if (!kwz::rdd::use_area(false, "", dbf, "PEOPLE", false, false)) {
    std::fprintf(stderr, "cannot open %s\n", dbf.c_str());
    std::exit(1);
  }
  call("DBGOTOP");
  res.by_case["table"] = time_keys(make_list(), script());
  // The last screen of a run, as a check that the list really was drawn.
  std::printf("%u records; first row after the last PgUp: %s\n", n,
              kwz::term::screen().line(5).c_str());

  std::string bag = dir + "/browse_bench_" + std::to_string(n);
  call("ORDCREATE", {Value::chars(bag), Value::chars("NAME"), Value::chars("NAME")});
  call("DBGOTOP");
  res.by_case["order"] = time_keys(make_list(), script());
  call("ORDSETFOCUS", {Value::number(0)});

  Value l = make_list();
  filter_list(l, "ACTIVE");
  res.by_case["filter"] = time_keys(l, script());
  call("DBCLEARFILTER");
  kwz::rdd::close_all();
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  uint32_t small = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 10000;
  uint32_t large = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1000000;
  kwz::term::use_headless();
  kwz::xb::memvar_public("KLRECF") = Value::number(200);

  run_size(dir, small);  // warm-up: files made, caches and the allocator settled
  Result a = run_size(dir, small), b = run_size(dir, large);
  const std::pair<int, const char*> keys[] = {{kwz::term::K_HOME, "Home"},
                                              {kwz::term::K_END, "End"},
                                              {kwz::term::K_PGDN, "PgDn"},
                                              {kwz::term::K_PGUP, "PgUp"}};
  std::printf("Browse redraw, median ms per key (target < 5 ms)\n");
  std::printf("%-8s %-6s %12u %12u %8s\n", "list", "key", small, large, "ratio");
  bool ok = true;
  for (const char* c : {"table", "order", "filter"}) {
    for (auto [k, name] : keys) {
      double x = a.by_case[c][k], y = b.by_case[c][k];
      ok = ok && y < 5.0;
      std::printf("%-8s %-6s %12.3f %12.3f %8.2f\n", c, name, x, y, x > 0 ? y / x : 0.0);
    }
  }
  std::printf(ok ? "all under 5 ms\n" : "SOME KEYS TOOK 5 ms OR MORE\n");
  return 0;
}
