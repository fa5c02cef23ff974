// The index page file: a walk in file order reads pages in runs, and a run never replaces a
// page the cache holds newer (written, not yet flushed) or one written around the cache.
#include <gtest/gtest.h>

#include <string>

#include "engine/index/page_file.h"
#include "index_test_util.h"

namespace kwz::engine::idx {
namespace {

constexpr uint32_t kPage = 512;

std::string page_of(char c) { return std::string(kPage, c); }

TEST(PageFile, RunsReadAheadKeepNewerPages) {
  testing::ScratchDir dir;
  const std::string path = dir.file("p.idx");
  const int kPages = 64;
  std::string img;
  for (int i = 0; i < kPages; ++i) img += page_of(char('A' + i % 26));
  img += std::string(100, 'z');  // a short last page
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  ErrorText err;
  auto pf = PageFile::open(path, false, kPage, err);
  ASSERT_TRUE(pf) << err.text;
  const std::string mine = page_of('#');
  ASSERT_EQ(pf->write(20 * kPage, reinterpret_cast<const uint8_t*>(mine.data())), 0);
  auto at = [&](int i) {
    const uint8_t* p = pf->read(uint64_t(i) * kPage);
    return p ? std::string(reinterpret_cast<const char*>(p), kPage) : std::string("(null)");
  };
  for (int i = 0; i < kPages; ++i)
    EXPECT_EQ(at(i), i == 20 ? mine : page_of(char('A' + i % 26))) << "page " << i;
  EXPECT_EQ(at(kPages), std::string(100, 'z') + std::string(kPage - 100, '\0'));
  // Written around the cache after being read ahead: the new bytes are what is read.
  const std::string raw = page_of('%');
  ASSERT_EQ(pf->write_raw(40 * kPage, reinterpret_cast<const uint8_t*>(raw.data()), kPage), 0);
  for (int i = 38; i < 44; ++i) EXPECT_EQ(at(i), i == 40 ? raw : page_of(char('A' + i % 26))) << i;
  // Backwards, after the cache is dropped: the same bytes, the unflushed page now on disk.
  pf->drop_cache();
  for (int i = kPages - 1; i >= 0; --i)
    EXPECT_EQ(at(i), i == 20 ? mine : i == 40 ? raw : page_of(char('A' + i % 26))) << "page " << i;
}

}  // namespace
}  // namespace kwz::engine::idx
