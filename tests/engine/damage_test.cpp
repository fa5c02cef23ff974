// Damaged tables and memo files: an error code and a text naming the file and the fault,
// never a crash, a hang or a silent wrong answer.  Ends with a mutation harness.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// Fixture for tests that edit tables on disk as raw bytes. A test has make() write a closed table,
// reads the file into a string, changes bytes at known offsets, writes it back and opens it again.
// A refused open is judged by its code and by last_error_text(). An open that goes on may leave
// its notice in those same two places, so they are read before another engine call.
class DamageTest : public ::testing::Test {
 protected:
  // Date-times are compared as eight digits such as 20000101, which depends on this format.
  void SetUp() override { set_date_format("YYYYMMDD"); }
  // Runs also when an ASSERT ends a test early with a table still open.
  void TearDown() override { application_exit(); }
  // A closed table of n records with a memo on each; answers its path.
  std::string make(const std::string& name, int n, int type = kTypeCdx) {
    std::string path = dir.file(name);
    Handle h = create(path, "ID,N,5,0;NAME,C,10,0;NOTE,M;", type);
    for (int i = 1; i <= n; ++i) {
      EXPECT_OK(append_blank(h));
      EXPECT_OK(write_field_text(h, "ID", std::to_string(i)));
      EXPECT_OK(write_field_string(h, "NAME", "n" + std::to_string(i)));
      // Memos go in by record order, so record 1's lies first in the memo file; the tests that
      // damage memos by offset count on this.
      EXPECT_OK(write_field_string(h, "NOTE", "note " + std::to_string(i)));
    }
    // The table has to be closed before its bytes are read or replaced behind the engine's back.
    EXPECT_OK(close_table(h));
    return path;
  }
  ScratchDir dir;
};

// 129 bytes: 32 fixed, 32 for each descriptor, and the terminator. It must follow the field list
// in make(), as must kRecord.
constexpr uint32_t kHeader = 32 + 3 * 32 + 1;  // three fields
// 26 bytes: the deletion flag at 0, ID at 1, NAME at 6 and the ten-digit memo pointer at 16.
constexpr uint32_t kRecord = 1 + 5 + 10 + 10;

// The file's length decides the count, not the header. Both open modes report the correction, but
// a shared open leaves the stored count alone, while after an exclusive one the header holds the
// corrected value.
TEST_F(DamageTest, RecordCountDisagreeingWithTheFileIsCorrected) {
  struct Case {
    const char* what;
    int keep_records;     // whole records left in the file
    bool partial;         // half a record more
    uint32_t header_count;
    uint32_t expect;
  } cases[] = {
      {"truncated in a record", 3, true, 5, 3},
      {"truncated after a record", 4, false, 5, 4},
      {"count never written after an append", 5, false, 4, 5},
      {"count of zero over records", 5, false, 0, 5},
  };
  // Numbers the files c0 to c7, so that a message naming the table can be matched to the very file
  // of this round.
  int k = 0;
  for (const Case& c : cases) {
    for (int options : {kOpenShared, kOpenExclusive}) {
      std::string name = "c" + std::to_string(k++) + ".dbf";
      std::string path = make(name, 5);
      std::string b = read_file(path);
      // Cuts behind the wanted records, which also drops the end mark. In the first case 129 + 3 *
      // 26 + 13 = 220 bytes remain: three whole records and half of a fourth, which must not be
      // counted.
      b.resize(kHeader + c.keep_records * kRecord + (c.partial ? kRecord / 2 : 0));
      put_u32(b, c.header_count);
      write_file(path, b);
      Handle h = open(path, options);
      ASSERT_NE(h, 0) << c.what;
      EXPECT_EQ(last_error_code(), kCountRepaired) << c.what;
      EXPECT_NE(last_error_text().find(name), std::string::npos) << last_error_text();
      uint32_t n = 0;
      EXPECT_OK(record_count(h, kCountRefresh, &n));
      EXPECT_EQ(n, c.expect) << c.what;
      // The last record's ID equals its position, so reading it proves that the bottom is the last
      // whole record. ID is five wide and right-aligned, hence four blanks before the digit.
      EXPECT_OK(go_bottom(h));
      EXPECT_EQ(text(h, "ID"), "    " + std::to_string(c.expect)) << c.what;
      EXPECT_OK(close_table(h));
      // The count's low byte is enough here, as no count in the cases exceeds 5.
      uint32_t stored = static_cast<unsigned char>(read_file(path)[4]);
      EXPECT_EQ(stored, options == kOpenExclusive ? c.expect : c.header_count) << c.what;
      // The shared open left the wrong count in the file. It takes an exclusive open and an
      // explicit repair to bring the header in line.
      if (options == kOpenShared) {
        h = open(path, kOpenExclusive);
        EXPECT_OK(repair_record_count(h));
        EXPECT_OK(close_table(h));
        EXPECT_EQ(static_cast<unsigned char>(read_file(path)[4]), c.expect);
      }
    }
  }
}

