// Locks land on the conventional bytes, where other xBase programs look for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/engine.h"
#include "engine/lock_scheme.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// Whether another open of the file sees a write lock on byte off.
bool locked_at(const std::string& path, uint64_t off) {
  int fd = ::open(path.c_str(), O_RDWR);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(off);
  fl.l_len = 1;
  bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

TEST(LockOffsets, RecordAndTableLocksUseTheConventions) {
  ScratchDir dir;
  std::string path = dir.file("l.dbf");
  Handle h = create(path, "A,C,10,0;");  // header 65 bytes, records 11
  EXPECT_OK(close_table(h));
  struct Case {
    int lock_type;
    uint64_t record5, table_first, table_last;
  } cases[] = {
      {kLockBase1e9, 1000000005ull, 1000000000ull, 1999999999ull},
      {kLockBase4e9, 4000000005ull, 4000000000ull, 4999999999ull},
      {kLockDescending, 2147483641ull, (1ull << 31) - 1 - ((1ull << 31) - 65 - 2) / 12, 2147483646ull},
  };
  for (const Case& c : cases) {
    Handle t = 0;
    ASSERT_OK(open_table(0, path, "", kTypeCdx, 1, c.lock_type, 2, kOpenShared, &t));
    EXPECT_FALSE(locked_at(path, c.record5));
    EXPECT_OK(lock_record(t, 5));
    EXPECT_TRUE(locked_at(path, c.record5)) << c.lock_type;
    EXPECT_FALSE(locked_at(path, c.record5 + 1)) << c.lock_type;
    EXPECT_FALSE(locked_at(path, c.record5 - 1)) << c.lock_type;
    EXPECT_OK(unlock_record(t, 5));
    EXPECT_FALSE(locked_at(path, c.record5));
    EXPECT_OK(lock_table(t));
    EXPECT_TRUE(locked_at(path, c.table_first)) << c.lock_type;
    EXPECT_TRUE(locked_at(path, c.table_last)) << c.lock_type;
    EXPECT_FALSE(locked_at(path, c.table_first - 1)) << c.lock_type;
    if (c.table_last + 1 != LockScheme::kPresenceByte) {  // held (read) by every open
      EXPECT_FALSE(locked_at(path, c.table_last + 1)) << c.lock_type;
    }
    EXPECT_OK(unlock_table(t));
    EXPECT_FALSE(locked_at(path, c.table_first));
    EXPECT_OK(close_table(t));
  }
  // By the table's files: a .dbt memo means base 1e9, an .fpt memo the descending scheme,
  // whatever the index flavour of the open; without a memo, extended tables are descending and
  // the others follow the table type (NTX base 1e9, CDX descending).
  constexpr uint64_t kA1 = 1000000001ull, kC1 = 2147483645ull;
  struct ByFiles {
    const char* fields;
    int create_type;
    int open_type;
    uint8_t version;  // 0: as created
    uint64_t record1;
  } by_files[] = {
      {"A,C,10,0;", kTypeNtx, kTypeNtx, 0, kA1},
      {"A,C,10,0;", kTypeNtx, kTypeCdx, 0, kC1},
      {"A,C,10,0;", kTypeNtx, kTypeNtx, 0x30, kC1},
      {"A,C,10,0;M,M;", kTypeNtx, kTypeCdx, 0, kA1},
      {"A,C,10,0;M,M;", kTypeCdx, kTypeNtx, 0, kC1},
  };
  for (const ByFiles& c : by_files) {
    std::string p = dir.file("f.dbf");
    Handle t = create(p, c.fields, c.create_type);
    EXPECT_OK(close_table(t));
    if (c.version) {
      std::string b = read_file(p);
      b[0] = static_cast<char>(c.version);
      write_file(p, b);
    }
    ASSERT_OK(open_table(0, p, "", c.open_type, 1, kLockByType, 2, kOpenShared, &t));
    EXPECT_OK(lock_record(t, 1));
    EXPECT_TRUE(locked_at(p, c.record1)) << c.fields << " " << c.open_type;
    EXPECT_OK(close_table(t));
  }
  // An exclusive open holds the table range, so other programs' record locks fail.
  Handle t = 0;
  ASSERT_OK(open_table(0, path, "", kTypeCdx, 1, kLockByType, 2, kOpenExclusive, &t));
  EXPECT_TRUE(locked_at(path, 2147483645ull));
  EXPECT_TRUE(locked_at(path, LockScheme::kPresenceByte));
  EXPECT_OK(close_table(t));
  EXPECT_FALSE(locked_at(path, LockScheme::kPresenceByte));
  application_exit();
}

}  // namespace
}  // namespace kwz::engine::test
