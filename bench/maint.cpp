// Table maintenance benchmark on the generated people table (1 000 000 records, memos on every
// tenth, a structural CDX with two tags), through the paths the commands take, in one run:
//   - pack with 10% of the records deleted, then the memo pack;
//   - reindex of the two tags;
//   - copy to delimited text and append from it (into an empty table with the same two tags),
//     and the same with SDF text.
// References in the same run: `cp` of the table's three files (the floor: pack and memo pack
// read and write them once) and SQLite on the same rows: VACUUM after the same deletions,
// REINDEX of two indexes on the same keys, CSV export of the same columns and their import
// into a table with the two indexes, through its C API.
// Goals: pack and memo pack at most 3 x cp; reindex at most SQLite's REINDEX; copy to and
// append from at most SQLite's export and import.
//
//   bench_maint [data dir] [records] [pack]     (default: /tmp/kwz-bench-data 1000000)
// With "pack" only the pack and its reference run (for profiling it alone).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "common/report.h"
#include "common/scan_data.h"
#include "driver/dbe.h"
#include "engine/engine.h"
#include "rdd/transfer.h"
#include "rdd/workareas.h"
#include "term/terminal.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

using namespace kwz;
using kwz::bench::Clock;
using kwz::bench::since;
using kwz::bench::sh;
using kwz::bench::check;
using kwz::bench::exec;

namespace {

// The rows of SQLite's people table as CSV, the text columns quoted as the delimited text
// format quotes them; answers the rows written.
long sqlite_export(sqlite3* db, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return -1;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, city, amount, born, active FROM people", -1, &st, nullptr);
  long rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::fprintf(out, "%d,\"%s\",\"%s\",%.2f,%s,%d\r\n", sqlite3_column_int(st, 0),
                 reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                 reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), sqlite3_column_double(st, 3),
                 reinterpret_cast<const char*>(sqlite3_column_text(st, 4)), sqlite3_column_int(st, 5));
    ++rows;
  }
  sqlite3_finalize(st);
  std::fclose(out);
  return rows;
}

