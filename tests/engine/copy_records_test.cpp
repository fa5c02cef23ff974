// Records carried in bulk into a new table, as a structure change carries them: in the order
// walked (natural or an index's), deleted ones left out, the kept fields' bytes as they were
// (reordered, renamed), memos written afresh, new fields blank; refused where it cannot be done
// in bulk, and a failed write leaves the new table as it was.
#include <gtest/gtest.h>

#include <functional>

#include "engine/engine.h"
#include "engine/field_copy.h"
#include "engine/index/build_stats.h"
#include "engine/io.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

class CopyRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    set_date_format("YYYYMMDD");
    set_show_deleted(false);
    Handle h = create(dir.file("old.dbf"), "ID,N,6,0;NAME,C,12,0;NOTES,M;BORN,D;", kTypeCdx);
    ASSERT_OK(close_table(h));
    old = open(dir.file("old.dbf"), kOpenExclusive);
    const char* names[] = {"pear", "apple", "fig", "kiwi", "date", "lime", "plum", "cherry"};
    for (int i = 0; i < 8; ++i) {
      ASSERT_OK(append_blank(old));
      ASSERT_OK(write_field_text(old, "ID", std::to_string(i + 1)));
      ASSERT_OK(write_field_string(old, "NAME", names[i]));
      if (i % 3 == 0) {
        ASSERT_OK(write_field_string(old, "NOTES", std::string(700 * (i + 1), char('a' + i))));
      }
      ASSERT_OK(write_field_date(old, "BORN", "2020010" + std::to_string(i + 1)));
    }
    ASSERT_OK(go_to(old, 5));  // "date" goes
    ASSERT_OK(delete_record(old));
    ASSERT_OK(write_record(old));
    ASSERT_OK(create_index(old, "", "NAME", "NAME", "", "", kIndexCompound, &by_name));
    // The new structure: a field in front, BORN before the renamed NAME, no ID.
    Handle n = create(dir.file("new.dbf"), "EXTRA,C,4,0;BORN,D;LABEL,C,12,0;NOTES,M;", kTypeCdx);
    ASSERT_OK(close_table(n));
    neu = open(dir.file("new.dbf"), kOpenExclusive);
  }
  void TearDown() override {
    set_show_deleted(true);
    application_exit();
  }
  // "LABEL BORN notes-length EXTRA" of each new record.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    uint32_t n = 0;
    EXPECT_OK(record_count(neu, 0, &n));
    for (uint32_t r = 1; r <= n; ++r) {
      EXPECT_OK(go_to(neu, r));
      std::string notes;
      EXPECT_OK(memo_text(neu, "NOTES", &notes));
      out.push_back(text(neu, "LABEL") + "|" + text(neu, "BORN") + "|" + std::to_string(notes.size()) + "|" +
                    text(neu, "EXTRA"));
      if (!notes.empty() && notes.size() % 700 == 0) {
        EXPECT_EQ(notes, std::string(notes.size(), notes[0])) << r;
      }
    }
    return out;
  }
  ScratchDir dir;
  Handle old = 0, neu = 0, by_name = 0;
};

TEST_F(CopyRecords, CarriesTheWalkedRecordsInTheirOrder) {
  uint32_t copied = 0;
  // BORN (4) into 2, NAME (2) into 3, NOTES (3) into 4.
  ASSERT_OK(copy_records(by_name, neu, {4, 2, 3}, {2, 3, 4}, &copied));
  EXPECT_EQ(copied, 7u);
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "apple       |20200102|0|    ", "cherry      |20200108|0|    ",
                        "fig         |20200103|0|    ", "kiwi        |20200104|2800|    ",
                        "lime        |20200106|0|    ", "pear        |20200101|700|    ",
                        "plum        |20200107|4900|    "}));
  // The new table goes on as any other: its memo file's next block lies after the copies.
  ASSERT_OK(append_blank(neu));
  ASSERT_OK(write_field_string(neu, "NOTES", "more"));
  ASSERT_OK(write_record(neu));
  ASSERT_OK(close_table(neu));
  neu = open(dir.file("new.dbf"), kOpenExclusive);
  std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[3], "kiwi        |20200104|2800|    ");
  EXPECT_EQ(r[7], "            |        |4|    ");
}

