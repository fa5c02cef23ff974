// Tables through the engine interface: create, open, fields, moves, records, memos, pack, zap.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// The order is part of the tests: field positions count from 1, so AMOUNT must stay third and the
// list must stay six long for CreateDescribesFieldsAndVersion. ID's width of 8 also matters, since
// other tests use nine digits as a value that does not fit and take the last digit at offset 7.
const char* kFields = "ID,N,8,0;NAME,C,30,0;AMOUNT,N,12,2;BORN,D;ACTIVE,L;NOTES,M;";

// The settings calls take no handle, so a value left by one test would reach the next. SetUp
// therefore puts back the two that the tests here change most, and the dates written by make()
// rely on the YYYYMMDD format it sets.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    set_date_format("YYYYMMDD");
  }
  // GoogleTest calls TearDown before it destroys the fixture, so the engine shuts down while the
  // directory held by dir still exists. Several tests count on this and leave their handles open.
  void TearDown() override { application_exit(); }
  // A table of n records: ID = i, NAME = "name i", NOTES on every third.
  Handle make(const std::string& name, int n, int type = kTypeCdx) {
    Handle h = create(dir.file(name), kFields, type);
    for (int i = 1; i <= n; ++i) {
      EXPECT_OK(append_blank(h));
      EXPECT_OK(write_field_text(h, "ID", std::to_string(i)));
      EXPECT_OK(write_field_string(h, "NAME", "name " + std::to_string(i)));
      EXPECT_OK(write_field_text(h, "AMOUNT", std::to_string(i * 10) + ".50"));
      EXPECT_OK(write_field_date(h, "BORN", "19800115"));
      EXPECT_OK(write_field_logical(h, "ACTIVE", i % 2 == 0));
      // With n = 9 the memos land on records 3, 6 and 9; the others keep an empty memo field,
      // which the tests read as length 0 or as an empty string.
      if (i % 3 == 0) { EXPECT_OK(write_field_string(h, "NOTES", "memo of " + std::to_string(i))); }
    }
    // Commits the last record. With n = 0 the loop never runs, and the call must still succeed on
    // a table without records.
    EXPECT_OK(write_record(h));
    return h;
  }
  ScratchDir dir;
};

// The table type alters the version byte only when there is a memo field: both types give 0x03
// without one, and with one they part into 0x83 with a .dbt and 0xF5 with a .fpt.
TEST_F(TableTest, CreateDescribesFieldsAndVersion) {
  struct Case {
    int type;
    std::string fields;
    uint8_t version;
    std::string memo_ext;
  } cases[] = {
      {kTypeNtx, "A,C,5,0;", 0x03, ""},
      {kTypeNtx, "A,C,5,0;M,M;", 0x83, ".dbt"},
      {kTypeCdx, "A,C,5,0;", 0x03, ""},
      {kTypeCdx, "A,C,5,0;M,M;", 0xF5, ".fpt"},
  };
  // Gives each case its own file, t0.dbf to t3.dbf, so a memo file left by one case cannot satisfy
  // the check of another.
  int k = 0;
  for (const Case& c : cases) {
    std::string path = dir.file("t" + std::to_string(k++) + ".dbf");
    Handle h = create(path, c.fields, c.type);
    ASSERT_NE(h, 0);
    EXPECT_OK(close_table(h));
    std::string bytes = read_file(path);
    // Must stop the test on a short file, because the lines below index byte 29 and call back().
    ASSERT_GE(bytes.size(), 33u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), c.version) << c.fields;
    EXPECT_EQ(bytes.back(), '\x1A');
    EXPECT_EQ(static_cast<uint8_t>(bytes[29]), 0x65);  // OEM tables carry 866
    if (!c.memo_ext.empty()) {
      // Cutting four characters drops ".dbf", so t1.dbf is paired with t1.dbt.
      EXPECT_TRUE(fs::exists(path.substr(0, path.size() - 4) + c.memo_ext));
    }
  }
  Handle h = make("f.dbf", 0);
  int32_t n = 0;
  EXPECT_OK(field_count(h, &n));
  EXPECT_EQ(n, 6);
  std::string name;
  EXPECT_OK(field_name(h, 3, &name));
  EXPECT_EQ(name, "AMOUNT");
  // Six fields are numbered 1 to 6, so 7 is the first position past the end.
  EXPECT_EQ(field_name(h, 7, &name), kNoSuchField);
  int32_t type = 0, len = 0, dec = 0;
  // The lower-case name must find the same field as AMOUNT does: name lookup ignores case.
  EXPECT_OK(field_type(h, "amount", &type));
  EXPECT_OK(field_length(h, "AMOUNT", &len));
  EXPECT_OK(field_decimals(h, "AMOUNT", &dec));
  EXPECT_EQ(type, kFieldNumeric);
  EXPECT_EQ(len, 12);
  EXPECT_EQ(dec, 2);
  EXPECT_OK(field_type(h, "NOTES", &type));
  EXPECT_EQ(type, kFieldMemo);
  EXPECT_OK(field_type(h, "BORN", &type));
  EXPECT_EQ(type, kFieldDate);
  EXPECT_EQ(field_type(h, "NOPE", &type), kNoSuchField);
  std::string full;
  EXPECT_OK(full_file_name(h, &full));
  // The engine reports a resolved path, so the expected one goes through canonical() too; a
  // scratch directory reached through a symbolic link would otherwise compare unequal.
  EXPECT_EQ(full, fs::canonical(dir.file("f.dbf")).string());
}