// The CSV written above read into table people2 (which has two indexes), one transaction.
long sqlite_import(sqlite3* db, const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "r");
  if (!in) return -1;
  exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO people2 VALUES(?,?,?,?,?,?)", -1, &st, nullptr);
  char line[512];
  long rows = 0;
  std::vector<std::pair<const char*, int>> f;
  while (std::fgets(line, sizeof line, in)) {
    f.clear();
    char* p = line;
    while (*p && *p != '\r' && *p != '\n') {
      if (*p == '"') {
        char* q = std::strchr(p + 1, '"');
        if (!q) break;
        f.push_back({p + 1, static_cast<int>(q - p - 1)});
        p = q + 1;
      } else {
        char* q = p;
        while (*q && *q != ',' && *q != '\r' && *q != '\n') ++q;
        f.push_back({p, static_cast<int>(q - p)});
        p = q;
      }
      if (*p == ',') ++p;
    }
    if (f.size() != 6) continue;
    for (int i = 0; i < 6; ++i) sqlite3_bind_text(st, i + 1, f[i].first, f[i].second, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    ++rows;
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  std::fclose(in);
  return rows;
}

void ratio(const char* what, double ours, const char* ref_name, double ref, double goal) {
  std::printf("  %-30s %8.3f s   %-22s %8.3f s   ratio %5.2f (goal %.0f)\n", what, ours, ref_name, ref,
              ours / ref, goal);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-data";
  uint32_t n = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  const bool pack_only = argc > 3 && std::strcmp(argv[3], "pack") == 0;
  std::string dbf, db_path;
  if (!bench::ensure_scan_files(dir, n, &dbf, &db_path)) return 1;
  const std::string work = dir + "/maint";
  const std::string table = work + "/people.dbf";
  const std::string fpt = dbf.substr(0, dbf.size() - 4) + ".fpt";
  if (!sh("rm -rf " + work + " && mkdir -p " + work + " && cp " + dbf + " " + table + " && cp " + fpt + " " +
          work + "/people.fpt && cp " + db_path + " " + work + "/people.sqlite"))
    return 1;
  std::printf("maintenance benchmark: %u records (%s)\n\n", n, table.c_str());

  term::use_headless(25);
  xb::PrivateFrame frame;
  session::create(frame);
  xb::settings().exclusive = true;
  if (!FIOPEN(table)) return 1;
  auto* a = dynamic_cast<driver::DbeArea*>(rdd::current());
  engine::Handle h = a->table, ix = 0;
  if (!check(engine::create_index(h, "", "NAME", "UPPER(NAME)", "", "", engine::kIndexCompound, &ix), "index") ||
      !check(engine::create_index(h, "", "ID", "ID", "", "", engine::kIndexCompound, &ix), "index"))
    return 1;
  // 10% deleted, none of them holding a memo (those are the tenth records).
  for (uint32_t r = 5; r <= n; r += 10)
    if (!check(engine::go_to(h, r), "go") || !check(engine::delete_record(h), "delete")) return 1;
  if (!check(engine::write_record(h), "commit")) return 1;

  // The floor: the three files copied once; the middle of three copies, as the machine is shared.
  sh("sync");
  double cps[3];
  Clock::time_point t0;
  for (double& c : cps) {
    t0 = Clock::now();
    if (!sh("mkdir -p " + work + "/copy_of && cp " + work + "/people.dbf " + work + "/people.fpt " + work +
            "/people.cdx " + work + "/copy_of/"))
      return 1;
    c = since(t0);
    sh("rm -rf " + work + "/copy_of && sync");
  }
  std::sort(cps, cps + 3);
  double cp = cps[1];
  // The same made durable, as pack and memo pack make their files before they replace.
  t0 = Clock::now();
  if (!sh("mkdir -p " + work + "/copy_of && cp " + work + "/people.dbf " + work + "/people.fpt " + work +
          "/people.cdx " + work + "/copy_of/ && sync " + work + "/copy_of/*"))
    return 1;
  double cp_sync = since(t0);
  sh("rm -rf " + work + "/copy_of && sync");

  t0 = Clock::now();
  if (!a->pack()) return 1;
  double pack = since(t0);
  uint32_t kept = 0;
  engine::record_count(h, 0, &kept);
  if (pack_only) {
    std::printf("  records after pack %u\n\n", kept);
    ratio("pack (10% deleted)", pack, "cp of the 3 files", cp, 3);
    std::printf("  %-30s %8.2f s\n", "cp + sync of the 3 files", cp_sync);
    rdd::close_all();
    sh("rm -rf " + work);
    return 0;
  }

  t0 = Clock::now();
  if (!check(engine::rebuild_memo(h, 0), "memo pack")) return 1;
  double memo_pack = since(t0);

  t0 = Clock::now();
  if (!a->order_list_rebuild()) return 1;
  double reindex = since(t0);

  // Copy to delimited text, in the table's own order (as SQLite exports its rows).
  call("ORDSETFOCUS", {num(0)});
  const std::string text = work + "/people.txt";
  t0 = Clock::now();
  if (!rdd::export_text(*a, rdd::TextFormat::Delimited, text, "", {"ID", "NAME", "CITY", "AMOUNT", "BORN", "ACTIVE"},
                        rdd::Scope{}))
    return 1;
  double copy_to = since(t0);
  const std::string sdf = work + "/people.sdf";
  t0 = Clock::now();
  if (!rdd::export_text(*a, rdd::TextFormat::Sdf, sdf, "", {"ID", "NAME", "CITY", "AMOUNT", "BORN", "ACTIVE"},
                        rdd::Scope{}))
    return 1;
  double copy_sdf = since(t0);

  // Append from them into an empty table of the same structure with the same two tags.
  auto empty_target = [&](const std::string& target) -> driver::DbeArea* {
    rdd::select_area(a->number);
    if (!rdd::copy_to(*a, target, {}, rdd::Scope{.for_block = {}, .while_block = {}, .next = 0, .record = {}, .rest = false}) ||
        !FIOPEN(target))
      return nullptr;
    auto* b = dynamic_cast<driver::DbeArea*>(rdd::current());
    if (!check(engine::create_index(b->table, "", "NAME", "UPPER(NAME)", "", "", engine::kIndexCompound, &ix), "index") ||
        !check(engine::create_index(b->table, "", "ID", "ID", "", "", engine::kIndexCompound, &ix), "index"))
      return nullptr;
    return b;
  };
  auto* b = empty_target(work + "/people2.dbf");
  if (!b) return 1;
  t0 = Clock::now();
  if (!rdd::import_text(*b, rdd::TextFormat::Delimited, text, "", {}, rdd::Scope{})) return 1;
  double append = since(t0);
  uint32_t appended = 0;
  engine::record_count(b->table, 0, &appended);
  auto* c = empty_target(work + "/people3.dbf");
  if (!c) return 1;
  t0 = Clock::now();
  if (!rdd::import_text(*c, rdd::TextFormat::Sdf, sdf, "", {}, rdd::Scope{})) return 1;
  double append_sdf = since(t0);
  uint32_t appended_sdf = 0;
  engine::record_count(c->table, 0, &appended_sdf);
  rdd::close_all();

  // SQLite on the same rows.
  sqlite3* db = nullptr;
  if (sqlite3_open((work + "/people.sqlite").c_str(), &db) != SQLITE_OK) return 1;
  if (!exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;") ||
      !exec(db, "CREATE INDEX byname ON people(upper(name)); CREATE INDEX byid ON people(id);") ||
      !exec(db, "DELETE FROM people WHERE id % 10 = 5"))
    return 1;
  sh("sync");
  t0 = Clock::now();
  if (!exec(db, "VACUUM")) return 1;
  double vacuum = since(t0);
  t0 = Clock::now();
  if (!exec(db, "REINDEX byname; REINDEX byid;")) return 1;
  double sq_reindex = since(t0);
  const std::string csv = work + "/people.csv";
  t0 = Clock::now();
  long exported = sqlite_export(db, csv);
  double sq_export = since(t0);
  if (!exec(db, "CREATE TABLE people2(id INTEGER, name TEXT, city TEXT, amount REAL, born TEXT, active INTEGER);"
                "CREATE INDEX byname2 ON people2(upper(name)); CREATE INDEX byid2 ON people2(id);"))
    return 1;
  t0 = Clock::now();
  long imported = sqlite_import(db, csv);
  double sq_import = since(t0);
  sqlite3_close(db);

  std::printf("  records after pack %u, appended %u (SDF %u); SQLite exported %ld, imported %ld\n\n", kept,
              appended, appended_sdf, exported, imported);
  ratio("pack (10% deleted)", pack, "cp of the 3 files", cp, 3);
  ratio("memo pack", memo_pack, "cp of the 3 files", cp, 3);
  std::printf("  %-30s %8.2f s   (pack and memo pack sync what they write, and rebuild the two tags)\n",
              "cp + sync of the 3 files", cp_sync);
  std::printf("  %-30s %8.2f s   (SQLite VACUUM %.2f s)\n", "pack + memo pack", pack + memo_pack, vacuum);
  ratio("reindex of the two tags", reindex, "SQLite REINDEX", sq_reindex, 1);
  ratio("copy to delimited", copy_to, "SQLite CSV export", sq_export, 1);
  ratio("append from delimited", append, "SQLite CSV import", sq_import, 1);
  ratio("copy to SDF", copy_sdf, "SQLite CSV export", sq_export, 1);
  ratio("append from SDF", append_sdf, "SQLite CSV import", sq_import, 1);
  sh("rm -rf " + work);
  return 0;
}