// A table without its memo file opens read-only, and then its header is not written either,
// also when the count in it disagrees with the file.
TEST_F(DamageTest, ReadOnlyForAMissingMemoFileRepairsNoCount) {
  std::string path = make("nomemo.dbf", 5);
  std::filesystem::remove(dir.file("nomemo.fpt"));
  std::string b = read_file(path);
  // Three records remain under a header that still says five, so there is a count to correct as
  // well as a memo file to miss.
  b.resize(kHeader + 3 * kRecord);
  write_file(path, b);
  // Exclusive on purpose: with the memo file present this mode would store the corrected count, as
  // the test above shows.
  Handle h = open(path, kOpenExclusive);
  ASSERT_NE(h, 0);
  bool ro = false;
  std::string why;
  EXPECT_OK(table_read_only(h, &ro, &why));
  EXPECT_TRUE(ro);
  EXPECT_NE(why.find("nomemo.fpt"), std::string::npos) << why;
  uint32_t n = 0;
  EXPECT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_OK(close_table(h));
  // In memory the count is 3, on disk it stays 5.
  EXPECT_EQ(static_cast<unsigned char>(read_file(path)[4]), 5);
}

// Each case breaks one header rule and expects its own wording, so a check that fires for another
// reason is noticed. Offsets used: 0 version, 8 and 9 header length, 10 and 11 record length, 15
// encryption flag. Descriptors start at 32, with the type at +11 and the width at +16; lengths are
// stored low byte first.
TEST_F(DamageTest, BrokenHeadersAreRefusedWithTheFileAndTheFault) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    int32_t code;
    const char* mentions;
  } cases[] = {
      {"too short", [](std::string& b) { b.resize(20); }, kDamagedTable, "too short"},
      {"unknown version", [](std::string& b) { b[0] = '\x99'; }, kDamagedTable, "version"},
      {"old version", [](std::string& b) { b[0] = '\x02'; }, kUnsupportedVersion, "version"},
      {"header length past the end", [](std::string& b) { b[8] = '\xFF', b[9] = '\x7F'; },
       kDamagedTable, "header length"},
      {"header length too small", [](std::string& b) { b[8] = 5, b[9] = 0; }, kDamagedTable, "header length"},
      {"record length zero", [](std::string& b) { b[10] = 0, b[11] = 0; }, kDamagedTable, "record length"},
      {"fields wider than the record", [](std::string& b) { b[10] = 10, b[11] = 0; }, kDamagedTable, "fields need"},
      {"a date of length 5", [](std::string& b) { b[32 + 11] = 'D'; }, kDamagedTable, "ID"},
      {"a field of length 0", [](std::string& b) { b[32 + 32 + 16] = 0; }, kDamagedTable, "NAME"},
      {"no descriptors", [](std::string& b) { b[32] = 0x0D; }, kDamagedTable, "no field"},
      {"encrypted", [](std::string& b) { b[15] = 1; }, kEncrypted, "encrypted"},
      {"descriptors without a terminator",
       [](std::string& b) { b[kHeader - 1] = 0, b[8] = kHeader + 1; }, kDamagedTable, "terminator"},
      {"a memo of 4 bytes in a classic table", [](std::string& b) { b[32 + 64 + 16] = 4; },
       kDamagedTable, "NOTE"},
      {"a memo of 10 bytes in an extended table", [](std::string& b) { b[0] = 0x30; },
       kDamagedTable, "NOTE"},
      {"more than 255 fields",
       [](std::string& b) {
         // The header is otherwise consistent, so the number of fields is what remains to object
         // to: hl = 32 + 32 * 256 + 1 = 8225, stored as 0x21 0x20, and a record length of 256 + 1
         // = 257, stored as 0x01 0x01.
         const uint32_t n = 256, hl = 32 + 32 * n + 1;
         b.assign(hl + 1, '\0');
         b[0] = 0x03;
         b[8] = static_cast<char>(hl & 0xFF), b[9] = static_cast<char>(hl >> 8);
         b[10] = static_cast<char>((n + 1) & 0xFF), b[11] = static_cast<char>((n + 1) >> 8);
         for (uint32_t i = 0; i < n; ++i) {
           std::string name = "F" + std::to_string(i);
           b.replace(32 + 32 * i, name.size(), name);
           b[32 + 32 * i + 11] = 'C';
           b[32 + 32 * i + 16] = 1;
         }
         // The terminator closes the descriptors, and the end mark follows at once because the
         // table has no records.
         b[hl - 1] = 0x0D;
         b[hl] = 0x1A;
       },
       kDamagedTable, "255"},
  };
  for (const Case& c : cases) {
    // A new table under the same name for each case, so no damage carries over. The refused open
    // gives no handle, and nothing needs closing in between.
    std::string path = make("h.dbf", 2);
    std::string b = read_file(path);
    c.damage(b);
    write_file(path, b);
    int32_t rc = 0;
    Handle h = open(path, kOpenShared, kTypeCdx, &rc);
    EXPECT_EQ(rc, c.code) << c.what << ": " << last_error_text();
    EXPECT_EQ(h, 0);
    EXPECT_NE(last_error_text().find("h.dbf"), std::string::npos) << last_error_text();
    EXPECT_NE(last_error_text().find(c.mentions), std::string::npos) << c.what << ": " << last_error_text();
  }
}