TEST_F(TableTest, OtherVersionBytesAreRead) {
  // Tables without memo fields read the same under every classic-layout version byte.
  for (int v : {0x03, 0x05, 0x07, 0x30, 0x31, 0x43, 0x63, 0x83, 0xF5, 0xFB}) {
    std::string path = dir.file("v" + std::to_string(v) + ".dbf");
    Handle h = create(path, "A,C,4,0;N,N,3,0;");
    EXPECT_OK(append_blank(h));
    EXPECT_OK(write_field_string(h, "A", "abcd"));
    // The table has to be closed before its bytes are patched, so that the record is on disk and
    // no open handle works on the file being rewritten.
    EXPECT_OK(close_table(h));
    std::string b = read_file(path);
    // Only the version byte changes. The field list has no memo, so bytes such as 0x83 and 0xF5,
    // which create gives to tables with a memo, must open here without one.
    b[0] = static_cast<char>(v);
    write_file(path, b);
    h = open(path);
    ASSERT_NE(h, 0) << v;
    EXPECT_OK(go_top(h));
    EXPECT_EQ(text(h, "A"), "abcd") << v;
    EXPECT_OK(close_table(h));
  }
  // A block-header memo file with 64-byte blocks, under its own version byte and under the
  // plain memo's (some tools write it so; the first block's signature tells).
  for (int version : {0x8B, 0x83}) {
    std::string path = dir.file("b" + std::to_string(version) + ".dbf");
    Handle h = create(path, "M,M;", kTypeNtx);
    EXPECT_OK(append_blank(h));
    // A throwaway memo: its purpose is a table with one record and a .dbt beside it. The pointer
    // and the whole memo file are replaced by hand below.
    EXPECT_OK(write_field_text(h, "M", "x"));
    EXPECT_OK(close_table(h));
    std::string b = read_file(path);
    b[0] = static_cast<char>(version);
    // The file ends with the record's 10-byte memo pointer and the 0x1A end mark, so the pointer
    // starts 11 bytes from the end. It becomes block number 1, right-aligned in text form.
    b.replace(b.size() - 11, 10, "         1");
    write_file(path, b);
    std::string memo(64, '\0');
    memo[0] = 2;  // next free block
    // The block size. With 64-byte blocks, block 1 begins at byte 64, directly after this header,
    // which is where the entry is appended.
    memo[20] = 64;
    std::string text_ = "block header memo text, longer than one block of sixty-four bytes!";
    // Its length counts two end marks after the text, as some writers do.
    std::string entry = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + text_ + "\x1A\x1A";
    // The stored length covers the 8-byte block header as well as the text and the two end marks:
    // 66 + 8 + 2 = 76. Reading must give back just the 66 characters, without the marks.
    entry[4] = static_cast<char>(text_.size() + 10);
    memo += entry;
    write_file(dir.file("b" + std::to_string(version) + ".dbt"), memo);
    h = open(path, kOpenShared, kTypeNtx);
    ASSERT_NE(h, 0);
    EXPECT_OK(go_top(h));
    std::string m;
    EXPECT_OK(memo_text(h, "M", &m));
    EXPECT_EQ(m, text_) << version;
    EXPECT_OK(write_field_string(h, "M", "replaced"));
    EXPECT_OK(write_record(h));
    EXPECT_OK(memo_text(h, "M", &m));
    EXPECT_EQ(m, "replaced") << version;
    EXPECT_OK(close_table(h));
    // The new text went in with a block header, as the file's other memos have.
    std::string after = read_file(dir.file("b" + std::to_string(version) + ".dbt"));
    EXPECT_EQ(after.substr(64, 4), std::string("\xFF\xFF\x08\x00", 4)) << version;
  }
}

TEST_F(TableTest, VersionByte84IsTheClassicLayoutWithItsDbt) {
  // Some writers mark a classic table with a plain .dbt memo file 0x84.
  std::string path = dir.file("v84.dbf");
  Handle h = create(path, "N,C,5;M,M;", kTypeNtx);
  EXPECT_OK(append_blank(h));
  EXPECT_OK(write_field_string(h, "N", "first"));
  EXPECT_OK(write_field_text(h, "M", "a memo under 0x84"));
  EXPECT_OK(close_table(h));
  std::string b = read_file(path);
  // Confirms the starting point: create wrote 0x83, so the patch to 0x84 is the sole difference
  // between the two files.
  ASSERT_EQ(static_cast<uint8_t>(b[0]), 0x83u);
  b[0] = static_cast<char>(0x84);
  write_file(path, b);

  h = open(path);
  ASSERT_NE(h, 0) << last_error_text();
  EXPECT_OK(go_top(h));
  EXPECT_EQ(text(h, "N"), "first");
  std::string m;
  EXPECT_OK(memo_text(h, "M", &m));
  EXPECT_EQ(m, "a memo under 0x84");
  EXPECT_OK(write_field_text(h, "M", "changed"));
  EXPECT_OK(close_table(h));
  // The file keeps its own version byte, and the new text is in the .dbt.
  EXPECT_EQ(static_cast<uint8_t>(read_file(path)[0]), 0x84u);
  // The 0x1A in the search string is the end mark of a plain .dbt memo, so this checks that the
  // new text was closed properly as well as stored.
  EXPECT_NE(read_file(dir.file("v84.dbt")).find("changed\x1A"), std::string::npos);
}

