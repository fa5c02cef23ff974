// The benchmark data set: a deterministic table of people (ID N(8), NAME C(30), CITY C(20),
// AMOUNT N(12,2), BORN D, ACTIVE L, NOTES M on every tenth record) written as a DBF with an
// FPT memo, and the same rows in an SQLite file.  Shared by the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace kwz::bench {

struct ScanRow {
  uint32_t id;
  std::string name;   // trimmed
  std::string city;   // trimmed
  int64_t cents;      // AMOUNT * 100
  int year, month, day;
  bool active;
  std::string notes;  // "" on nine records of ten
};

// Row i (from 1) of the data set; the same on every run.
ScanRow scan_row(uint32_t i);

// Writes <dir>/<base>.dbf + .fpt with n rows (table type 2: version 0xF5, 64-byte memo blocks).
// Answers false with a message on stderr when a file cannot be written.
bool write_scan_dbf(const std::string& dbf_path, uint32_t n);
// Writes the same rows into table people of a new SQLite file.
bool write_scan_sqlite(const std::string& db_path, uint32_t n);

// Both files under dir, named by n ("people_100000.dbf", "people_100000.sqlite"); kept and
// reused when they already exist with the right size.
bool ensure_scan_files(const std::string& dir, uint32_t n, std::string* dbf, std::string* sqlite);

// The filter the scan benchmark evaluates, in both languages.
inline const char* kScanFilter = "AMOUNT > 500 .AND. \"SMITH\" $ UPPER(NAME)";
inline const char* kScanSql =
    "SELECT count(*) FROM people WHERE amount > 500 AND instr(upper(name),'SMITH') > 0";

// Peak resident set of this process so far, in KiB.
long peak_rss_kib();

}  // namespace kwz::bench