TEST_F(CopyRecords, NaturalOrderAndRefusals) {
  uint32_t copied = 0;
  ASSERT_OK(copy_records(old, neu, {2}, {3}, &copied));
  EXPECT_EQ(copied, 7u);
  EXPECT_EQ(rows().front(), "pear        |        |0|    ");
  // Fields of another width, a filtered source, a table with an index: record by record.
  Handle other = create(dir.file("w.dbf"), "LABEL,C,5,0;", kTypeCdx);
  EXPECT_EQ(copy_records(old, other, {2}, {1}, &copied), kFieldType);
  ASSERT_OK(set_filter(old, "ID > 2"));
  EXPECT_EQ(copy_records(old, neu, {2}, {3}, &copied), kNotSupported);
  ASSERT_OK(clear_filter(old));
  Handle x = 0;
  ASSERT_OK(create_index(neu, "", "LABEL", "LABEL", "", "", kIndexCompound, &x));
  EXPECT_EQ(copy_records(old, neu, {2}, {3}, &copied), kNotSupported);
}

TEST_F(CopyRecords, AFailedWriteLeavesTheNewTableAsItWas) {
  const std::string before = read_file(dir.file("new.dbf"));
  uint32_t copied = 0;
  for (uint64_t at = 1;; ++at) {
    fault::arm({.kinds = fault::kWrite, .at = at, .error = ENOSPC});
    int32_t rc = copy_records(by_name, neu, {4, 2, 3}, {2, 3, 4}, &copied);
    fault::disarm();
    if (rc == kOk) break;
    EXPECT_EQ(rc, kDiskFull) << at;
    EXPECT_EQ(copied, 0u);
    uint32_t n = 0;
    ASSERT_OK(record_count(neu, 0, &n));
    EXPECT_EQ(n, 0u) << at;
    // The file is cut back to its header (its end mark goes again when the disk has room).
    std::string now = read_file(dir.file("new.dbf"));
    EXPECT_EQ(now.substr(0, before.size() - 1), before.substr(0, before.size() - 1)) << at;
    EXPECT_LE(now.size(), before.size()) << at;
  }
  EXPECT_EQ(copied, 7u);
  EXPECT_EQ(rows().size(), 7u);
}