TEST_F(TableTest, BadFieldListsAreRefused) {
  // In order: an empty list, a missing type, an unknown type, a missing length, a name starting
  // with a digit, a duplicate name, a numeric field too wide, too many decimals and a zero length.
  // In N,5,4 the four decimals leave one character, enough for the point but not for a digit
  // before it.
  const char* bad[] = {"", "A;", "A,X,3;", "A,C;", "1A,C,3;", "A,C,3;A,C,4;", "N,N,30,0;",
                       "N,N,5,4;", "A,C,0;"};
  for (const char* f : bad) {
    Handle h = 0;
    EXPECT_EQ(create_table(0, dir.file("bad.dbf"), "", kTypeCdx, 1, 1, 2, -1, f, &h), kBadFieldList) << f;
    EXPECT_NE(last_error_text().find("bad.dbf"), std::string::npos);
  }
  Handle h = 0;
  // Type 4 is refused as an argument by both create and open, while a known type with an absent
  // file gives kFileNotFound.
  EXPECT_EQ(create_table(0, dir.file("x.xdt"), "", 4, 1, 1, 2, -1, "A,C,3;", &h), kBadArgument);
  EXPECT_EQ(open_table(0, dir.file("x.xdt"), "", 4, 1, 1, 2, 4, &h), kBadArgument);
  EXPECT_EQ(open_table(0, dir.file("none.dbf"), "", kTypeCdx, 1, 1, 2, 4, &h), kFileNotFound);
}

TEST_F(TableTest, ValuesRoundTripAfterReopen) {
  for (int type : {kTypeNtx, kTypeCdx}) {
    std::string name = "rt" + std::to_string(type) + ".dbf";
    Handle h = make(name, 5, type);
    EXPECT_OK(close_table(h));
    h = open(dir.file(name), kOpenShared, type);
    uint32_t count = 0;
    EXPECT_OK(record_count(h, kCountRefresh, &count));
    EXPECT_EQ(count, 5u);
    EXPECT_OK(go_to(h, 3));
    // Numbers come back right-aligned to the field width and characters padded on the right: "3"
    // fills 8 places, and "name 3" gets 24 spaces to reach 30.
    EXPECT_EQ(text(h, "ID"), "       3");
    EXPECT_EQ(text(h, "NAME"), "name 3" + std::string(24, ' '));
    EXPECT_EQ(text(h, "AMOUNT"), "       30.50");
    EXPECT_EQ(text(h, "BORN"), "19800115");
    // Starts as the opposite of the expected value, so a call that succeeds without setting its
    // output is caught. Record 3 is odd, hence false.
    bool b = true;
    EXPECT_OK(read_field_logical(h, "ACTIVE", &b));
    EXPECT_FALSE(b);
    uint32_t len = 0;
    EXPECT_OK(memo_length(h, "NOTES", &len));
    EXPECT_EQ(len, 9u);
    std::string memo;
    EXPECT_OK(memo_text(h, "NOTES", &memo));
    EXPECT_EQ(memo, "memo of 3");
    EXPECT_OK(go_to(h, 2));
    EXPECT_OK(memo_length(h, "NOTES", &len));
    // Record 2 was never given a memo; that reads as length 0 with a success code, not as an
    // error.
    EXPECT_EQ(len, 0u);
    EXPECT_OK(read_field_logical(h, "ACTIVE", &b));
    EXPECT_TRUE(b);
    // The format governs only the text form of a date. The value written as 19800115 now reads as
    // 15.01.1980 without the record being written again.
    set_date_format("DD.MM.YYYY");
    EXPECT_EQ(text(h, "BORN"), "15.01.1980");
    EXPECT_OK(write_field_date(h, "BORN", "31.12.1999"));
    // The day is checked against the calendar: 31 February fits the pattern but does not exist.
    EXPECT_EQ(write_field_date(h, "BORN", "31.02.1999"), kBadValue);
    // A date with its separators in place and blanks for the digits is a valid way to empty the
    // field. It reads back in the shape of the current format, so under YYYYMMDD it is eight
    // spaces.
    EXPECT_OK(write_field_date(h, "BORN", "  .  .    "));
    EXPECT_EQ(text(h, "BORN"), "  .  .    ");
    // Needed for the second pass of the loop too, since make() writes BORN as 19800115.
    set_date_format("YYYYMMDD");
    EXPECT_EQ(text(h, "BORN"), "        ");
    EXPECT_EQ(write_field_text(h, "ID", "123456789"), kBadValue);
    EXPECT_EQ(write_field_logical(h, "NAME", true), kFieldType);
    EXPECT_OK(close_table(h));
  }
}

