// Files written by other programs: every record's flag and field bytes, and every memo text,
// as the independent dumps beside the samples say.
#include <gtest/gtest.h>

#include "csv_util.h"
#include "engine/dbf_format.h"
#include "engine/engine.h"
#include "engine/handles.h"
#include "engine/table.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// The samples folder beside the project, or the copies of the freely licensed ones in
// tests/fixtures when that folder is absent.
std::string samples_dir() {
  std::string beside = std::string(KWZ_SOURCE_DIR) + "/../shared/samples";
  // The choice is made for the whole folder: if it exists but lacks one sample, the fixtures are
  // not tried and that test is skipped.
  if (fs::exists(beside)) return beside;
  return std::string(KWZ_SOURCE_DIR) + "/tests/fixtures/samples";
}

struct Sample {
  const char* table;     // under samples/
  const char* dump;      // under samples/expected/
  const char* codepage;  // of its text
  uint32_t records;
};

// One test run per sample; the cleanup sits in TearDown so that it also happens after an ASSERT
// has cut the test short.
class SamplesTest : public ::testing::TestWithParam<Sample> {
 protected:
  void TearDown() override { application_exit(); }
};

TEST_P(SamplesTest, ReadsAsTheDumpsSay) {
  const Sample& s = GetParam();
  if (!fs::exists(samples_dir() + "/" + s.table)) GTEST_SKIP() << "no sample " << s.table;
  // Deleted records must be visible, as the dumps list them and the count below includes them.
  set_show_deleted(true);
  ScratchDir dir;
  // Work on copies: the samples stay untouched whatever we do.
  std::string src = samples_dir() + "/" + s.table;
  std::string base = fs::path(s.table).stem().string();
  // Copies every file sharing the table's stem, so memo and index files come along with it.
  for (const auto& e : fs::directory_iterator(fs::path(src).parent_path()))
    if (e.path().stem() == base) fs::copy_file(e.path(), dir.file(e.path().filename().string()));
  std::string path = dir.file(fs::path(s.table).filename().string());
  Handle h = open(path, kOpenShared | kOpenReadOnly);
  ASSERT_NE(h, 0);
  // Goes below the handle calls to the table object, whose field_bytes gives a field as stored.
  Table* t = find_table(h);
  ASSERT_NE(t, nullptr);
  uint32_t n = 0;
  EXPECT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, s.records);

  auto raw = parse_csv(read_file(samples_dir() + "/expected/" + s.dump + ".raw.csv"));
  auto cooked = parse_csv(read_file(samples_dir() + "/expected/" + s.dump + ".csv"));
  // Row 0 holds the column names, so raw[r] is record r with no offset.
  ASSERT_EQ(raw.size(), s.records + 1);
  ASSERT_EQ(cooked.size(), s.records + 1);
  const auto& names = raw[0];
  const auto& cooked_names = cooked[0];
  int checked = 0;
  for (uint32_t r = 1; r <= s.records; ++r) {
    ASSERT_OK(go_to(h, r));
    const auto& row = raw[r];
    ASSERT_EQ(row.size(), names.size());
    EXPECT_EQ(t->deleted(), row[1] == "*") << "record " << r;
    // Column 1 is the deletion flag, checked above; the fields start at column 2.
    for (size_t c = 2; c < names.size(); ++c) {
      int i = t->field_index(names[c]);
      if (i < 0) continue;  // a system column we do not show
      const Field& f = t->fields()[static_cast<size_t>(i)];
      std::string want;
      // A cell that decodes as hex is compared byte for byte. Any other cell is text, taken as it
      // stands, and the stored bytes are converted from the sample's code page to UTF-8 to match
      // it.
      if (!unhex(row[c], &want)) want = row[c];
      std::string got(t->field_bytes(i));
      if (!unhex(row[c], &want)) got = to_utf8(got, s.codepage);
      EXPECT_EQ(got, want) << s.table << " record " << r << " field " << f.name;
      ++checked;
      if (f.type == 'M') {
        // The memo's text is in the other dump, so its column is looked up by name rather than
        // assumed to be at position c.
        auto it = std::find(cooked_names.begin(), cooked_names.end(), names[c]);
        ASSERT_NE(it, cooked_names.end());
        std::string expect = cooked[r][static_cast<size_t>(it - cooked_names.begin())];
        // The dump writes \N for a null, which memo_text is expected to give as an empty string.
        if (expect == "\\N") expect.clear();
        std::string memo;
        EXPECT_OK(memo_text(h, f.name, &memo));
        EXPECT_EQ(to_utf8(memo, s.codepage), expect) << s.table << " record " << r << " memo " << f.name;
      }
    }
  }
  // Unknown columns are skipped above; without this, a table whose names all failed to match would
  // pass unchecked.
  EXPECT_GT(checked, 0);
  // Hiding deleted records leaves exactly the live ones.
  set_show_deleted(false);
  uint32_t live = 0;
  // Counts the rows not flagged with a star; each true comparison adds 1.
  for (uint32_t r = 1; r <= s.records; ++r) live += raw[r][1] != "*";
  EXPECT_OK(record_count(h, kCountRespectFilter, &n));
  EXPECT_EQ(n, live);
  set_show_deleted(true);
}

// An appended record takes the auto-increment column's next value, and the descriptor moves on.
TEST(SampleWrites, AppendsNumberAutoIncrementColumns) {
  if (!fs::exists(samples_dir() + "/cdx")) GTEST_SKIP() << "no samples folder beside the project";
  ScratchDir dir;
  for (const char* f : {"orders.dbf", "orders.cdx"})
    fs::copy_file(samples_dir() + "/cdx/" + f, dir.file(f));
  // A copy can take over the sample's read-only permissions, which would block the exclusive open
  // for writing.
  fs::permissions(dir.file("orders.dbf"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir.file("orders.cdx"), fs::perms::owner_read | fs::perms::owner_write);
  Handle h = open(dir.file("orders.dbf"), kOpenExclusive);
  ASSERT_NE(h, 0);
  for (const char* want : {"11078", "11079"}) {
    ASSERT_OK(append_blank(h));
    EXPECT_EQ(text(h, "ORDERID"), want);
  }
  EXPECT_OK(close_table(h));
  std::string b = read_file(dir.file("orders.dbf"));
  // The first field descriptor follows the 32-byte header, and the next value is kept at its byte
  // 19. After 11078 and 11079 were handed out it must be 11080.
  EXPECT_EQ(get_u32le(b.data() + 32 + 19), 11080u);
  // The header's record count, at byte 4: 830 records and the two appended.
  EXPECT_EQ(get_u32le(b.data() + 4), 832u);
  application_exit();
}

INSTANTIATE_TEST_SUITE_P(
    Files, SamplesTest,
    ::testing::Values(Sample{"memo/dbase_83.dbf", "memo/dbase_83.dbf", "CP437", 67},
                      Sample{"memo/dbase_f5.dbf", "memo/dbase_f5.dbf", "CP850", 975},
                      Sample{"deleted/PYACFL.DBF", "deleted/PYACFL.DBF", "CP437", 45},
                      Sample{"cdx/categories.dbf", "cdx/categories.dbf", "CP1252", 9},
                      Sample{"cdx/orders.dbf", "cdx/orders.dbf", "CP1252", 830},
                      Sample{"ntx/clientes.dbf", "ntx/clientes.dbf", "CP437", 10}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores and must differ from each other;
      // the file stems do.
      std::string n = fs::path(info.param.table).stem().string();
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace
}  // namespace kwz::engine::test
