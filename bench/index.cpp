// Order benchmark on the generated people table, each figure against SQLite on the same rows
// in the same run:
//   - create an order on UPPER(NAME) (CDX tag and NTX file) vs CREATE INDEX ... (upper(name));
//   - 200 000 random seeks vs SQLite point lookups through that index;
//   - a full ordered skip through the order vs the natural-order scan.
// Prints times, ratios and the memory the build used.
//
//   bench_index [data dir] [records]     (default: /tmp/kwz-bench-data 1000000)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/report.h"
#include "common/scan_data.h"
#include "engine/engine.h"
#include "engine/cdx/cdx_bag.h"
#include "engine/index/build_stats.h"
#include "engine/ntx/ntx_tree.h"

using namespace kwz;
using kwz::bench::Clock;
using kwz::bench::since;
using kwz::bench::check;

namespace {

// Works byte by byte. The cast to uint8_t matters because std::toupper is undefined for negative
// values, which a signed char above 127 would become.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// Has no destructor, so main closes db itself. exec reports a failure on stderr and returns false;
// callers that can go on without the statement ignore that result.
struct Sql {
  sqlite3* db = nullptr;
  bool exec(const char* q) {
    char* e = nullptr;
    if (sqlite3_exec(db, q, nullptr, nullptr, &e) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", q, e ? e : "?");
      sqlite3_free(e);
      return false;
    }
    return true;
  }
};

// Counts the positions reached from the top, whether the handle is a table or an order. An error
// from skip ends the walk early, so a short count in the report shows an incomplete walk.
uint32_t walk(engine::Handle h) {
  uint32_t n = 0;
  engine::go_top(h);
  bool eof = false;
  for (engine::at_eof(h, &eof); !eof; engine::at_eof(h, &eof)) {
    ++n;
    if (engine::skip(h, 1)) break;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-data";
  uint32_t n = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  std::string dbf, db;
  if (!bench::ensure_scan_files(dir, n, &dbf, &db)) return 1;
  std::printf("index benchmark: %u records (%s)\n\n", n, dbf.c_str());

  const uint32_t kSeeks = 200000;
  // The fixed seed makes every run draw the same records. The ID keys further down continue the
  // same sequence, so adding a draw in between changes them.
  std::mt19937 rng(42);
  std::vector<std::string> keys;
  keys.reserve(kSeeks);
  // The modulo plus one gives a record number from 1 to n: with n = 1000000, a draw of 2500000
  // becomes 500001. Keys are prepared here to keep their cost out of the timed loops.
  for (uint32_t i = 0; i < kSeeks; ++i) keys.push_back(upper(bench::scan_row(rng() % n + 1).name));

  // ---- engine
  engine::Handle h = 0;
  if (!check(engine::open_table(0, dbf, "", engine::kTypeCdx, 1, 1, 2, engine::kOpenExclusive, &h), "open")) return 1;
  std::string cdx = dir + "/bench_index.cdx", ntx = dir + "/bench_index.ntx";
  ::unlink(cdx.c_str());
  ::unlink(ntx.c_str());
  // A peak never falls, so the second reading can only show growth beyond what the process had
  // already used. Both readings enclose the CDX build alone.
  long rss0 = bench::peak_rss_kib();
  engine::Handle x = 0, xn = 0;
  auto t0 = Clock::now();
  if (!check(engine::create_index(h, cdx, "UNAME", "UPPER(NAME)", "", "", engine::kIndexCompound, &x), "create cdx")) return 1;
  double cdx_build = since(t0);
  // Read before the NTX build starts, so that the sort figures belong to the CDX tag.
  size_t sort_peak = engine::last_build_stats().sort_peak_bytes;
  size_t runs = engine::last_build_stats().runs;
  long rss1 = bench::peak_rss_kib();
  t0 = Clock::now();
  if (!check(engine::create_index(h, ntx, "", "UPPER(NAME)", "", "", 0, &xn), "create ntx")) return 1;
  double ntx_build = since(t0);

  t0 = Clock::now();
  uint32_t hits = 0;
  for (const std::string& k : keys) {
    // The seek status is not tested; found decides. As f starts false, a lookup that leaves it
    // untouched counts as a miss.
    engine::seek(x, k, engine::kSeekText, engine::kSeekHard);
    bool f = false;
    engine::found(x, &f);
    hits += f;
  }
  double seek_s = since(t0);
  t0 = Clock::now();
  uint32_t hits_ntx = 0;
  for (const std::string& k : keys) {
    engine::seek(xn, k, engine::kSeekText, engine::kSeekHard);
    bool f = false;
    engine::found(xn, &f);
    hits_ntx += f;
  }
  double seek_ntx_s = since(t0);

  // The names repeat (a few hundred distinct values), so the seeks above land on few records:
  // seeks on the unique ID reach a different record every time.
  std::vector<double> ids;
  ids.reserve(kSeeks);
  for (uint32_t i = 0; i < kSeeks; ++i) ids.push_back(double(bench::scan_row(rng() % n + 1).id));
  engine::Handle xi = 0;
  // Adds a second tag to the CDX file that already holds UNAME. Its build is not timed, since t0
  // restarts below.
  if (!check(engine::create_index(h, cdx, "ID", "ID", "", "", engine::kIndexCompound, &xi), "create id")) return 1;
  t0 = Clock::now();
  uint32_t id_hits = 0;
  for (double d : ids) {
    // The key travels as the raw eight bytes of the double. The explicit length is needed because
    // those bytes may include zeros, where a plain C string would stop.
    engine::seek(xi, std::string(reinterpret_cast<const char*>(&d), 8), engine::kSeekDouble, engine::kSeekHard);
    bool f = false;
    engine::found(xi, &f);
    id_hits += f;
  }
  double id_seek_s = since(t0);

  t0 = Clock::now();
  uint32_t ordered = walk(x);
  double ordered_s = since(t0);
  t0 = Clock::now();
  uint32_t ordered_ntx = walk(xn);
  double ordered_ntx_s = since(t0);
  t0 = Clock::now();
  uint32_t natural = walk(h);
  double natural_s = since(t0);
  // The engine timings end here; the index files are opened again below through their own classes,
  // without the table.
  engine::close_table(h);

  // The index's own share of the ordered skip: the same walk on the key trees alone.
  double tree_cdx_s = 0, tree_ntx_s = 0;
  uint64_t tree_n = 0;
  {
    engine::idx::ErrorText err;
    auto bag = engine::cdx::CdxBag::open(cdx, true, err);
    auto nt = engine::ntx::NtxTree::open(ntx, true, err);
    if (!bag || !nt) return 1;
    // Pairs each tree with the variable that receives its time. bag and nt own what they opened,
    // so they have to outlive this loop.
    for (auto [tree, out] : {std::pair<engine::idx::Tree*, double*>{bag->find("UNAME"), &tree_cdx_s},
                             std::pair<engine::idx::Tree*, double*>{nt.get(), &tree_ntx_s}}) {
      engine::idx::Pos p;
      // Restarted for each tree, so the count printed at the end is that of the NTX tree, walked
      // last.
      tree_n = 0;
      t0 = Clock::now();
      for (int rc = tree->first(p); rc == 0; rc = tree->next(p)) ++tree_n;
      *out = since(t0);
    }
  }

  // ---- SQLite on the same rows
  Sql s;
  if (sqlite3_open(db.c_str(), &s.db) != SQLITE_OK) return 1;
  s.exec("PRAGMA journal_mode=OFF");
  s.exec("PRAGMA synchronous=OFF");
  // An earlier run that stopped midway may have left this index, and CREATE INDEX would then fail
  // on the existing name.
  s.exec("DROP INDEX IF EXISTS people_uname");
  t0 = Clock::now();
  if (!s.exec("CREATE INDEX people_uname ON people(upper(name))")) return 1;
  double sql_build = since(t0);
  sqlite3_stmt* st = nullptr;
  // One read transaction around the lookups, so SQLite is not paying a file lock per query.
  s.exec("BEGIN");
  // SQLite uses an expression index only when the query repeats the indexed expression, so
  // upper(name) must stay the same in both statements.
  sqlite3_prepare_v2(s.db, "SELECT rowid FROM people WHERE upper(name) = ?1 LIMIT 1", -1, &st, nullptr);
  t0 = Clock::now();
  uint32_t sql_hits = 0;
  for (const std::string& k : keys) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, which holds because keys is
    // not changed while the loop runs.
    sqlite3_bind_text(st, 1, k.data(), int(k.size()), SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) ++sql_hits;
    // A statement must be reset before it can be bound again for the next key.
    sqlite3_reset(st);
  }
  double sql_seek = since(t0);
  sqlite3_finalize(st);
  s.exec("DROP INDEX IF EXISTS people_id");
  // Built before t0 restarts, so the figure below covers lookups only.
  s.exec("CREATE INDEX people_id ON people(id)");
  sqlite3_prepare_v2(s.db, "SELECT rowid FROM people WHERE id = ?1 LIMIT 1", -1, &st, nullptr);
  t0 = Clock::now();
  uint32_t sql_id_hits = 0;
  for (double d : ids) {
    sqlite3_bind_int64(st, 1, int64_t(d));
    if (sqlite3_step(st) == SQLITE_ROW) ++sql_id_hits;
    sqlite3_reset(st);
  }
  double sql_id_seek = since(t0);
  sqlite3_finalize(st);
  s.exec("COMMIT");
  s.exec("DROP INDEX IF EXISTS people_id");
  // Removes both indexes so the shared data file carries none of them into the next run.
  s.exec("DROP INDEX IF EXISTS people_uname");
  sqlite3_close(s.db);

  std::printf("create order on UPPER(NAME)\n");
  // Build ratios divide engine time by SQLite time, so below 1 means the engine was faster.
  std::printf("  engine CDX tag     %8.3f s   (SQLite CREATE INDEX %.3f s)  engine/SQLite %.2f\n", cdx_build,
              sql_build, cdx_build / sql_build);
  std::printf("  engine NTX file    %8.3f s                                 engine/SQLite %.2f\n", ntx_build,
              ntx_build / sql_build);
  std::printf("  key sort peak memory %.1f MiB, %zu run file(s) (budget 64 MiB)\n", double(sort_peak) / (1 << 20), runs);
  std::printf("  process peak RSS %ld -> %ld MiB during the build (counts the table's mapped pages too)\n",
              rss0 / 1024, rss1 / 1024);
  std::printf("\n%u random seeks (hits: CDX %u, NTX %u, SQLite %u)\n", kSeeks, hits, hits_ntx, sql_hits);
  std::printf("  engine CDX %8.0f /s   engine NTX %8.0f /s   SQLite point lookups %8.0f /s\n",
              kSeeks / seek_s, kSeeks / seek_ntx_s, kSeeks / sql_seek);
  // Here the times are swapped to compare rates, so above 1 favours the engine: 0.2 s against
  // SQLite's 0.5 s prints 2.50.
  std::printf("  engine/SQLite seeks per second: CDX %.2f, NTX %.2f\n", sql_seek / seek_s, sql_seek / seek_ntx_s);
  std::printf("%u random seeks on the unique ID (hits: engine %u, SQLite %u)\n", kSeeks, id_hits, sql_id_hits);
  std::printf("  engine CDX %8.0f /s   SQLite point lookups %8.0f /s   engine/SQLite %.2f\n", kSeeks / id_seek_s,
              kSeeks / sql_id_seek, sql_id_seek / id_seek_s);
  std::printf("\nfull skip through the order vs natural order (%u / %u / %u records)\n", ordered, ordered_ntx, natural);
  std::printf("  ordered CDX %.3f s, ordered NTX %.3f s, natural %.3f s   ratio ordered/natural: CDX %.2f, NTX %.2f\n",
              ordered_s, ordered_ntx_s, natural_s, ordered_s / natural_s, ordered_ntx_s / natural_s);
  std::printf("  of which the key trees alone (%llu keys): CDX %.3f s, NTX %.3f s; the rest is the moving calls (no record is read)\n",
              (unsigned long long)tree_n, tree_cdx_s, tree_ntx_s);
  return 0;
}