TEST_F(TableTest, MovesFollowTheDriverContract) {
  Handle h = make("m.dbf", 3);
  bool bof = false, eof = false;
  uint32_t r = 0;
  EXPECT_OK(go_top(h));
  EXPECT_OK(record_number(h, kRecnoIgnoreFilter, &r));
  EXPECT_EQ(r, 1u);
  // A move that runs off either end returns kNoCurrentRecord but still changes the position, here
  // to the beginning of file.
  EXPECT_EQ(skip(h, -1), kNoCurrentRecord);
  EXPECT_OK(at_bof(h, &bof));
  EXPECT_TRUE(bof);
  std::string s;
  EXPECT_EQ(read_field_text(h, "ID", &s), kNoCurrentRecord);
  // One step forward from the beginning of file lands on record 1, not on record 2.
  EXPECT_OK(skip(h, 1));
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 1u);
  EXPECT_OK(skip(h, 2));
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 3u);
  EXPECT_EQ(skip(h, 1), kNoCurrentRecord);
  EXPECT_OK(at_eof(h, &eof));
  EXPECT_TRUE(eof);
  EXPECT_OK(record_number(h, 2, &r));
  // The end of file counts as one past the last record: 3 records give 4.
  EXPECT_EQ(r, 4u);
  EXPECT_EQ(read_field_text(h, "ID", &s), kNoCurrentRecord);
  uint32_t len = 7;
  EXPECT_EQ(memo_length(h, "NOTES", &len), kNoCurrentRecord);
  EXPECT_EQ(skip(h, 1), kNoCurrentRecord);
  EXPECT_OK(skip(h, -1));  // from EOF onto the last record
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 3u);
  EXPECT_OK(go_bottom(h));
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 3u);
  // Unlike skip, go_to reports success for a number outside the table. 0, 4 and 99 each end up at
  // the end of file, with record number 4.
  for (uint32_t n : {0u, 4u, 99u}) {
    EXPECT_OK(go_to(h, n));
    EXPECT_OK(at_eof(h, &eof));
    EXPECT_TRUE(eof) << n;
    EXPECT_OK(record_number(h, 2, &r));
    EXPECT_EQ(r, 4u);
  }
  EXPECT_OK(go_to(h, 2));
  EXPECT_OK(skip(h, 0));
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 2u);
  EXPECT_EQ(skip(h, 5), kNoCurrentRecord);
  // Starts from the end of file, where the failed skip above left the table; five back from
  // position 4 passes record 1.
  EXPECT_EQ(skip(h, -5), kNoCurrentRecord);
  EXPECT_OK(at_bof(h, &bof));
  EXPECT_TRUE(bof);

  Handle e = make("empty.dbf", 0);
  EXPECT_OK(go_top(e));
  EXPECT_OK(at_bof(e, &bof));
  EXPECT_OK(at_eof(e, &eof));
  // An empty table is at both ends at once, and a failed step back does not clear the end-of-file
  // flag.
  EXPECT_TRUE(bof && eof);
  EXPECT_EQ(skip(e, -1), kNoCurrentRecord);
  EXPECT_OK(at_eof(e, &eof));
  EXPECT_TRUE(eof);
  EXPECT_EQ(go_top(12345), kBadHandle);
}

