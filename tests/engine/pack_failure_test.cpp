// A pack whose write, sync or rename fails, each one of them in turn: the failure is reported,
// and the table holds the old records untouched (a failure before the new table takes its
// place) or the new ones (after), with tags that walk every record in key order.  The pieces
// the pack writes straight from the mapped table are checked on their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <csignal>
#include <map>
#include <vector>

#include "engine/codes.h"
#include "engine/io.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// SetUp deletes every fourth record: 3000 - 750 leaves 2250 after a pack.
constexpr uint32_t kRecords = 3000, kKept = kRecords - kRecords / 4;

// Builds the table once per test and keeps its files as byte images in pristine. Each pack starts
// from those images, so what one failed round leaves on disk can't affect the next.
class PackFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    Handle h = create(dir.file("t.dbf"), "ID,N,8,0;NAME,C,12,0;NOTES,M;");
    for (uint32_t r = 1; r <= kRecords; ++r) {
      ASSERT_OK(append_blank(h));
      // 7919 and 1000 share no factor, so 3000 records give each ID from 0 to 999 three times, out
      // of order. NAME repeats after 977 records, so both tags hold duplicate keys.
      ASSERT_OK(write_field_text(h, "ID", std::to_string((r * 7919) % 1000)));
      ASSERT_OK(write_field_string(h, "NAME", "n" + std::to_string((r * 31) % 977)));
      if (r % 10 == 0) {
        ASSERT_OK(write_field_string(h, "NOTES", "memo " + std::to_string(r)));
      }
      if (r % 4 == 0) {
        ASSERT_OK(delete_record(h));
      }
    }
    Handle x;
    ASSERT_OK(create_index(h, "", "BYNAME", "UPPER(NAME)", "", "", kIndexCompound, &x));
    ASSERT_OK(create_index(h, "", "BYID", "ID", "", "", kIndexCompound, &x));
    // Closed before the images are taken, so that they are read from files no open table is still
    // writing.
    ASSERT_OK(close_table(h));
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) pristine[ext] = read_file(dir.file(std::string("t") + ext));
  }
  void TearDown() override {
    // An ASSERT can end a test early; disarming first keeps a leftover plan from failing the calls
    // of the shutdown itself.
    fault::disarm();
    application_exit();
  }
  void restore() {
    for (auto& [ext, bytes] : pristine) write_file(dir.file(std::string("t") + ext), bytes);
  }
  // The pack under plan p; its answer.
  int32_t pack_with(const fault::Plan& p) {
    restore();
    Handle h = open(dir.file("t.dbf"), kOpenExclusive);
    EXPECT_NE(h, 0);
    // Armed only after the open and disarmed before the close, so the plan counts and fails calls
    // of the pack alone.
    fault::arm(p);
    int32_t rc = pack(h);
    fault::disarm();
    close_table(h);
    return rc;
  }
  // Old or new records, and each tag holding every one of them in key order.
  void expect_old_or_new(const std::string& when) {
    Handle h = open(dir.file("t.dbf"), kOpenExclusive);
    ASSERT_NE(h, 0) << when;
    uint32_t n = 0;
    ASSERT_OK(record_count(h, 0, &n));
    // The count includes records marked deleted: 3000 means the old table, 2250 the new. Any other
    // number is a half-done pack.
    ASSERT_TRUE(n == kRecords || n == kKept) << when << ": " << n << " records";
    if (n == kRecords) EXPECT_EQ(read_file(dir.file("t.dbf")), pristine[".dbf"]) << when;
    for (const char* tag : {"BYNAME", "BYID"}) {
      const bool by_name = std::string(tag) == "BYNAME";
      Handle x = 0;
      ASSERT_OK(index_by_name(h, tag, &x)) << when;
      ASSERT_OK(go_top(x));
      std::string prev_name;
      // Below the smallest ID, 0, so the first comparison holds.
      double prev_id = -1;
      uint32_t walked = 0;
      // The bound on walked ends the loop even if a damaged tag runs in circles; walked then
      // reaches n + 1 and the check after the loop fails.
      for (bool eof = false; at_eof(x, &eof) == 0 && !eof && walked <= n;) {
        ++walked;
        if (by_name) {
          const std::string name = text(h, "NAME");
          // The tag's key is UPPER(NAME), but every name is a lower-case n and digits, so the
          // plain names sort the same way.
          EXPECT_LE(prev_name, name) << when << ", tag " << tag;
          prev_name = name;
        } else {
          const double id = std::stod(text(h, "ID"));
          EXPECT_LE(prev_id, id) << when << ", tag " << tag;
          prev_id = id;
        }
        if (skip(x, 1) != 0) break;
      }
      EXPECT_EQ(walked, n) << when << ", tag " << tag;
    }
    ASSERT_OK(close_table(h));
    // The directory holds only the table's files, so any other extension is a temporary file the
    // pack did not remove.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_TRUE(e.path().extension() == ".dbf" || e.path().extension() == ".fpt" || e.path().extension() == ".cdx")
          << when << ": " << e.path() << " left behind";
  }
  ScratchDir dir;
  std::map<std::string, std::string> pristine;
};

