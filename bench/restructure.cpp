// Structure change benchmark: one field added to the generated people table (1 000 000
// records, memos on every tenth, a structural CDX with two tags), through the same rebuild the
// structure editor runs (records, memos, both tags built again, the journalled swap), against
// in the same run: `cp` of the table's three files, and a reindex of the two tags.
// The target is at most 3 x cp + the reindex.
//
//   bench_restructure [data dir] [records]     (default: /tmp/kwz-bench-data 1000000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/commands/restructure.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "common/report.h"
#include "common/scan_data.h"
#include "driver/dbe.h"
#include "engine/engine.h"
#include "rdd/workareas.h"
#include "term/terminal.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

using namespace kwz;
using kwz::bench::Clock;
using kwz::bench::since;
using kwz::bench::sh;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-data";
  uint32_t n = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  std::string dbf, db;
  if (!bench::ensure_scan_files(dir, n, &dbf, &db)) return 1;
  const std::string work = dir + "/restructure";
  const std::string table = work + "/people.dbf";
  std::string fpt = dbf.substr(0, dbf.size() - 4) + ".fpt";
  if (!sh("rm -rf " + work + " && mkdir -p " + work + " && cp " + dbf + " " + table + " && cp " + fpt + " " +
          work + "/people.fpt"))
    return 1;
  std::printf("restructure benchmark: %u records (%s)\n\n", n, table.c_str());

  term::use_headless(25);
  xb::PrivateFrame frame;
  session::create(frame);
  xb::settings().exclusive = true;
  if (!FIOPEN(table)) return 1;
  auto* a = dynamic_cast<driver::DbeArea*>(rdd::current());
  engine::Handle ix = 0;
  auto t0 = Clock::now();
  if (engine::create_index(a->table, "", "NAME", "UPPER(NAME)", "", "", engine::kIndexCompound, &ix) ||
      engine::create_index(a->table, "", "ID", "ID", "", "", engine::kIndexCompound, &ix)) {
    std::fprintf(stderr, "index: %s\n", engine::last_error_text().c_str());
    return 1;
  }
  double build = since(t0);
  t0 = Clock::now();
  if (engine::reindex(a->table)) return 1;
  double reindex = since(t0);
  call("ORDSETFOCUS", {str("NAME")});

  sh("sync");
  t0 = Clock::now();
  if (!sh("cp " + work + "/people.dbf " + work + "/people.fpt " + work + "/people.cdx " + work + "/copy_of/ 2>/dev/null || "
          "(mkdir -p " + work + "/copy_of && cp " + work + "/people.dbf " + work + "/people.fpt " + work +
          "/people.cdx " + work + "/copy_of/)"))
    return 1;
  double cp = since(t0);
  sh("rm -rf " + work + "/copy_of");

  std::vector<StructField> to = table_structure(1);
  to.insert(to.begin() + 2, StructField{"PHONE", 'C', 12, 0});
  xb::PrivateFrame editor;
  for (const char* v : {"KOLF", "B1", "B2", "B3", "B4", "C1", "C2"}) editor.declare(v);
  t0 = Clock::now();
  bool ok = rebuild_table(1, table_structure(1), to, {true, true, true});
  double rebuild = since(t0);
  if (!ok) {
    std::fprintf(stderr, "the rebuild failed\n");
    return 1;
  }
  uint32_t count = 0;
  engine::record_count(dynamic_cast<driver::DbeArea*>(rdd::current())->table, 0, &count);

  std::printf("  two CDX tags built             %8.2f s\n", build);
  std::printf("  reindex of the two tags        %8.2f s\n", reindex);
  std::printf("  cp of .dbf + .fpt + .cdx       %8.2f s\n", cp);
  std::printf("  add one field (rebuild)        %8.2f s   %u records\n", rebuild, count);
  std::printf("  target 3 x cp + reindex        %8.2f s   rebuild / target = %.2f\n", 3 * cp + reindex,
              rebuild / (3 * cp + reindex));
  rdd::close_all();
  sh("rm -rf " + work);
  return 0;
}