TEST_F(TableTest, DeletedRecordsHideWhenAsked) {
  Handle h = make("d.dbf", 5);
  for (uint32_t r : {1u, 3u, 5u}) {
    EXPECT_OK(go_to(h, r));
    EXPECT_OK(delete_record(h));
  }
  EXPECT_OK(go_to(h, 3));
  bool del = false;
  EXPECT_OK(is_deleted(h, &del));
  EXPECT_TRUE(del);
  // From here records 1, 3 and 5 are hidden, so moves see only 2 and 4: go_top skips 1, and a step
  // on from 4 passes 5 and reaches the end.
  set_show_deleted(false);
  uint32_t r = 0, n = 0;
  EXPECT_OK(go_top(h));
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 2u);
  EXPECT_OK(skip(h, 1));
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 4u);
  EXPECT_EQ(skip(h, 1), kNoCurrentRecord);
  EXPECT_OK(go_bottom(h));
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 4u);
  EXPECT_OK(record_count(h, kCountRespectFilter, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_OK(record_count(h, kCountRefresh, &n));
  // kCountRefresh counts the hidden records too, so it still gives 5 where the filtered count
  // gives 2.
  EXPECT_EQ(n, 5u);
  EXPECT_OK(record_number(h, 2, &r));
  EXPECT_EQ(r, 4u);  // counting did not move
  // Going to a record by number reaches it even while it is hidden, which is what lets it be
  // recalled. The visible records are then 2, 3 and 4.
  EXPECT_OK(go_to(h, 3));
  EXPECT_OK(recall_record(h));
  EXPECT_OK(record_count(h, kCountRespectFilter, &n));
  EXPECT_EQ(n, 3u);
  set_show_deleted(true);
}

TEST_F(TableTest, PackKeepsMemosAndZapEmpties) {
  for (int type : {kTypeNtx, kTypeCdx}) {
    std::string name = "p" + std::to_string(type) + ".dbf";
    Handle h = make(name, 9, type);
    for (uint32_t r : {1u, 2u, 3u, 7u}) {
      EXPECT_OK(go_to(h, r));
      EXPECT_OK(delete_record(h));
    }
    // Deleting 1, 2, 3 and 7 leaves 4, 5, 6, 8 and 9. Record 3 takes its memo with it, while those
    // of 6 and 9 must follow their records to new positions.
    EXPECT_OK(pack(h));
    uint32_t n = 0;
    EXPECT_OK(record_count(h, kCountRefresh, &n));
    EXPECT_EQ(n, 5u);
    std::string ids, memos;
    EXPECT_OK(go_top(h));
    for (;;) {
      bool eof = false;
      EXPECT_OK(at_eof(h, &eof));
      if (eof) break;
      // ID is 8 wide and right-aligned, so offset 7 is its last digit; this is enough as the IDs
      // stay below 10.
      ids += text(h, "ID").substr(7) + ",";
      std::string m;
      EXPECT_OK(memo_text(h, "NOTES", &m));
      memos += m + ",";
      // skip returns a non-zero code on reaching the end, which ends the loop. The at_eof test
      // above is for a table that is empty from the start.
      if (skip(h, 1)) break;
    }
    EXPECT_EQ(ids, "4,5,6,8,9,");
    EXPECT_EQ(memos, ",,memo of 6,,memo of 9,");
    EXPECT_OK(close_table(h));
    // Counting again after a reopen shows that pack changed the file and not just the open table.
    h = open(dir.file(name), kOpenExclusive, type);
    EXPECT_OK(record_count(h, kCountRefresh, &n));
    EXPECT_EQ(n, 5u);
    EXPECT_OK(zap(h));
    EXPECT_OK(record_count(h, kCountRefresh, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_OK(append_blank(h));
    // Writing a memo after zap shows that the memo file is still usable and that the new pointer
    // leads to the new text.
    EXPECT_OK(write_field_string(h, "NOTES", "after zap"));
    EXPECT_OK(close_table(h));
    h = open(dir.file(name), kOpenShared, type);
    EXPECT_OK(go_top(h));
    std::string m;
    EXPECT_OK(memo_text(h, "NOTES", &m));
    EXPECT_EQ(m, "after zap");
    // pack and zap both need the table exclusively; the handle is now a shared one.
    EXPECT_EQ(pack(h), kExclusiveRequired);
    EXPECT_EQ(zap(h), kExclusiveRequired);
    EXPECT_OK(close_table(h));
  }
}

TEST_F(TableTest, MemoUpdatesReuseOrAppendButNeverShare) {
  for (int type : {kTypeNtx, kTypeCdx}) {
    std::string name = "mu" + std::to_string(type) + ".dbf";
    Handle h = make(name, 2, type);
    std::string memo_path = dir.file("mu" + std::to_string(type) + (type == kTypeNtx ? ".dbt" : ".fpt"));
    EXPECT_OK(go_to(h, 1));
    EXPECT_OK(write_field_string(h, "NOTES", "short"));
    EXPECT_OK(go_to(h, 2));
    EXPECT_OK(write_field_string(h, "NOTES", "other"));
    EXPECT_OK(write_record(h));
    size_t size1 = fs::file_size(memo_path);
    EXPECT_OK(go_to(h, 1));
    EXPECT_OK(write_field_string(h, "NOTES", "tiny"));  // the committed blocks stay: appended
    // Measured before write_record: the memo text goes into the file at the field write, ahead of
    // the record's commit.
    size_t size2 = fs::file_size(memo_path);
    EXPECT_GT(size2, size1);
    EXPECT_OK(write_field_string(h, "NOTES", "tine"));  // written since the commit: same blocks
    EXPECT_OK(write_record(h));
    EXPECT_EQ(fs::file_size(memo_path), size2);
    size1 = size2;
    std::string big(3000, 'x');
    EXPECT_OK(write_field_string(h, "NOTES", big));  // grows: appended
    EXPECT_OK(write_record(h));
    EXPECT_GT(fs::file_size(memo_path), size1);
    std::string m;
    EXPECT_OK(go_to(h, 2));
    EXPECT_OK(memo_text(h, "NOTES", &m));
    // Record 2 must keep its own text through the rewrites of record 1, which would fail if a
    // reused or appended block overlapped its memo.
    EXPECT_EQ(m, "other");
    EXPECT_OK(go_to(h, 1));
    EXPECT_OK(memo_text(h, "NOTES", &m));
    EXPECT_EQ(m, big);
    EXPECT_OK(write_field_string(h, "NOTES", ""));
    // Set to a non-zero value so that the 0 expected below has to come from the call.
    uint32_t len = 9;
    EXPECT_OK(memo_length(h, "NOTES", &len));
    EXPECT_EQ(len, 0u);
    // 0x1A ends a memo in a .dbt, so text containing it would be cut short on reading and is
    // refused. The literal is split because "\x1Ab" would take the b as another hex digit.
    if (type == kTypeNtx) { EXPECT_EQ(write_field_string(h, "NOTES", "a\x1A" "b"), kBadValue); }
    EXPECT_OK(close_table(h));
  }
}

TEST_F(TableTest, ReadOnlyAndLongCharacterFields) {
  Handle h = create(dir.file("long.dbf"), "T,C,300,0;N,N,5,0;");
  EXPECT_OK(append_blank(h));
  std::string v(300, 'a');
  // A length of 300 does not fit in one byte. The different last character exposes a value cut or
  // wrapped at a one-byte length, which a plain run of "a" could hide.
  v[299] = 'z';
  EXPECT_OK(write_field_string(h, "T", v));
  EXPECT_OK(close_table(h));
  h = open(dir.file("LONG.DBF"), kOpenShared | kOpenReadOnly);  // case-insensitive name
  int32_t len = 0;
  EXPECT_OK(field_length(h, "T", &len));
  EXPECT_EQ(len, 300);
  EXPECT_OK(go_top(h));
  EXPECT_EQ(text(h, "T"), v);
  EXPECT_EQ(write_field_text(h, "N", "1"), kReadOnly);
  EXPECT_EQ(append_blank(h), kReadOnly);
  EXPECT_OK(close_table(h));
}

TEST_F(TableTest, ErrorsCarryTextAndReachTheMessageHook) {
  std::string title, shown;
  set_message_box_hook([&](std::string_view t, std::string_view s) {
    title = t;
    shown = s;
  });
  Handle h = 0;
  EXPECT_EQ(open_table(0, dir.file("missing.dbf"), "", 2, 1, 1, 2, 4, &h), kFileNotFound);
  EXPECT_EQ(last_error_code(), kFileNotFound);
  EXPECT_OK(show_last_error("Error"));
  EXPECT_EQ(title, "Error");
  EXPECT_NE(shown.find("missing.dbf"), std::string::npos);
  // The hook holds references to title and shown, so it must be removed before these locals go out
  // of scope.
  set_message_box_hook(nullptr);
  EXPECT_STRNE(code_text(kDamagedTable), code_text(99999));
}

TEST_F(TableTest, SettingsAndConnections) {
  std::string f;
  EXPECT_OK(set_date_format("DD/MM/YY"));
  EXPECT_OK(get_date_format(&f));
  EXPECT_EQ(f, "DD/MM/YY");
  EXPECT_EQ(set_date_format("nonsense"), kBadArgument);
  int32_t e = 0;
  EXPECT_OK(set_epoch(1960));
  EXPECT_OK(get_epoch(&e));
  EXPECT_EQ(e, 1960);
  EXPECT_OK(set_server_type(2));
  // Only the refusal of 3 is checked here; the next line then sets 1, so that the 2 set above does
  // not carry over to later tests.
  EXPECT_EQ(set_server_type(3), kBadArgument);
  EXPECT_OK(set_server_type(1));
  Handle c = 0;
  EXPECT_EQ(connect(dir.file("nowhere"), &c), kNotConnected);
  EXPECT_OK(connect(dir.path(), &c));
  EXPECT_NE(c, 0);
  Handle h = 0;
  // The bare file name is resolved against the connection's directory. Other tests pass 0 for the
  // connection and give the full path.
  EXPECT_OK(create_table(c, "viaconn.dbf", "", 2, 1, 1, 2, -1, "A,C,2;", &h));
  EXPECT_TRUE(fs::exists(dir.file("viaconn.dbf")));
  // SetUp restores the date format but not the epoch, so 1960 would otherwise stay in force for
  // later tests.
  set_epoch(1900);
}

}  // namespace
}  // namespace kwz::engine::test

namespace kwz::engine::test {
namespace {

// Records written after the table grew past a cached window read back as written.
TEST(TableCache, ChangesAfterGrowthAreNotLostInOldWindows) {
  ScratchDir dir;
  // This test has no fixture, so it makes the setting itself and calls application_exit at the
  // end, while dir still exists.
  set_show_deleted(true);
  Handle h = create(dir.file("g.dbf"), "N,N,6,0;");
  for (int i = 1; i <= 50; ++i) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_text(h, "N", std::to_string(i)));
  }
  ASSERT_OK(go_top(h));
  for (int round = 0; round < 20; ++round) {
    ASSERT_OK(append_blank(h));  // the window of the last records grows
    ASSERT_OK(go_to(h, 10));     // read through the cache
    // The value differs in each round, so stale data shows as an earlier number: round 3 must read
    // "  1003", and an old copy would give 1002.
    ASSERT_OK(write_field_text(h, "N", std::to_string(1000 + round)));
    // The last record at this point: 50 from the start plus one for each round so far, so 51 in
    // round 0. Leaving record 10 also commits its change.
    ASSERT_OK(go_to(h, 51 + round));
    // Many other windows, to push the first one out.
    for (uint32_t r = 1; r <= 51u + round; r += 7) ASSERT_OK(go_to(h, r));
    ASSERT_OK(go_to(h, 10));
    EXPECT_EQ(text(h, "N"), "  " + std::to_string(1000 + round));
  }
  application_exit();
}

}  // namespace
}  // namespace kwz::engine::test

