// The bytes the engine leaves in table and memo files, checked directly: header, descriptors,
// end mark, record count and date, memo headers, blocks, terminators and padding.
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

uint32_t u8(const std::string& b, size_t at) { return static_cast<unsigned char>(b.at(at)); }
uint32_t u16le(const std::string& b, size_t at) { return u8(b, at) | u8(b, at + 1) << 8; }
uint32_t u32le(const std::string& b, size_t at) { return u16le(b, at) | u16le(b, at + 2) << 16; }
uint32_t u32be(const std::string& b, size_t at) {
  return u8(b, at) << 24 | u8(b, at + 1) << 16 | u8(b, at + 2) << 8 | u8(b, at + 3);
}
bool zeros(const std::string& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b.at(i) != '\0') return false;
  return true;
}

void expect_today(const std::string& b) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  EXPECT_EQ(u8(b, 1), static_cast<uint32_t>(tm.tm_year));  // years since 1900
  EXPECT_EQ(u8(b, 2), static_cast<uint32_t>(tm.tm_mon + 1));
  EXPECT_EQ(u8(b, 3), static_cast<uint32_t>(tm.tm_mday));
}

class DbfBytesTest : public ::testing::Test {
 protected:
  void SetUp() override { set_date_format("YYYYMMDD"); }
  void TearDown() override { application_exit(); }
  ScratchDir dir;
};

TEST_F(DbfBytesTest, CreateAndAppendLayOutHeaderDescriptorsAndEndMark) {
  struct Want {
    const char* name;
    char type;
    uint32_t length, decimals;
  } want[] = {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 9, 2}, {"BORN", 'D', 8, 0},
              {"OK", 'L', 1, 0},    {"NOTES", 'M', 10, 0}, {"LONGTEXT", 'C', 300, 0}};
  const uint32_t hl = 32 + 6 * 32 + 1, rl = 1 + 12 + 9 + 8 + 1 + 10 + 300;
  std::string path = dir.file("b.dbf");
  Handle h = create(path, "name,C,12,0;AMOUNT,N,9,2;BORN,D;OK,L;NOTES,M;LongText,C,300,0;", kTypeNtx);
  ASSERT_NE(h, 0);
  EXPECT_OK(close_table(h));
  std::string b = read_file(path);
  ASSERT_EQ(b.size(), hl + 1);
  EXPECT_EQ(u8(b, 0), 0x83u);
  expect_today(b);
  EXPECT_EQ(u32le(b, 4), 0u);
  EXPECT_EQ(u16le(b, 8), hl);
  EXPECT_EQ(u16le(b, 10), rl);
  EXPECT_TRUE(zeros(b, 12, 28));
  EXPECT_EQ(u8(b, 28), 0u);  // no memo flag in a classic table: the version says it
  EXPECT_EQ(u8(b, 29), 0x65u);
  EXPECT_TRUE(zeros(b, 30, 32));
  for (size_t i = 0; i < std::size(want); ++i) {
    const size_t d = 32 + 32 * i;
    std::string name = want[i].name;
    EXPECT_EQ(b.substr(d, name.size()), name);
    EXPECT_TRUE(zeros(b, d + name.size(), d + 11)) << name;
    EXPECT_EQ(b[d + 11], want[i].type) << name;
    EXPECT_TRUE(zeros(b, d + 12, d + 16)) << name;  // no displacement in a classic table
    EXPECT_EQ(u8(b, d + 16) + 256 * (want[i].length > 255 ? u8(b, d + 17) : 0), want[i].length) << name;
    if (want[i].length <= 255) { EXPECT_EQ(u8(b, d + 17), want[i].decimals) << name; }
    EXPECT_TRUE(zeros(b, d + 18, d + 32)) << name;
  }
  EXPECT_EQ(u8(b, hl - 1), 0x0Du);
  EXPECT_EQ(u8(b, hl), 0x1Au);

  // Appends: each record goes where the end mark was, the mark follows, the count is kept.
  h = open(path, kOpenShared, kTypeNtx);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_OK(append_blank(h));
    EXPECT_OK(write_field_string(h, "NAME", "abc" + std::to_string(i)));
    EXPECT_OK(write_field_text(h, "AMOUNT", "12.50"));
    EXPECT_OK(write_field_date(h, "BORN", "20240131"));
    EXPECT_OK(write_field_logical(h, "OK", i == 1));
    EXPECT_OK(flush_table(h));
    b = read_file(path);
    EXPECT_EQ(u32le(b, 4), static_cast<uint32_t>(i));
    EXPECT_EQ(b.size(), hl + i * rl + 1);
    EXPECT_EQ(u8(b, b.size() - 1), 0x1Au);
  }
  EXPECT_OK(close_table(h));
  expect_today(b);
  EXPECT_EQ(b.substr(hl, 1 + 12 + 9 + 8 + 1 + 10),
            std::string(" abc1            12.5020240131T") + std::string(10, ' '));
  EXPECT_EQ(b.substr(hl + rl + 1 + 12 + 9 + 8, 1), "F");
  EXPECT_EQ(b.substr(hl + rl - 300, 300), std::string(300, ' '));
}

