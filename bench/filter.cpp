// Filter through the table layer: DBSETFILTER with the condition's block and text, then DBSKIP
// from the top to EOF collecting the record numbers (what the filter command does to fill its
// record buffer), against SQLite collecting the ids of the same condition on the same rows.
//
//   bench_filter [data dir] [records]     (default: /tmp/kwz-bench-data, 1000000)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/scan_data.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/func.h"

using namespace kwz;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Calls an xBase function through its table entry, as compiled expressions do.
struct Fn {
  explicit Fn(const char* name) : e(xb::find_function(name)) {
    if (!e) {
      std::fprintf(stderr, "no function %s\n", name);
      std::exit(1);
    }
  }
  xb::Value operator()(std::vector<xb::Value> args = {}) const {
    xb::Args a(args);
    return e->fn(a);
  }
  const xb::FuncEntry* e;
};

// with_text: the condition's text goes along, so the engine filters too; without it only the
// runtime's filter skip tests the records.
double table_layer(const std::string& dbf, std::vector<uint32_t>* recs, bool with_text = true) {
  Fn use("DBUSEAREA"), setfilter("DBSETFILTER"), gotop("DBGOTOP"), eof("EOF"), recno("RECNO"),
      skip("DBSKIP"), close("DBCLOSEAREA");
  use({xb::Value::logical(true), xb::Value(), xb::Value::chars(dbf), xb::Value::chars("PEOPLE"),
       xb::Value::logical(false), xb::Value::logical(true)});
  if (!rdd::current()) {
    std::fprintf(stderr, "cannot open %s\n", dbf.c_str());
    std::exit(1);
  }
  recs->clear();
  auto t0 = Clock::now();
  setfilter({xb::Value::block(xb::compile_expr(bench::kScanFilter)),
             with_text ? xb::Value::chars(bench::kScanFilter) : xb::Value()});
  gotop();
  while (!eof().logical()) {
    recs->push_back(static_cast<uint32_t>(recno().num()));
    skip();
  }
  double s = seconds_since(t0);
  close();
  return s;
}

double sqlite_ids(const std::string& db, std::vector<uint32_t>* ids) {
  sqlite3* d = nullptr;
  if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  const char* sql =
      "SELECT id FROM people WHERE amount > 500 AND instr(upper(name),'SMITH') > 0";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(d, sql, -1, &st, nullptr);
  ids->clear();
  auto t0 = Clock::now();
  while (sqlite3_step(st) == SQLITE_ROW) ids->push_back(static_cast<uint32_t>(sqlite3_column_int64(st, 0)));
  double s = seconds_since(t0);
  sqlite3_finalize(st);
  sqlite3_close(d);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-data";
  uint32_t n = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  std::string mk = "mkdir -p '" + dir + "'";
  if (std::system(mk.c_str()) != 0) return 1;
  std::string dbf, db;
  if (!bench::ensure_scan_files(dir, n, &dbf, &db)) return 1;
  std::printf("records %u\nfilter  %s\n\n", n, bench::kScanFilter);

  std::vector<uint32_t> recs, ids;
  // A first pass of each warms the page cache; the best of three timed passes counts.
  table_layer(dbf, &recs);
  sqlite_ids(db, &ids);
  double t = 1e9, s = 1e9;
  for (int i = 0; i < 3; ++i) {
    t = std::min(t, table_layer(dbf, &recs));
    s = std::min(s, sqlite_ids(db, &ids));
  }
  std::printf("%-34s %10.3f s  %zu records\n", "DBSETFILTER + DBSKIP walk", t, recs.size());
  std::printf("%-34s %10.3f s  %zu rows\n", "SQLite query", s, ids.size());
  std::printf("%-34s %10.2f   (target <= 2.00)\n", "ratio table layer / SQLite", t / s);
  std::vector<uint32_t> block_only;
  double b = table_layer(dbf, &block_only, false);
  std::printf("%-34s %10.3f s  %zu records (block without text: runtime filter skip alone)\n",
              "DBSETFILTER(block) + DBSKIP walk", b, block_only.size());
  if (recs != ids || block_only != ids) {
    std::printf("MISMATCH: the two record lists differ\n");
    return 1;
  }
  return 0;
}