// Orders built on the copy take the source's keys where the source has an order of the same
// definition over fields carried as they were: the files are the ones built from the records.
TEST(CopyRecordsOrders, BuiltFromTheSourcesKeysAreWhatTheRecordsGive) {
  set_date_format("YYYYMMDD");
  set_show_deleted(false);
  struct Order {
    const char* tag;
    const char* key;
    const char* cond;
    int options;
  } orders[] = {{"NAME", "NAME", "", 0},
                {"ID", "ID", "", kIndexDescending},
                {"BORN", "DTOS(BORN)", "ID > 20", 0},
                {"UNAME", "UPPER(NAME)", "", kIndexUnique}};
  for (int type : {kTypeCdx, kTypeNtx}) {
    ScratchDir dir;
    auto bag = [&](const char* tag, const char* stem) {
      return type == kTypeCdx ? std::string() : dir.file(std::string(stem) + tag + ".ntx");
    };
    Handle old = create(dir.file("old.dbf"), "ID,N,6,0;NAME,C,8,0;BORN,D;", type);
    for (int i = 1; i <= 600; ++i) {
      ASSERT_OK(append_blank(old));
      ASSERT_OK(write_field_text(old, "ID", std::to_string(i * 7 % 50)));
      ASSERT_OK(write_field_string(old, "NAME", "n" + std::to_string(i * 13 % 90)));
      ASSERT_OK(write_field_date(old, "BORN", "202001" + std::to_string(10 + i % 19)));
    }
    ASSERT_OK(close_table(old));
    old = open(dir.file("old.dbf"), kOpenExclusive, type);
    for (int r = 3; r <= 600; r += 11) {
      ASSERT_OK(go_to(old, uint32_t(r)));
      ASSERT_OK(delete_record(old));
    }
    ASSERT_OK(write_record(old));
    Handle walk = 0, x = 0;
    for (const Order& o : orders)
      ASSERT_OK(create_index(old, bag(o.tag, "o"), o.tag, o.key, o.cond, "",
                             o.options | (type == kTypeCdx ? kIndexCompound : 0), walk ? &x : &walk));
    Handle neu = create(dir.file("new.dbf"), "EXTRA,C,3,0;BORN,D;NAME,C,8,0;ID,N,6,0;", type);
    ASSERT_OK(close_table(neu));
    neu = open(dir.file("new.dbf"), kOpenExclusive, type);
    uint32_t copied = 0;
    ASSERT_OK(copy_records(walk, neu, {3, 2, 1}, {2, 3, 4}, &copied));
    std::vector<std::string> files;
    if (type == kTypeCdx) {
      files.push_back(dir.file("new.cdx"));
    } else {
      for (const Order& o : orders) files.push_back(bag(o.tag, "n"));
    }
    // The same orders built twice: once on the copy, once after it is reopened (the table then
    // no longer knows where its records came from).
    std::vector<std::string> built[2];
    for (int round = 0; round < 2; ++round) {
      size_t from_keys = 0;
      for (const Order& o : orders) {
        last_build_stats().mapped_orders = 0;
        ASSERT_OK(create_index(neu, bag(o.tag, "n"), o.tag, o.key, o.cond, "",
                               o.options | (type == kTypeCdx ? kIndexCompound : 0), &x));
        from_keys += last_build_stats().mapped_orders;
      }
      EXPECT_EQ(from_keys, round == 0 ? 3u : 0u) << "the unique order is built from the records";
      ASSERT_OK(close_table(neu));
      for (const std::string& f : files) {
        built[round].push_back(read_file(f));
        fs::remove(f);
      }
      neu = open(dir.file("new.dbf"), kOpenExclusive, type);
    }
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(built[0][i] == built[1][i]) << files[i] << " differs from the one built from the records";
    application_exit();
  }
  set_show_deleted(true);
}

// The keys are taken only while both sides are as the copy left them.
TEST_F(CopyRecords, OrdersAreBuiltFromTheRecordsOnceEitherSideChanged) {
  Handle n2 = create(dir.file("same.dbf"), "NAME,C,12,0;ID,N,6,0;", kTypeCdx);
  ASSERT_OK(close_table(n2));
  struct Case {
    const char* what;
    std::function<void(Handle)> change;  // given the new table
    size_t from_keys;
  } cases[] = {
      {"nothing changed", [](Handle) {}, 1},
      {"a key of the source changed",
       [&](Handle) {
         ASSERT_OK(go_to(old, 2));
         ASSERT_OK(write_field_string(old, "NAME", "banana"));
         ASSERT_OK(write_record(old));
       },
       0},
      {"a record of the copy changed",
       [](Handle h) {
         ASSERT_OK(go_to(h, 1));
         ASSERT_OK(write_field_text(h, "ID", "99"));
         ASSERT_OK(write_record(h));
       },
       0},
      {"a record appended to the copy",
       [](Handle h) {
         ASSERT_OK(append_blank(h));
         ASSERT_OK(write_record(h));
       },
       0},
  };
  for (const Case& c : cases) {
    fs::remove(dir.file("same.cdx"));
    Handle h = open(dir.file("same.dbf"), kOpenExclusive);
    ASSERT_OK(zap(h));
    uint32_t copied = 0;
    ASSERT_OK(copy_records(by_name, h, {2, 1}, {1, 2}, &copied)) << c.what;
    c.change(h);
    last_build_stats().mapped_orders = 0;
    Handle x = 0;
    ASSERT_OK(create_index(h, "", "NAME", "NAME", "", "", kIndexCompound, &x)) << c.what;
    EXPECT_EQ(last_build_stats().mapped_orders, c.from_keys) << c.what;
    ASSERT_OK(close_table(h));
  }
}

}  // namespace
}  // namespace kwz::engine::test
