// Writes the benchmark data set: gen [dir] [records] -> dir/people_<n>.dbf/.fpt/.sqlite.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/scan_data.h"

// Writes the DBF first and the SQLite file second, both with the same record count; a failed first
// write skips the second, and the two paths are printed only when both succeed.
int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  uint32_t n = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  std::string dbf = dir + "/people_" + std::to_string(n) + ".dbf";
  std::string db = dir + "/people_" + std::to_string(n) + ".sqlite";
  if (!kwz::bench::write_scan_dbf(dbf, n) || !kwz::bench::write_scan_sqlite(db, n)) return 1;
  std::printf("%s\n%s\n", dbf.c_str(), db.c_str());
  return 0;
}