// Faults a table can be read with: open succeeds and says what it found.
TEST_F(DamageTest, OddHeadersOpenWithANotice) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    const char* mentions;
  } cases[] = {
      {"records longer than their fields", [](std::string& b) { b[10] = kRecord + 4; },
       "records of 30 bytes but the fields need 26"},
      {"an open transaction", [](std::string& b) { b[14] = 1; }, "transaction"},
  };
  for (const Case& c : cases) {
    // Without records a longer record length contradicts no data, so the notice can only be about
    // the header.
    std::string path = make("o.dbf", 0);
    std::string b = read_file(path);
    c.change(b);
    write_file(path, b);
    Handle h = open(path);
    ASSERT_NE(h, 0) << c.what;
    EXPECT_EQ(last_error_code(), kDamagedTable) << c.what;
    EXPECT_NE(last_error_text().find("o.dbf"), std::string::npos) << last_error_text();
    EXPECT_NE(last_error_text().find(c.mentions), std::string::npos) << last_error_text();
    EXPECT_OK(close_table(h));
  }
  // The binary types of the extended family mean nothing known in a classic table: the field
  // shows as unknown with its raw bytes, and the table is not written.
  struct Binary {
    char type;
    uint32_t width;
  } binary[] = {{'I', 4}, {'T', 8}, {'Y', 8}};
  for (const Binary& c : binary) {
    std::string path = dir.file("k.dbf");
    // X is created as text of the width the binary type has, so changing the type byte later
    // leaves the record layout valid.
    Handle h = create(path, "X,C," + std::to_string(c.width) + ",0;NAME,C,10,0;");
    EXPECT_OK(append_blank(h));
    EXPECT_OK(write_field_string(h, "X", std::string("abcdefgh").substr(0, c.width)));
    EXPECT_OK(write_field_string(h, "NAME", "n1"));
    EXPECT_OK(close_table(h));
    std::string b = read_file(path);
    // Byte 11 of the first descriptor is the type of X. The version byte stays classic, which is
    // what makes the type unknown.
    b[32 + 11] = c.type;
    write_file(path, b);
    h = open(path);
    ASSERT_NE(h, 0) << c.type << ": " << last_error_text();
    int32_t code = 0;
    EXPECT_OK(field_type(h, "X", &code));
    EXPECT_EQ(code, kFieldUnknown) << c.type;
    EXPECT_OK(go_top(h));
    EXPECT_EQ(text(h, "X"), std::string("abcdefgh").substr(0, c.width)) << c.type;
    // The filter engine must see the same raw bytes as the text read: for 'I' the expression is X
    // == "abcd". eof starts as true, so a failed call cannot pass for a match.
    EXPECT_OK(set_filter(h, "X == \"" + std::string("abcdefgh").substr(0, c.width) + "\""));
    EXPECT_OK(go_top(h));
    bool eof = true;
    EXPECT_OK(at_eof(h, &eof));
    EXPECT_FALSE(eof) << c.type;
    // NAME is an ordinary text field, but one unknown field makes the whole table read-only. The
    // value read next shows that the refused write did not reach the record buffer either.
    EXPECT_EQ(write_field_string(h, "NAME", "x"), kReadOnly) << c.type;
    EXPECT_EQ(text(h, "NAME"), "n1        ");
    EXPECT_OK(close_table(h));
  }
}