namespace kwz::engine::test {
namespace {

TEST(EngineCalls, BadHandlesAndMissingRecordsGiveTheirCodes) {
  ScratchDir dir;
  set_show_deleted(true);
  Handle h = create(dir.file("c.dbf"), "A,C,3,0;L,L;M,M;");
  std::string s;
  bool b = false;
  uint32_t u = 0;
  int32_t i = 0;
  uint32_t list[2];
  // Each entry fixes the other arguments of a call and leaves the handle open, so one list serves
  // both the bad-handle check and the no-record check. Results go to shared locals, whose contents
  // do not matter there.
  struct Call {
    const char* name;
    std::function<int32_t(Handle)> fn;
  } calls[] = {
      {"go_top", [](Handle x) { return go_top(x); }},
      {"go_bottom", [](Handle x) { return go_bottom(x); }},
      {"skip", [](Handle x) { return skip(x, 1); }},
      {"go_to", [](Handle x) { return go_to(x, 1); }},
      {"at_bof", [&](Handle x) { return at_bof(x, &b); }},
      {"at_eof", [&](Handle x) { return at_eof(x, &b); }},
      {"found", [&](Handle x) { return found(x, &b); }},
      {"refresh", [](Handle x) { return refresh(x); }},
      {"record_number", [&](Handle x) { return record_number(x, 1, &u); }},
      {"record_count", [&](Handle x) { return record_count(x, 6, &u); }},
      {"append_blank", [](Handle x) { return append_blank(x); }},
      {"delete_record", [](Handle x) { return delete_record(x); }},
      {"recall_record", [](Handle x) { return recall_record(x); }},
      {"is_deleted", [&](Handle x) { return is_deleted(x, &b); }},
      {"write_record", [](Handle x) { return write_record(x); }},
      {"read_field_text", [&](Handle x) { return read_field_text(x, "A", &s); }},
      {"read_field_logical", [&](Handle x) { return read_field_logical(x, "L", &b); }},
      {"memo_length", [&](Handle x) { return memo_length(x, "M", &u); }},
      {"memo_text", [&](Handle x) { return memo_text(x, "M", &s); }},
      {"write_field_text", [](Handle x) { return write_field_text(x, "A", "x"); }},
      {"write_field_date", [](Handle x) { return write_field_date(x, "A", ""); }},
      {"write_field_logical", [](Handle x) { return write_field_logical(x, "L", true); }},
      {"write_field_logical_at", [](Handle x) { return write_field_logical_at(x, 2, true); }},
      {"write_field_string", [](Handle x) { return write_field_string(x, "M", "x"); }},
      {"field_count", [&](Handle x) { return field_count(x, &i); }},
      {"field_name", [&](Handle x) { return field_name(x, 1, &s); }},
      {"field_type", [&](Handle x) { return field_type(x, "A", &i); }},
      {"full_file_name", [&](Handle x) { return full_file_name(x, &s); }},
      {"set_filter", [](Handle x) { return set_filter(x, ".T."); }},
      {"clear_filter", [](Handle x) { return clear_filter(x); }},
      {"expression_valid", [](Handle x) { return expression_valid(x, "1"); }},
      {"lock_record", [](Handle x) { return lock_record(x, 1); }},
      {"lock_table", [](Handle x) { return lock_table(x); }},
      {"locked_records", [&](Handle x) { return locked_records(x, list, 2, &i); }},
      {"pack", [](Handle x) { return pack(x); }},
      {"zap", [](Handle x) { return zap(x); }},
      {"close_table", [](Handle x) { return close_table(x); }},
  };
  // close_table is in the list but runs only with the bad handle; the second loop does not name
  // it, so h stays open for the checks below.
  for (const Call& c : calls) EXPECT_EQ(c.fn(987654), kBadHandle) << c.name;
  // At EOF of an empty table the record calls answer "no current record".
  for (const char* name : {"delete_record", "recall_record", "is_deleted", "read_field_text",
                           "read_field_logical", "memo_length", "memo_text", "write_field_text",
                           "write_field_logical", "write_field_logical_at", "write_field_string"}) {
    for (const Call& c : calls)
      if (std::string(c.name) == name) { EXPECT_EQ(c.fn(h), kNoCurrentRecord) << name; }
  }
  EXPECT_EQ(read_field_text(h, "NOPE", &s), kNoSuchField);
  // By position: only a shown field that is logical, and only its byte changes.
  EXPECT_EQ(write_field_logical_at(h, 0, true), kNoSuchField);
  EXPECT_EQ(write_field_logical_at(h, 4, true), kNoSuchField);
  EXPECT_EQ(write_field_logical_at(h, 1, true), kFieldType);
  ASSERT_OK(append_blank(h));
  ASSERT_OK(write_field_text(h, "A", "abc"));
  // Goes both ways and ends on true, the value looked for again after the commit and the move.
  for (bool v : {true, false, true}) {
    ASSERT_OK(write_field_logical_at(h, 2, v));
    ASSERT_OK(read_field_logical(h, "L", &b));
    EXPECT_EQ(b, v);
  }
  ASSERT_OK(write_record(h));
  ASSERT_OK(go_top(h));
  ASSERT_OK(read_field_logical(h, "L", &b));
  EXPECT_TRUE(b);
  ASSERT_OK(read_field_text(h, "A", &s));
  // "abc" fills its field completely, so a logical write that hit the neighbouring field would
  // change it.
  EXPECT_EQ(s, "abc");
  EXPECT_OK(close_table(h));
  EXPECT_EQ(close_table(h), kBadHandle);
  application_exit();
}

TEST(EngineCalls, RefreshDropsUncommittedChangesAndWriteRecordKeepsThem) {
  ScratchDir dir;
  Handle h = create(dir.file("r.dbf"), "A,C,5,0;");
  ASSERT_OK(append_blank(h));
  ASSERT_OK(write_field_string(h, "A", "one"));
  ASSERT_OK(write_record(h));
  ASSERT_OK(write_field_string(h, "A", "two"));
  // A change not yet committed is already visible through the same handle, so the refresh below
  // has something to drop.
  EXPECT_EQ(text(h, "A"), "two  ");
  ASSERT_OK(refresh(h));
  EXPECT_EQ(text(h, "A"), "one  ");
  ASSERT_OK(write_field_string(h, "A", "three"));
  ASSERT_OK(skip(h, 0));  // a move commits
  ASSERT_OK(refresh(h));
  EXPECT_EQ(text(h, "A"), "three");
  bool f = true;
  EXPECT_OK(found(h, &f));
  // No search has been made on this table, so the flag must be false; f starts as true to prove
  // that it was set.
  EXPECT_FALSE(f);
  application_exit();
}

}  // namespace
}  // namespace kwz::engine::test