TEST_F(DbfBytesTest, DeleteAndRecallWriteOnlyTheFlagByte) {
  std::string path = dir.file("d.dbf");
  Handle h = create(path, "A,C,4,0;");
  for (int i = 0; i < 2; ++i) {
    EXPECT_OK(append_blank(h));
    EXPECT_OK(write_field_string(h, "A", "aaaa"));
  }
  EXPECT_OK(close_table(h));
  const uint32_t hl = 32 + 32 + 1, rl = 5;
  h = open(path, kOpenShared);
  for (bool del : {true, false}) {
    EXPECT_OK(lock_record(h, 2));
    EXPECT_OK(go_to(h, 2));
    EXPECT_OK(del ? delete_record(h) : recall_record(h));
    // Someone else's bytes in the fields, written after we read the record.
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "zzzz", 4, hl + rl + 1), 4);
    ::close(fd);
    EXPECT_OK(flush_table(h));
    std::string b = read_file(path);
    EXPECT_EQ(b.substr(hl + rl, rl), std::string(del ? "*" : " ") + "zzzz");
    EXPECT_EQ(u32le(b, 4), 2u);
    EXPECT_OK(unlock_record(h, 2));
  }
  EXPECT_OK(close_table(h));
}

// The last-update date is header data: a shared table writes it only while nobody else holds
// the header lock, and then once.
TEST_F(DbfBytesTest, EditsDateTheHeaderUnderTheHeaderLock) {
  std::string path = dir.file("u.dbf");
  Handle h = create(path, "A,C,4,0;");
  EXPECT_OK(append_blank(h));
  EXPECT_OK(close_table(h));
  std::string b = read_file(path);
  b[1] = 90, b[2] = 1, b[3] = 2;
  write_file(path, b);
  int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 2147483646;  // the header byte of the descending convention
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);
  h = open(path, kOpenShared);
  EXPECT_OK(lock_record(h, 1));
  EXPECT_OK(go_to(h, 1));
  EXPECT_OK(write_field_string(h, "A", "one"));
  EXPECT_OK(flush_table(h));
  b = read_file(path);
  EXPECT_EQ(b.substr(1, 3), "\x5A\x01\x02");
  EXPECT_EQ(b.substr(32 + 32 + 1 + 1, 4), "one ");
  fl.l_type = F_UNLCK;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);
  ::close(other);
  EXPECT_OK(write_field_string(h, "A", "two"));
  EXPECT_OK(flush_table(h));
  expect_today(read_file(path));
  EXPECT_OK(close_table(h));
}

// Unstructured memo file: 512-byte blocks, next free block in the header, text ended by
// 1A 1A and padded with zeros to its block.
TEST_F(DbfBytesTest, PlainMemoBlocks) {
  std::string path = dir.file("p.dbf"), memo = dir.file("p.dbt");
  Handle h = create(path, "M,M;", kTypeNtx);
  std::string m = read_file(memo);
  ASSERT_EQ(m.size(), 512u);
  EXPECT_EQ(u32le(m, 0), 1u);
  EXPECT_EQ(u8(m, 16), 0x03u);
  EXPECT_OK(append_blank(h));
  EXPECT_OK(write_field_string(h, "M", "hello"));
  EXPECT_OK(append_blank(h));
  EXPECT_OK(write_field_string(h, "M", std::string(600, 'x')));
  EXPECT_OK(flush_table(h));
  m = read_file(memo);
  ASSERT_EQ(m.size(), 4u * 512);
  EXPECT_EQ(u32le(m, 0), 4u);
  EXPECT_EQ(m.substr(512, 7), "hello\x1A\x1A");
  EXPECT_TRUE(zeros(m, 512 + 7, 1024));
  EXPECT_EQ(m.substr(1024 + 600, 2), "\x1A\x1A");
  EXPECT_TRUE(zeros(m, 1024 + 602, 2048));
  std::string b = read_file(path);
  const uint32_t hl = 32 + 32 + 1, rl = 11;
  EXPECT_EQ(b.substr(hl + 1, 10), "         1");
  EXPECT_EQ(b.substr(hl + rl + 1, 10), "         2");
  // A changed memo goes after everything else, shorter or not: the blocks the committed record
  // points at stay as they are until the record's commit (then they are dead space).
  EXPECT_OK(go_to(h, 1));
  EXPECT_OK(write_field_string(h, "M", "hi"));
  EXPECT_OK(flush_table(h));
  m = read_file(memo);
  EXPECT_EQ(u32le(m, 0), 5u);
  EXPECT_EQ(m.substr(512, 7), "hello\x1A\x1A");
  EXPECT_EQ(m.substr(4 * 512, 4), "hi\x1A\x1A");
  EXPECT_TRUE(zeros(m, 4 * 512 + 4, 5 * 512));
  EXPECT_OK(write_field_string(h, "M", std::string(1000, 'y')));
  EXPECT_OK(flush_table(h));
  m = read_file(memo);
  EXPECT_EQ(u32le(m, 0), 7u);
  EXPECT_EQ(m.size(), 7u * 512);
  EXPECT_EQ(read_file(path).substr(hl + 1, 10), "         5");
  // Zap empties the memo file down to its header.
  EXPECT_OK(zap(h));
  m = read_file(memo);
  EXPECT_EQ(m.size(), 512u);
  EXPECT_EQ(u32le(m, 0), 1u);
  EXPECT_OK(close_table(h));
  b = read_file(path);
  EXPECT_EQ(b.size(), hl + 1);
  EXPECT_EQ(u32le(b, 4), 0u);
  EXPECT_EQ(u8(b, hl), 0x1Au);
}