// Damaged or missing companion files: an open that fails names the damaged file and what is
// wrong, not the table; one that can go on says so in its notice (and the table's header
// keeps its structural-index flag).
TEST_F(DamageTest, CompanionFileFaultsNameTheFile) {
  struct Case {
    const char* what;
    const char* file;  // the companion damaged, beside d.dbf
    std::function<void(std::string&)> damage;  // null: the file is removed
    int options;
    int32_t open_code;    // the open's answer
    int32_t notice_code;  // when it opens: last_error_code() after it
    const char* mentions;
    bool read_only;
  } cases[] = {
      {"empty index, exclusive", "d.cdx", [](std::string& b) { b.clear(); }, kOpenExclusive,
       kIndexDamaged, 0, "too short", false},
      {"empty index, shared", "d.cdx", [](std::string& b) { b.clear(); }, kOpenShared, 0,
       kIndexDamaged, "opened without it", false},
      {"index cut in its header", "d.cdx", [](std::string& b) { b.resize(700); }, kOpenExclusive,
       kIndexDamaged, 0, "d.cdx", false},
      {"garbage index header", "d.cdx", [](std::string& b) { b.replace(0, 64, std::string(64, '\xA5')); },
       kOpenExclusive, kIndexDamaged, 0, "d.cdx", false},
      {"index missing", "d.cdx", nullptr, kOpenExclusive, 0, kBagNotFound, "structural index", false},
      {"empty memo file", "d.fpt", [](std::string& b) { b.clear(); }, kOpenShared, kDamagedMemo, 0,
       "too short", false},
      {"block size 0", "d.fpt", [](std::string& b) { b[6] = b[7] = 0; }, kOpenExclusive, 0,
       kDamagedMemo, "block size 0", true},
      {"memo file missing", "d.fpt", nullptr, kOpenExclusive, 0, kMemoMissing, "read-only", true},
  };
  for (const Case& c : cases) {
    // The round before may have left a damaged index here, which must not meet the new table of
    // the same name.
    fs::remove(dir.file("d.cdx"));
    std::string path = make("d.dbf", 30);
    Handle h = open(path, kOpenExclusive);
    Handle x;
    // Gives the table its structural index d.cdx and sets the flag in its header that the last
    // check of the loop looks for.
    ASSERT_OK(create_index(h, "", "NAME", "NAME", "", "", 0, &x));
    ASSERT_OK(close_table(h));
    const std::string file = dir.file(c.file);
    // An empty std::function tests as false, which is how a case asks for removal instead of
    // damage.
    if (c.damage) {
      std::string b = read_file(file);
      c.damage(b);
      write_file(file, b);
    } else {
      fs::remove(file);
    }
    int32_t rc = 0;
    h = open(path, c.options, kTypeCdx, &rc);
    EXPECT_EQ(rc, c.open_code) << c.what << ": " << last_error_text();
    // For a refused open the notice_code in the table is unused; the last error is then the open's
    // own answer.
    EXPECT_EQ(last_error_code(), c.open_code ? c.open_code : c.notice_code) << c.what;
    EXPECT_NE(last_error_text().find(c.file), std::string::npos) << c.what << ": " << last_error_text();
    EXPECT_NE(last_error_text().find(c.mentions), std::string::npos) << c.what << ": " << last_error_text();
    if (rc) continue;
    bool ro = false;
    std::string notice;
    EXPECT_OK(table_read_only(h, &ro, &notice));
    EXPECT_EQ(ro, c.read_only) << c.what;
    // The text given by table_read_only() names the companion even where the table is writable, as
    // with a missing index.
    EXPECT_NE(notice.find(c.file), std::string::npos) << c.what << ": " << notice;
    uint32_t n = 0;
    EXPECT_OK(record_count(h, kCountRefresh, &n));
    EXPECT_EQ(n, 30u) << c.what;
    EXPECT_OK(close_table(h));
    // Bit 0 of byte 28 is the structural index flag. It has to survive an open that went on
    // without the index, or later opens would not look for one.
    EXPECT_EQ(read_file(path)[28] & 0x01, 0x01) << c.what;
  }
}

