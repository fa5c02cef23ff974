/*
 * Derives each benchmark row from its number alone and writes the rows twice, as a DBF with its
 * memo file and as an SQLite table, so that both engines work on equal data. Both writers loop
 * from 1 to n over scan_row, which cuts the fields out of one 64-bit hash and keeps no state
 * between calls. ensure_scan_files runs a writer only where its file is absent or too short.
 */
#include "common/scan_data.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/dbf_format.h"

namespace kwz::bench {

namespace {

// splitmix64: a fixed, portable sequence per row.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const char* kFirst[] = {"John", "Mary", "Peter", "Anna", "James", "Olga", "Ivan", "Linda",
                        "Robert", "Elena", "Michael", "Sara", "David", "Nina", "Paul", "Kate"};
// Three of these twenty names contain SMITH once upper-cased and about half of the amounts exceed
// 500, so kScanFilter passes about 7.5% of the rows. Changing a list leaves the DBF's size as it
// was, so delete existing data files afterwards or they will be reused.
const char* kLast[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson", "Smithson", "Evans",
                       "Goldsmith", "Walker", "White", "Roberts", "Green", "Hall", "Wood",
                       "Clarke", "Jackson", "Hill", "Moore", "Young", "Harris"};
const char* kCity[] = {"London", "Paris", "Berlin", "Madrid", "Rome", "Vienna", "Prague",
                       "Warsaw", "Oslo", "Lisbon", "Dublin", "Athens"};

template <class T, size_t N>
constexpr size_t count_of(T (&)[N]) { return N; }

bool file_size_is(const std::string& p, uint64_t min) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= min;
}

}  // namespace

ScanRow scan_row(uint32_t i) {
  uint64_t r = mix(i);
  ScanRow row;
  row.id = i;
  row.name = std::string(kFirst[r % count_of(kFirst)]) + " " + kLast[(r >> 8) % count_of(kLast)];
  row.city = kCity[(r >> 16) % count_of(kCity)];
  row.cents = static_cast<int64_t>((r >> 24) % 100000);  // 0.00 .. 999.99
  // Years run from 1940 to 2005, and days stop at 28 so that each date exists in its month. With d
  // = 400 the year is 1941, the month 1 + 35 / 31 = 2 and the day 1 + 400 % 28 = 9.
  uint64_t d = (r >> 44) % (66 * 365);
  row.year = 1940 + static_cast<int>(d / 365);
  row.month = 1 + static_cast<int>((d % 365) / 31 % 12);
  row.day = 1 + static_cast<int>(d % 28);
  row.active = ((r >> 60) & 1) != 0;
  if (i % 10 == 0) row.notes = "Note for " + row.name + ": customer since " + std::to_string(row.year + 20);
  return row;
}