// A memo another program ended with a single 1A that fills its block exactly: its successor
// starts in the very next block, and rewriting it must not run into that block.
TEST_F(DbfBytesTest, PlainMemoWithOneEndMarkIsNotOverwrittenByItsNeighbour) {
  std::string path = dir.file("s.dbf"), memo = dir.file("s.dbt");
  Handle h = create(path, "M,M;", kTypeNtx);
  EXPECT_OK(append_blank(h));
  EXPECT_OK(append_blank(h));
  EXPECT_OK(close_table(h));
  std::string m(512, '\0');
  m[0] = 3;
  m += std::string(511, 'a') + "\x1A";
  m += std::string("second\x1A\x1A") + std::string(504, '\0');
  write_file(memo, m);
  std::string b = read_file(path);
  const uint32_t hl = 32 + 32 + 1, rl = 11;
  b.replace(hl + 1, 10, "         1");
  b.replace(hl + rl + 1, 10, "         2");
  write_file(path, b);
  h = open(path, kOpenExclusive, kTypeNtx);
  EXPECT_OK(go_to(h, 1));
  EXPECT_OK(write_field_string(h, "M", std::string(511, 'b')));
  EXPECT_OK(go_to(h, 2));
  std::string text;
  EXPECT_OK(memo_text(h, "M", &text));
  EXPECT_EQ(text, "second");
  EXPECT_OK(go_to(h, 1));
  EXPECT_OK(memo_text(h, "M", &text));
  EXPECT_EQ(text, std::string(511, 'b'));
  EXPECT_OK(close_table(h));
}

