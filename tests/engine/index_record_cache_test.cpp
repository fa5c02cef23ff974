// The record cache's mapped reads (used for exclusive tables): records written, appended and
// cut off are seen exactly as the file holds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/record_cache.h"
#include "index_test_util.h"

namespace kwz::engine {
namespace {

TEST(RecordCacheMapping, FollowsWritesAppendsAndTruncation) {
  testing::ScratchDir dir;
  std::string path = dir.file("r.dat");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const uint32_t hl = 32, rl = 10;
  std::string img(hl, 'H');
  for (int i = 1; i <= 100; ++i) img += "rec" + testing::key_of(i, 7);
  ASSERT_EQ(::pwrite(fd, img.data(), img.size(), 0), ssize_t(img.size()));
  for (bool mapped : {false, true}) {
    RecordCache c(fd, hl, rl);
    c.enable_mapping(mapped);
    EXPECT_EQ(std::string(c.get(57, 100), rl), "rec0000057");
    EXPECT_EQ(std::string(c.get(3, 100), rl), "rec0000003");
    // A record rewritten in place.
    ASSERT_EQ(::pwrite(fd, "CHANGED003", rl, hl + 2 * rl), ssize_t(rl));
    c.update(3, "CHANGED003");
    EXPECT_EQ(std::string(c.get(3, 100), rl), "CHANGED003");
    // Appended records are found; records past the end are not.
    ASSERT_EQ(::pwrite(fd, "rec0000101", rl, hl + 100 * rl), ssize_t(rl));
    EXPECT_EQ(std::string(c.get(101, 101), rl), "rec0000101");
    EXPECT_EQ(c.get(102, 102), nullptr);
    // Cut back: after invalidate() nothing past the new end is read.
    ASSERT_EQ(::ftruncate(fd, hl + 50 * rl), 0);
    c.invalidate();
    EXPECT_EQ(c.get(60, 101), nullptr);
    EXPECT_EQ(std::string(c.get(50, 50), rl), "rec0000050");
    ASSERT_EQ(::pwrite(fd, img.data(), img.size(), 0), ssize_t(img.size()));
    c.invalidate();
  }
  ::close(fd);
}

}  // namespace
}  // namespace kwz::engine