bool write_scan_dbf(const std::string& dbf_path, uint32_t n) {
  using namespace kwz::engine;
  std::vector<FieldSpec> defs = {{"ID", 'N', 8, 0},     {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0},
                                  {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0},
                                  {"NOTES", 'M', 10, 0}};
  DbfHeader h;
  std::string why;
  if (build_dbf_header(defs, 0xF5, 0x03, &h, &why)) {
    std::fprintf(stderr, "gen: %s\n", why.c_str());
    return false;
  }
  h.record_count = n;
  std::string memo_path = dbf_path.substr(0, dbf_path.size() - 4) + ".fpt";
  FILE* f = std::fopen(dbf_path.c_str(), "wb");
  FILE* m = std::fopen(memo_path.c_str(), "wb");
  if (!f || !m) {
    std::fprintf(stderr, "gen: cannot write %s: %s\n", dbf_path.c_str(), std::strerror(errno));
    if (f) std::fclose(f);
    if (m) std::fclose(m);
    return false;
  }
  std::string hdr = serialize_dbf_header(h);
  std::fwrite(hdr.data(), 1, hdr.size(), f);
  const uint32_t bs = 64;
  // The 512-byte memo header takes up blocks 0 to 7, so the first note goes to block 512 / 64 = 8.
  uint32_t next = 512 / bs;
  std::string mh(512, '\0');
  std::fwrite(mh.data(), 1, mh.size(), m);  // rewritten at the end with next-free
  std::string rec(h.record_length, ' ');
  char buf[64];
  for (uint32_t i = 1; i <= n; ++i) {
    ScanRow r = scan_row(i);
    // Blanking clears what the previous row left, such as a longer name or a memo number, and
    // keeps byte 0, the deletion flag, blank for a live record. The offsets below add up the
    // widths in defs: 1 + 8 = 9, 9 + 30 = 39, up to a length of 90.
    std::memset(rec.data(), ' ', rec.size());
    std::snprintf(buf, sizeof buf, "%8u", r.id);
    std::memcpy(&rec[1], buf, 8);
    std::memcpy(&rec[9], r.name.data(), std::min<size_t>(30, r.name.size()));
    std::memcpy(&rec[39], r.city.data(), std::min<size_t>(20, r.city.size()));
    std::snprintf(buf, sizeof buf, "%12.2f", static_cast<double>(r.cents) / 100.0);
    std::memcpy(&rec[59], buf, 12);
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", r.year, r.month, r.day);
    std::memcpy(&rec[71], buf, 8);
    rec[79] = r.active ? 'T' : 'F';
    if (!r.notes.empty()) {
      std::snprintf(buf, sizeof buf, "%10u", next);
      std::memcpy(&rec[80], buf, 10);
      // A memo entry is a big-endian type (1 for text) and length, then the text, padded to whole
      // blocks: 47 characters make 55 bytes and take one block of 64.
      std::string blk(8, '\0');
      put_u32be(blk.data(), 1);
      put_u32be(blk.data() + 4, static_cast<uint32_t>(r.notes.size()));
      blk += r.notes;
      blk.resize((blk.size() + bs - 1) / bs * bs, '\0');
      std::fwrite(blk.data(), 1, blk.size(), m);
      next += static_cast<uint32_t>(blk.size() / bs);
    }
    std::fwrite(rec.data(), 1, rec.size(), f);
  }
  std::fputc(0x1A, f);
  // The next free block is known only now, so the first 8 header bytes are written again, with the
  // block size big-endian in bytes 6 and 7.
  put_u32be(mh.data(), next);
  mh[6] = 0;
  mh[7] = static_cast<char>(bs);
  std::fseek(m, 0, SEEK_SET);
  std::fwrite(mh.data(), 1, 8, m);
  bool ok = std::fclose(f) == 0;
  // fclose stands left of && so that the memo is closed even when closing the table failed.
  ok = std::fclose(m) == 0 && ok;
  return ok;
}

bool write_scan_sqlite(const std::string& db_path, uint32_t n) {
  std::remove(db_path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "gen: cannot open %s\n", db_path.c_str());
    return false;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                   "CREATE TABLE people(id INTEGER, name TEXT, city TEXT, amount REAL, born TEXT,"
                   " active INTEGER, notes TEXT); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO people VALUES(?,?,?,?,?,?,?)", -1, &st, nullptr);
  char born[16];
  for (uint32_t i = 1; i <= n; ++i) {
    ScanRow r = scan_row(i);
    std::snprintf(born, sizeof born, "%04d-%02d-%02d", r.year, r.month, r.day);
    sqlite3_bind_int(st, 1, static_cast<int>(r.id));
    sqlite3_bind_text(st, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, r.city.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 4, static_cast<double>(r.cents) / 100.0);
    sqlite3_bind_text(st, 5, born, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 6, r.active);
    // Bindings survive sqlite3_reset, so without this NULL row 11 would repeat the note of row 10.
    if (r.notes.empty()) sqlite3_bind_null(st, 7);
    else sqlite3_bind_text(st, 7, r.notes.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

bool ensure_scan_files(const std::string& dir, uint32_t n, std::string* dbf, std::string* sqlite) {
  std::string base = dir + "/people_" + std::to_string(n);
  *dbf = base + ".dbf";
  *sqlite = base + ".sqlite";
  // A 32-byte header, seven field descriptors and a terminator, then 90 bytes a record: 900,257
  // for n = 10,000. SQLite rows vary in length, so that file is only held to a loose floor.
  const uint64_t dbf_size = 32 + 7 * 32 + 1 + uint64_t(n) * 90;
  if (!file_size_is(*dbf, dbf_size) && !write_scan_dbf(*dbf, n)) return false;
  if (!file_size_is(*sqlite, uint64_t(n) * 20) && !write_scan_sqlite(*sqlite, n)) return false;
  return true;
}

long peak_rss_kib() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace kwz::bench