TEST_F(PackFailure, EveryFailedCallIsReportedAndLeavesTheOldTableOrTheNew) {
  // A plan without a call number lets the pack succeed and counts its calls; that count is the
  // range of the loop below.
  ASSERT_OK(pack_with({.kinds = fault::kAll}));
  const uint64_t calls = fault::counted();
  ASSERT_GT(calls, 3u);
  for (uint64_t at = 1; at <= calls; ++at) {
    for (int error : {ENOSPC, EIO}) {
      const std::string when = "call " + std::to_string(at) + (error == ENOSPC ? " (disk full)" : " (i/o error)");
      // Each call is failed twice, in separate packs: ENOSPC with sticky set must be answered with
      // kDiskFull, EIO without it with kIoError. The error is due even when the new table is
      // already in place.
      const int32_t rc = pack_with({.kinds = fault::kAll, .at = at, .error = error, .sticky = error == ENOSPC});
      EXPECT_EQ(rc, error == ENOSPC ? kDiskFull : kIoError) << when << ": " << last_error_text();
      expect_old_or_new(when);
    }
  }
}

// An XDT table's pack names the new table in its XDI file before the swap: a failure at any
// call leaves the old table with its index as it was, or the new one with its new index, and
// neither is rebuilt at the next open.
TEST(XdtPackFailure, EveryFailedCallLeavesAnIndexThatNeedsNoRebuild) {
  ScratchDir dir;
  const std::string path = dir.file("t.xdt");
  Handle h = create(path, "NAME,C,12,0;NOTE,M;", kTypeXdt);
  for (uint32_t r = 1; r <= 200; ++r) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", "n" + std::to_string((r * 31) % 97)));
    ASSERT_OK(write_field_string(h, "NOTE", "memo " + std::to_string(r)));
    if (r % 4 == 0) ASSERT_OK(delete_record(h));
  }
  Handle x = 0;
  ASSERT_OK(create_index(h, "", "BYNAME", "UPPER(NAME)", "", "", kIndexCompound, &x));
  ASSERT_OK(create_index(h, "", "TAIL", "SUBSTR(NAME,2,2)", "", "", kIndexCompound, &x));
  ASSERT_OK(close_table(h));
  std::map<std::string, std::string> pristine;
  for (const char* ext : {".xdt", ".xdm", ".xdi"}) pristine[ext] = read_file(dir.file(std::string("t") + ext));
  // Same order as in the fixture above: put the files back, open, arm, pack, disarm, close.
  auto pack_with = [&](const fault::Plan& p) {
    for (auto& [ext, bytes] : pristine) write_file(dir.file(std::string("t") + ext), bytes);
    Handle t = open(path, kOpenExclusive, kTypeXdt);
    EXPECT_NE(t, 0);
    fault::arm(p);
    int32_t rc = pack(t);
    fault::disarm();
    close_table(t);
    return rc;
  };
  ASSERT_OK(pack_with({.kinds = fault::kAll}));
  const uint64_t calls = fault::counted();
  for (uint64_t at = 1; at <= calls; ++at) {
    const std::string when = "call " + std::to_string(at);
    EXPECT_NE(pack_with({.kinds = fault::kAll, .at = at, .error = EIO}), kOk) << when;
    // The shared open comes first and meets the files just as the failed pack left them; the
    // exclusive one follows on the same files.
    for (int options : {int(kOpenShared), int(kOpenExclusive)}) {
      Handle t = 0;
      ASSERT_OK(open_table(0, path, "", kTypeXdt, kCharOem, kLockByType, kRightsIgnore, options, &t)) << when;
      bool ro = false;
      std::string notice;
      ASSERT_OK(table_read_only(t, &ro, &notice));
      // Any notice fails the round, even if the records and tags turn out right.
      EXPECT_EQ(notice, "") << when;
      uint32_t n = 0;
      ASSERT_OK(record_count(t, 0, &n));
      // 200 records before the pack, 150 once every fourth is gone.
      EXPECT_TRUE(n == 200 || n == 150) << when << ": " << n;
      for (const char* tag : {"BYNAME", "TAIL"}) {
        ASSERT_OK(index_by_name(t, tag, &x)) << when << ", " << tag;
        uint32_t walked = 0;
        ASSERT_OK(go_top(x));
        for (bool eof = false; at_eof(x, &eof) == 0 && !eof && walked <= n;) {
          ++walked;
          if (skip(x, 1) != 0) break;
        }
        EXPECT_EQ(walked, n) << when << ", " << tag;
      }
      ASSERT_OK(close_table(t));
    }
    // EXPECT failures don't leave the loop by themselves; this ends the test at the first call
    // that goes wrong instead of repeating the report for later ones.
    if (::testing::Test::HasFailure()) return;
  }
  fault::disarm();
  application_exit();
}