// Block memo file: 512-byte header with the next free block and the block size big-endian,
// each memo a type and a length (big-endian) before its bytes, padded to the block.
TEST_F(DbfBytesTest, BlockMemoBlocks) {
  struct Case {
    int setting;
    uint32_t block_size;
  } cases[] = {{-1, 64}, {1, 512}, {0, 1}, {100, 100}};
  for (const Case& c : cases) {
    std::string name = "f" + std::to_string(c.block_size);
    std::string path = dir.file(name + ".dbf"), memo = dir.file(name + ".fpt");
    Handle h = create(path, "M,M;", kTypeCdx, c.setting);
    const uint32_t bs = c.block_size, first = (512 + bs - 1) / bs;
    std::string m = read_file(memo);
    ASSERT_EQ(m.size(), uint64_t(first) * bs) << bs;
    EXPECT_EQ(u32be(m, 0), first);
    EXPECT_EQ(u16le(m, 4), 0u);
    EXPECT_EQ(u8(m, 6) << 8 | u8(m, 7), bs);
    EXPECT_TRUE(zeros(m, 8, 512));
    EXPECT_OK(append_blank(h));
    EXPECT_OK(write_field_string(h, "M", "hello"));
    EXPECT_OK(append_blank(h));
    EXPECT_OK(write_field_string(h, "M", std::string(100, 'x')));
    EXPECT_OK(flush_table(h));
    m = read_file(memo);
    const uint64_t at1 = uint64_t(first) * bs;
    const uint32_t blocks1 = (13 + bs - 1) / bs, blocks2 = (108 + bs - 1) / bs;
    EXPECT_EQ(u32be(m, at1), 1u) << bs;
    EXPECT_EQ(u32be(m, at1 + 4), 5u);
    EXPECT_EQ(m.substr(at1 + 8, 5), "hello");
    EXPECT_TRUE(zeros(m, at1 + 13, at1 + uint64_t(blocks1) * bs)) << bs;
    const uint64_t at2 = at1 + uint64_t(blocks1) * bs;
    EXPECT_EQ(u32be(m, at2 + 4), 100u);
    EXPECT_EQ(u32be(m, 0), first + blocks1 + blocks2) << bs;
    EXPECT_EQ(m.size(), at2 + uint64_t(blocks2) * bs) << bs;
    std::string b = read_file(path);
    EXPECT_EQ(b.substr(32 + 32 + 1 + 1, 10), std::string(10 - std::to_string(first).size(), ' ') + std::to_string(first));
    // A change of a committed memo is appended (its old blocks stay for the record until the
    // commit); changed again before the commit, it is rewritten where it fits.
    EXPECT_OK(go_to(h, 1));
    std::string fits(static_cast<size_t>(blocks1) * bs - 8, 'f');
    EXPECT_OK(write_field_string(h, "M", fits));
    m = read_file(memo);
    const uint64_t at3 = at2 + uint64_t(blocks2) * bs;
    EXPECT_EQ(u32be(m, 0), first + blocks1 + blocks2 + blocks1) << bs;
    EXPECT_EQ(u32be(m, at1 + 4), 5u) << bs;
    EXPECT_EQ(u32be(m, at3 + 4), fits.size()) << bs;
    EXPECT_OK(write_field_string(h, "M", std::string(fits.size(), 'g')));
    EXPECT_OK(flush_table(h));
    m = read_file(memo);
    EXPECT_EQ(u32be(m, 0), first + blocks1 + blocks2 + blocks1) << bs;
    EXPECT_EQ(m.substr(at3 + 8, 3), "ggg") << bs;
    EXPECT_OK(close_table(h));
  }
}

// A block memo header that lost its block size: 64 unless the memos only make sense in 512s.
TEST_F(DbfBytesTest, BlockMemoWithoutBlockSizeInItsHeader) {
  for (int setting : {-1, 1}) {
    std::string name = "z" + std::to_string(setting + 1);
    std::string path = dir.file(name + ".dbf"), memo = dir.file(name + ".fpt");
    Handle h = create(path, "M,M;", kTypeCdx, setting);
    EXPECT_OK(append_blank(h));
    EXPECT_OK(write_field_string(h, "M", "first memo"));
    EXPECT_OK(close_table(h));
    std::string m = read_file(memo);
    m[6] = m[7] = '\0';
    write_file(memo, m);
    h = open(path);
    EXPECT_OK(go_top(h));
    std::string text;
    EXPECT_OK(memo_text(h, "M", &text)) << setting;
    EXPECT_EQ(text, "first memo") << setting;
    EXPECT_OK(close_table(h));
  }
}

// A general field's memo is an object block (type 2), not text.
TEST_F(DbfBytesTest, GeneralFieldsWriteObjectBlocks) {
  std::string path = dir.file("g.dbf"), memo = dir.file("g.fpt");
  Handle h = create(path, "A,C,1,0;G,M;", kTypeCdx);
  EXPECT_OK(close_table(h));
  std::string b = read_file(path);
  b[32 + 32 + 11] = 'G';
  write_file(path, b);
  h = open(path, kOpenExclusive);
  EXPECT_OK(append_blank(h));
  EXPECT_OK(write_field_string(h, "G", "object"));
  EXPECT_OK(close_table(h));
  std::string m = read_file(memo);
  EXPECT_EQ(u32be(m, 512), 2u);
  EXPECT_EQ(u32be(m, 516), 6u);
}

// Pack keeps the live records in order, the end mark after the last one and nothing after it.
TEST_F(DbfBytesTest, PackLeavesCountEndMarkAndNothingElse) {
  std::string path = dir.file("k.dbf");
  Handle h = create(path, "A,C,2,0;");
  for (int i = 1; i <= 5; ++i) {
    EXPECT_OK(append_blank(h));
    EXPECT_OK(write_field_string(h, "A", std::to_string(i)));
  }
  for (uint32_t r : {2u, 4u}) {
    EXPECT_OK(go_to(h, r));
    EXPECT_OK(delete_record(h));
  }
  EXPECT_OK(pack(h));
  EXPECT_OK(close_table(h));
  std::string b = read_file(path);
  const uint32_t hl = 32 + 32 + 1;
  EXPECT_EQ(u32le(b, 4), 3u);
  expect_today(b);
  EXPECT_EQ(b.substr(hl), " 1  3  5 \x1A");
}

}  // namespace
}  // namespace kwz::engine::test
