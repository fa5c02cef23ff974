// Indexes written by other programs, through the engine: the structural compound index opens
// with its table, every tag walks in the dumped order, and seeks find the dumped records.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"
#include "engine/index/key_codec.h"
#include "engine_test_util.h"
#include "index_test_util.h"

namespace kwz::engine::test {
namespace {

std::vector<uint32_t> recnos_in_order(Handle x) {
  std::vector<uint32_t> out;
  EXPECT_OK(go_top(x));
  bool eof = false;
  while (at_eof(x, &eof) == 0 && !eof) {
    uint32_t r;
    EXPECT_OK(record_number(x, kRecnoIgnoreFilter, &r));
    out.push_back(r);
    if (skip(x, 1)) break;
  }
  return out;
}

TEST(IndexSamples, StructuralTagsWalkAndSeekAsDumped) {
  std::string dir = testing::samples_dir();
  if (!std::filesystem::exists(dir + "/cdx")) GTEST_SKIP() << "no samples";
  set_show_deleted(true);
  struct Case {
    const char* table;
    std::vector<const char*> tags;
  } cases[] = {
      {"categories", {"CATEGORYID", "CATEGORYNM"}},
      {"orders", {"CUSTOMERID", "EMPLOYEEID", "ORDERDATE", "ORDERID", "SHIPPEDDAT", "SHIPPERID"}},
  };
  for (const Case& c : cases) {
    Handle h = open(dir + "/cdx/" + c.table + ".dbf", kOpenShared | kOpenReadOnly);
    ASSERT_NE(h, 0) << last_error_text();
    int32_t n = 0;
    ASSERT_OK(index_count(h, &n));
    EXPECT_EQ(n, int32_t(c.tags.size())) << c.table;
    for (const char* tag : c.tags) {
      Handle x;
      ASSERT_OK(index_by_name(h, tag, &x));
      auto want = testing::read_expected_keys(dir + "/expected/cdx/" + c.table + ".cdx." + tag + ".keys.csv");
      std::vector<uint32_t> wr;
      for (auto& k : want) wr.push_back(k.recno);
      EXPECT_EQ(recnos_in_order(x), wr) << tag;
    }
    application_exit();
  }
  // Seeks over keys computed by the engine from the records: character, integer and date.
  Handle h = open(dir + "/cdx/orders.dbf", kOpenShared | kOpenReadOnly);
  Handle cust, id;
  ASSERT_OK(index_by_name(h, "CUSTOMERID", &cust));
  ASSERT_OK(seek(cust, "ALFKI", kSeekText, kSeekHard));
  bool f;
  uint32_t r;
  ASSERT_OK(found(cust, &f));
  EXPECT_TRUE(f);
  ASSERT_OK(record_number(cust, kRecnoIgnoreFilter, &r));
  EXPECT_EQ(r, 396u);
  ASSERT_OK(index_by_name(h, "ORDERID", &id));
  double d = 10250;
  ASSERT_OK(seek(id, std::string(reinterpret_cast<char*>(&d), 8), kSeekDouble, kSeekHard));
  ASSERT_OK(found(id, &f));
  EXPECT_TRUE(f);
  ASSERT_OK(record_number(id, kRecnoIgnoreFilter, &r));
  EXPECT_EQ(r, 3u);
  // An integer key handed out as the current key: the number as an order-preserving double.
  std::string ck;
  int32_t ct;
  ASSERT_OK(current_key(id, &ck, &ct));
  EXPECT_EQ(ct, kKeyNumeric);
  uint8_t want[8];
  idx::encode_double(10250, want);
  EXPECT_EQ(ck, std::string(reinterpret_cast<char*>(want), 8));
  Handle od;
  ASSERT_OK(index_by_name(h, "ORDERDATE", &od));
  ASSERT_OK(seek(od, "19960708", kSeekText, kSeekHard));
  ASSERT_OK(found(od, &f));
  EXPECT_TRUE(f);
  ASSERT_OK(record_number(od, kRecnoIgnoreFilter, &r));
  EXPECT_EQ(r, 3u);
  std::string k;
  int32_t t;
  ASSERT_OK(current_key(od, &k, &t));
  EXPECT_EQ(t, kKeyDate);
  EXPECT_EQ(k, "19960708");
  application_exit();
}

// An index of a kind that is read but not updated here refuses a change to its key field,
// leaving record and index as they were; other fields and other records still change.
TEST(IndexSamples, ReadOnlyIndexKindRefusesKeyChanges) {
  std::string dir = testing::samples_dir();
  if (!std::filesystem::exists(dir + "/ntx")) GTEST_SKIP() << "no samples";
  ScratchDir scratch;
  for (const char* f : {"clientes.dbf", "nome.ntx"}) {
    std::filesystem::copy_file(dir + "/ntx/" + f, scratch.file(f));
    std::filesystem::permissions(scratch.file(f), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);
  }
  Handle h = open(scratch.file("clientes.dbf"), kOpenExclusive);
  ASSERT_NE(h, 0) << last_error_text();
  Handle x[4];
  int32_t n = 0;
  ASSERT_OK(open_index_bag(h, scratch.file("nome.ntx"), x, 4, &n));
  ASSERT_OK(go_to(h, 1));
  std::string before;
  ASSERT_OK(read_field_text(h, "NOME", &before));
  EXPECT_OK(write_field_text(h, "CODIGO", "7"));  // not part of the key
  EXPECT_OK(write_record(h));
  EXPECT_OK(write_field_text(h, "NOME", "ZORRO"));
  EXPECT_EQ(write_record(h), kIndexReadOnly);
  EXPECT_NE(last_error_text().find("nome.ntx"), std::string::npos) << last_error_text();
  std::string after;
  ASSERT_OK(go_to(h, 1));
  ASSERT_OK(read_field_text(h, "NOME", &after));
  EXPECT_EQ(after, before);
  application_exit();
}

}  // namespace
}  // namespace kwz::engine::test