// A date-time's day number is four raw bytes: any value reads, one that names no day (year
// past 9999, negative, garbage) as the empty date, in the text and in expressions alike.
TEST_F(DamageTest, DateTimeDayNumbersThatNameNoDayReadAsEmpty) {
  struct Case {
    uint32_t day;
    const char* text;
  } cases[] = {
      {2451545, "20000101"}, {5373484, "99991231"}, {5373485, "        "},
      {0x20000000, "        "}, {0x7FFFFFFF, "        "}, {0x80000000, "        "},
      {0xFFFFFFFF, "        "}, {0, "        "},
  };
  // The field is made as eight bytes of text and turned into a date-time below, so any bit pattern
  // can be stored without the engine's own checks on writing.
  std::string path = dir.file("dt.dbf");
  Handle h = create(path, "X,C,8,0;");
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_OK(append_blank(h));
  EXPECT_OK(close_table(h));
  std::string b = read_file(path);
  // The extended version byte is needed as well: in a classic table type T would read as an
  // unknown field.
  b[0] = 0x30;
  b[32 + 11] = 'T';
  const uint32_t header = 32 + 32 + 1;
  // A record is 9 bytes, the deletion flag and eight of data. The day goes into the first four,
  // low byte first: 2451545 is 0x00256859, stored as 59 68 25 00. The other four, the time, are
  // zero.
  for (size_t i = 0; i < std::size(cases); ++i)
    for (int k = 0; k < 8; ++k)
      b[header + i * 9 + 1 + k] = k < 4 ? static_cast<char>(cases[i].day >> (8 * k)) : '\0';
  write_file(path, b);
  h = open(path);
  ASSERT_NE(h, 0) << last_error_text();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_OK(go_to(h, uint32_t(i + 1)));
    EXPECT_EQ(text(h, "X"), cases[i].text) << cases[i].day;
  }
  // Through the expression engine: DTOS and YEAR see the same empty date.
  EXPECT_OK(set_filter(h, "EMPTY(X) .AND. YEAR(X) == 0 .AND. DTOS(X) == \"        \""));
  uint32_t n = 0;
  EXPECT_OK(record_count(h, kCountRespectFilter, &n));
  // Eight cases less the two that name a real day, 20000101 and 99991231.
  EXPECT_EQ(n, 6u);
  EXPECT_OK(close_table(h));
}