namespace kwz::engine::test {
namespace {

// Variable-length columns of the extended family keep a shorter value's length in their last
// byte, flagged in the null flags column.
TEST(ExtendedTables, VarcharValuesHaveTheirTrueLength) {
  ScratchDir dir;
  // 32 bytes of header, two 32-byte field descriptors, the 0x0D terminator and 263 further header
  // bytes: 360 in total.
  std::string b(32 + 2 * 32 + 1 + 263, '\0');
  b[0] = 0x32;
  // The header length is the buffer's size, so it must be taken before the records are appended. A
  // record is 12 bytes: the deletion flag, 10 for NAME and 1 for the null flags.
  const uint16_t hl = static_cast<uint16_t>(b.size()), rl = 12;
  b[4] = 2;
  b[8] = static_cast<char>(hl & 0xFF), b[9] = static_cast<char>(hl >> 8);
  b[10] = static_cast<char>(rl);
  // Fills descriptor n in place. The offsets count the deletion flag as byte 0, so NAME starts at
  // 1 and the flags column at 1 + 10 = 11.
  auto field = [&](int n, const char* name, char type, int off, int len, int flags) {
    char* d = b.data() + 32 + 32 * n;
    std::memcpy(d, name, std::strlen(name));
    d[11] = type;
    d[12] = static_cast<char>(off);
    d[16] = static_cast<char>(len);
    d[18] = static_cast<char>(flags);
  };
  field(0, "NAME", 'V', 1, 10, 0);
  field(1, "_NullFlags", '0', 11, 1, 0x05);
  b[32 + 64] = 0x0D;
  // "abc" is shorter than 10, so the tenth byte of NAME holds its length, 3, and the flag bit is
  // set.
  std::string rec1 = std::string(" ") + "abc" + std::string(6, ' ') + "\x03" + "\x01";
  // A value of full width needs its last byte for data, so the flag is clear and that "9" must not
  // be taken for a length.
  std::string rec2 = std::string(" ") + "0123456789" + std::string(1, '\0');
  b += rec1 + rec2 + "\x1A";
  write_file(dir.file("v.dbf"), b);
  Handle h = open(dir.file("v.dbf"), kOpenExclusive);
  int32_t n = 0;
  EXPECT_OK(field_count(h, &n));
  // The null flags column is in the file but is not counted as a field.
  EXPECT_EQ(n, 1);
  int32_t type = 0;
  EXPECT_OK(field_type(h, "NAME", &type));
  EXPECT_EQ(type, kFieldVarchar);
  EXPECT_OK(go_to(h, 1));
  EXPECT_EQ(text(h, "NAME"), "abc");
  EXPECT_OK(go_to(h, 2));
  EXPECT_EQ(text(h, "NAME"), "0123456789");
  // The two writes swap the cases: record 2 goes from full to short and must gain the flag and a
  // length byte, while record 1 goes from short to full and must lose them.
  EXPECT_OK(write_field_string(h, "NAME", "xy"));
  EXPECT_OK(go_to(h, 1));
  EXPECT_OK(write_field_string(h, "NAME", "full width"));
  EXPECT_OK(close_table(h));
  std::string after = read_file(dir.file("v.dbf"));
  EXPECT_EQ(after.substr(hl, rl), " full width" + std::string(1, '\0'));
  // Record 2 starts at 360 + 12 = 372. Its NAME is "xy", seven spaces and the length 2, followed
  // by the flag byte set to 1.
  EXPECT_EQ(after.substr(hl + rl, rl), std::string(" xy") + std::string(7, ' ') + "\x02" + "\x01");
  application_exit();
}

}  // namespace
}  // namespace kwz::engine::test