TEST(WritePieces, LandInOrderPastTheSystemsLimitOfPieces) {
  ScratchDir dir;
  const std::string path = dir.file("p");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string all, bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 26);
  std::vector<struct iovec> pieces;
  // Sizes cycle 1 to 7, so seven pieces cover 28 bytes. 178 cycles and five more pieces give 1251
  // pieces over 4999 bytes; the next, of 6, would not fit.
  for (size_t at = 0, n = 1; at + n <= bytes.size(); at += n, n = n % 7 + 1) {
    pieces.push_back({bytes.data() + at, n});
    all.append(bytes, at, n);
  }
  // One pwritev call takes at most IOV_MAX pieces (1024 on Linux), so 1251 cannot go out in a
  // single call.
  ASSERT_GT(pieces.size(), size_t(IOV_MAX));
  EXPECT_EQ(pwritev_full(fd, pieces.data(), int(pieces.size()), 3), ssize_t(all.size()));
  ::close(fd);
  // The write began at offset 3, so the first three bytes are a hole and not part of the data.
  EXPECT_EQ(read_file(path).substr(3), all);
}

TEST(WritePieces, AFileSizeLimitEndsTheWriteWithItsError) {
  ScratchDir dir;
  const std::string path = dir.file("p");
  // The size limit applies to the whole process and a lowered hard limit can't normally be raised
  // again, so a child takes it on.
  pid_t pid = ::fork();
  if (pid == 0) {
    // By default this signal kills the process; ignored, the write past the limit fails with EFBIG
    // instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::string bytes(3000, 'x');
    std::vector<struct iovec> pieces;
    for (size_t at = 0; at < bytes.size(); at += 300) pieces.push_back({bytes.data() + at, 300});
    // Three pieces of 300 fit, the fourth crosses byte 1000, and going on from there fails: the
    // answer is -1 although bytes were written. The parent can't see a failed EXPECT in the child,
    // so the verdict travels as the exit status, and _exit runs no destructors or test shutdown
    // here.
    const bool failed = pwritev_full(fd, pieces.data(), int(pieces.size()), 0) == -1 && errno == EFBIG;
    ::_exit(failed ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // What was written up to the limit stays in the file.
  EXPECT_EQ(read_file(path), std::string(1000, 'x'));
}

}  // namespace
}  // namespace kwz::engine::test