// One bad memo must not cost the rest of the table: record 1 reads while 2 and 3 fail, and the
// table itself opens. Both memo formats go through the same steps.
TEST_F(DamageTest, MemoFaultsAreReportedPerRecord) {
  for (int type : {kTypeNtx, kTypeCdx}) {
    std::string base = "m" + std::to_string(type);
    std::string path = make(base + ".dbf", 3, type);
    std::string memo = dir.file(base + (type == kTypeNtx ? ".dbt" : ".fpt"));
    // Record 2's pointer past the end of the memo file, record 3's not a number.
    std::string b = read_file(path);
    std::string far = "     99999";
    // Offset 16 in a record is its memo pointer: 129 + 26 + 16 = 171 for record 2, 197 for record
    // 3. Replacements are ten bytes long, so nothing after them moves.
    b.replace(kHeader + kRecord + 16, 10, far);
    b.replace(kHeader + 2 * kRecord + 16, 10, "   12x4   ");
    write_file(path, b);
    Handle h = open(path);
    std::string m;
    EXPECT_OK(go_to(h, 1));
    EXPECT_OK(memo_text(h, "NOTE", &m));
    EXPECT_EQ(m, "note 1");
    EXPECT_OK(go_to(h, 2));
    EXPECT_EQ(memo_text(h, "NOTE", &m), kDamagedMemo);
    EXPECT_NE(last_error_text().find(base), std::string::npos) << last_error_text();
    EXPECT_NE(last_error_text().find("past the end"), std::string::npos) << last_error_text();
    uint32_t len = 0;
    // Asking for the length alone must report the damage too, not answer 0.
    EXPECT_EQ(memo_length(h, "NOTE", &len), kDamagedMemo);
    EXPECT_OK(go_to(h, 3));
    EXPECT_EQ(memo_text(h, "NOTE", &m), kDamagedMemo);
    EXPECT_OK(close_table(h));
    // A memo whose length runs past the file (FPT) or that lost its end mark (DBT).
    b = read_file(memo);
    if (type == kTypeCdx) {
      // The FPT header takes 512 bytes, 8 blocks of 64, so the first memo starts at block 8. Its
      // length is at +4, high byte first: 6 becomes 0x7F000006, far past the end of the file.
      b[8 * 64 + 4] = '\x7F';
      write_file(memo, b);
      h = open(path);
      EXPECT_OK(go_to(h, 1));
      EXPECT_EQ(memo_text(h, "NOTE", &m), kDamagedMemo);
      EXPECT_NE(last_error_text().find("runs past"), std::string::npos) << last_error_text();
    } else {
      // The first DBT memo starts at 512, after a header block. Such a memo has no stored length,
      // so a missing end mark reads as text up to the end of the file: three bytes, "not".
      b.resize(512 + 3);  // the first memo cut short, no end mark
      write_file(memo, b);
      h = open(path);
      EXPECT_OK(go_to(h, 1));
      EXPECT_OK(memo_text(h, "NOTE", &m));
      EXPECT_EQ(m, "not");
    }
    EXPECT_OK(close_table(h));
    // No memo file: read-only, said so, memo reads fail clearly.
    fs::remove(memo);
    h = open(path);
    ASSERT_NE(h, 0);
    EXPECT_EQ(last_error_code(), kMemoMissing);
    EXPECT_OK(go_to(h, 1));
    EXPECT_EQ(memo_text(h, "NOTE", &m), kMemoMissing);
    // ID is no memo field, yet the write is refused, because the table as a whole is read-only.
    EXPECT_EQ(write_field_text(h, "ID", "1"), kReadOnly);
    EXPECT_EQ(text(h, "NAME"), "n1        ");
    EXPECT_OK(close_table(h));
  }
}

// Both formats tolerate a file that stops right after its data: the table without its end mark,
// the memo file without the padding of its last block.
TEST_F(DamageTest, EndMarkIsOptional) {
  std::string path = make("e.dbf", 3);
  std::string b = read_file(path);
  ASSERT_EQ(b.back(), '\x1A');
  b.pop_back();
  write_file(path, b);
  Handle h = open(path, kOpenExclusive);
  // A missing end mark is no disagreement about the count, so no repair may be reported.
  EXPECT_NE(last_error_code(), kCountRepaired);
  uint32_t n = 0;
  EXPECT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_OK(append_blank(h));
  EXPECT_OK(close_table(h));
  b = read_file(path);
  // 129 + 4 * 26 + 1 = 234 bytes: the new record starts where the third one ends, and the end mark
  // is back.
  EXPECT_EQ(b.size(), kHeader + 4 * kRecord + 1);
  EXPECT_EQ(b.back(), '\x1A');
  // A block memo file whose last memo is not padded to its block.
  std::string memo = dir.file("e.fpt");
  std::string m = read_file(memo);
  // "note 3" takes 8 + 6 = 14 bytes and so one block of 64, padded. The record appended above
  // wrote no memo, so record 3's is still the last.
  size_t last = m.size() - 64;
  // The lowest byte of the four-byte length, which is stored high byte first; 6 here.
  uint32_t len = static_cast<unsigned char>(m[last + 7]);
  m.resize(last + 8 + len);
  write_file(memo, m);
  h = open(path);
  EXPECT_OK(go_to(h, 3));
  std::string note;
  EXPECT_OK(memo_text(h, "NOTE", &note));
  EXPECT_EQ(note, "note 3");
  // A new memo still goes after it, never over it.
  EXPECT_OK(go_to(h, 1));
  // 200 characters and the 8 leading bytes need four blocks, so the memo cannot stay in its old
  // single one. The file now ends at 654, inside block 10; rounding that down to find room would
  // overwrite record 3's memo.
  EXPECT_OK(write_field_string(h, "NOTE", std::string(200, 'n')));
  EXPECT_OK(go_to(h, 3));
  EXPECT_OK(memo_text(h, "NOTE", &note));
  EXPECT_EQ(note, "note 3");
  EXPECT_OK(close_table(h));
}

// Mutations of a valid table and its memo file: whatever the damage, open answers a code or
// a table whose every record and memo reads without a crash; counts never exceed the data.
TEST_F(DamageTest, MutationHarness) {
  // A fixed seed, so the same build repeats the same mutations and a failure can be run again.
  std::mt19937 rng(20261222);
  // One limit for both table types together. A slow machine covers fewer rounds, it does not fail.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int runs = 0;
  for (int type : {kTypeNtx, kTypeCdx}) {
    std::string name = "z" + std::to_string(type);
    std::string path = make(name + ".dbf", 12, type);
    std::string memo = dir.file(name + (type == kTypeNtx ? ".dbt" : ".fpt"));
    const std::string good = read_file(path), good_memo = read_file(memo);
    for (int iter = 0; iter < 800 && std::chrono::steady_clock::now() < deadline; ++iter) {
      std::string b = good, m = good_memo;
      // About one round in three aims at the memo file. The memo pointer edit below changes the
      // table whichever file was chosen.
      std::string& target = rng() % 3 == 0 ? m : b;
      int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 5) {
          case 0:  // a byte in the header area
            // 140 covers the 129 header bytes and a little of the first record. The test for empty
            // is needed because an earlier cut may have left nothing, and a remainder by zero is
            // undefined.
            if (!target.empty()) target[rng() % std::min<size_t>(target.size(), 140)] = static_cast<char>(rng());
            break;
          case 1:  // a byte anywhere
            if (!target.empty()) target[rng() % target.size()] = static_cast<char>(rng());
            break;
          case 2:  // cut
            // The + 1 makes both ends possible, an empty file and an uncut one.
            target.resize(rng() % (target.size() + 1));
            break;
          case 3:  // garbage appended
            target.append(rng() % 300, static_cast<char>(rng()));
            break;
          default:  // a memo pointer made large
            // Digits are padded behind to exactly ten bytes, 42 becoming "42" and eight blanks, so
            // the record keeps its length. The size test keeps the replaced range inside a table
            // that may have been cut.
            if (b.size() > kHeader + 26) b.replace(kHeader + 16, 10, std::to_string(rng() % 100000000).append(10, ' ').substr(0, 10));
            break;
        }
      }
      // Both files are written whole from the good copies, so neither earlier damage nor a count
      // corrected by an exclusive open reaches the next round.
      write_file(path, b);
      write_file(memo, m);
      ++runs;
      int32_t rc = 0;
      Handle h = open(path, (iter % 2) ? kOpenShared : kOpenExclusive, type, &rc);
      if (rc != 0) {
        // The name without its extension, since the fault may lie in the table or in the memo
        // file.
        EXPECT_NE(last_error_text().find(name), std::string::npos) << last_error_text();
        continue;
      }
      uint32_t n = 0;
      EXPECT_OK(record_count(h, kCountRefresh, &n));
      // Widened to 64 bits first: a wild count times 26 could wrap in 32 bits and pass as small.
      EXPECT_LE(uint64_t(n) * kRecord, b.size());
      int32_t fields = 0;
      // Count and names are asked for anew, as an edit may have changed the descriptors.
      field_count(h, &fields);
      std::vector<std::string> names(static_cast<size_t>(fields));
      for (int32_t i = 0; i < fields; ++i) field_name(h, i + 1, &names[static_cast<size_t>(i)]);
      uint32_t seen = 0;
      go_top(h);
      // The limit on seen turns an endless walk into a failure: with n = 12 it stops at 13, which
      // the check after the loop rejects. Answers of the reads inside are ignored, because damaged
      // values may fail; what counts is that they return.
      for (bool eof = false; at_eof(h, &eof) == 0 && !eof && seen <= n; ++seen) {
        std::string s;
        for (const std::string& f : names) {
          int32_t t = 0;
          field_type(h, f, &t);
          if (t == kFieldMemo || t == kFieldGeneral || t == kFieldPicture) {
            uint32_t len = 0;
            memo_length(h, f, &len);
            memo_text(h, f, &s);
          } else {
            read_field_text(h, f, &s);
          }
        }
        // A skip that fails ends the walk of this table without failing the test.
        if (skip(h, 1)) break;
      }
      EXPECT_LE(seen, n);
      close_table(h);
    }
  }
  // Guards against passing without having tried a single mutation.
  EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace kwz::engine::test
