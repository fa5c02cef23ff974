// XDT tables and XDM memos byte for byte against src/engine/xdt/xdt_format.md, read here with a
// reader of their own (the CRC and the layout written from the note, not from the engine).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

uint32_t crc(const std::string& b, size_t off, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = off; i < off + n; ++i) {
    c ^= static_cast<unsigned char>(b[i]);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}
uint64_t le(const std::string& b, size_t off, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + size_t(i)]);
  return v;
}
void put_le(std::string& b, size_t off, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[off + size_t(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Desc {
  char type;
  int flags;
  uint32_t offset, width;
  int decimals, step;
  std::string name;
};

// The descriptors as the note lays them out.
std::vector<Desc> descriptors(const std::string& b) {
  std::vector<Desc> out;
  size_t pos = 576, end = 576 + le(b, 28, 4);
  while (pos < end) {
    Desc d;
    size_t len = le(b, pos, 2);
    d.type = b[pos + 2];
    d.flags = static_cast<unsigned char>(b[pos + 3]);
    d.offset = uint32_t(le(b, pos + 4, 4));
    d.width = uint32_t(le(b, pos + 8, 4));
    d.decimals = static_cast<unsigned char>(b[pos + 12]);
    d.step = static_cast<unsigned char>(b[pos + 13]);
    size_t m = static_cast<unsigned char>(b[pos + 14]);
    EXPECT_EQ(len, 16 + m);
    d.name = b.substr(pos + 16, m);
    out.push_back(d);
    pos += len;
  }
  return out;
}

// The current slot: CRC whole, sequence not 0, the larger sequence.
size_t current_slot(const std::string& b) {
  size_t best = 0;
  uint64_t seq = 0;
  for (size_t at : {size_t(64), size_t(320)}) {
    if (crc(b, at, 252) != le(b, at + 252, 4)) continue;
    if (le(b, at, 8) > seq) seq = le(b, at, 8), best = at;
  }
  return best;
}

const std::string kLong = "A" + std::string(126, 'B') + "Z";  // 128 characters

class XdtFormat : public ::testing::Test {
 protected:
  // The dates below are written in the engine's default format, which a test before may have
  // changed.
  void SetUp() override { set_date_format("MM/DD/YYYY"); }
  void TearDown() override { application_exit(); }
  ScratchDir dir;
};

TEST_F(XdtFormat, HeaderDescriptorsRecordsAndMemosAsTheNoteSays) {
  const std::string path = dir.file("all.xdt");
  Handle h = create(path,
                    "NAME,C,10,0;SHORT,V,6,0;AMOUNT,N,8,2;BORN,D;OK,L;COUNT,I;ID,+;STAMP,T;PRICE,Y;"
                    "RATIO,B,8,3;NOTE,M;BLOB,W;" + kLong + ",C,3,0;",
                    kTypeXdt);
  ASSERT_NE(h, 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", i ? "second" : "first"));
    ASSERT_OK(write_field_string(h, "SHORT", "ab"));
    ASSERT_OK(write_field_text(h, "AMOUNT", "12.50"));
    ASSERT_OK(write_field_date(h, "BORN", "12/31/1999"));
    ASSERT_OK(write_field_logical(h, "OK", true));
    ASSERT_OK(write_field_text(h, "COUNT", "-2"));
    ASSERT_OK(write_field_text(h, "PRICE", "1.5"));
    ASSERT_OK(write_field_text(h, "RATIO", "0.25"));
    ASSERT_OK(write_field_string(h, "NOTE", i ? "" : "hello memo"));
    ASSERT_OK(write_field_string(h, "BLOB", std::string("\0\1\2", 3)));
    ASSERT_OK(write_field_string(h, kLong, "xyz"));
    ASSERT_OK(write_record(h));
  }
  std::string got;
  ASSERT_OK(field_name(h, 13, &got));
  EXPECT_EQ(got, kLong);
  ASSERT_OK(close_table(h));

  const std::string b = read_file(path);
  ASSERT_GE(b.size(), 576u);
  EXPECT_EQ(b.substr(0, 4), std::string("XDT\x1A"));
  EXPECT_EQ(le(b, 4, 2), 1u);                 // version
  EXPECT_EQ(le(b, 6, 2), 1u);                 // has memo fields
  EXPECT_EQ(le(b, 16, 2), 13u);               // fields
  EXPECT_EQ(static_cast<unsigned char>(b[18]), 0x65);  // OEM
  EXPECT_EQ(le(b, 60, 4), crc(b, 0, 60));
  const uint64_t H = le(b, 8, 4), R = le(b, 12, 4), D = le(b, 28, 4);
  EXPECT_EQ(H, 576 + D);
  EXPECT_EQ(le(b, 32, 4), crc(b, 576, D));

  const std::vector<Desc> d = descriptors(b);
  struct Want { char type; int flags; uint32_t width; int decimals; int step; const char* name; };
  const Want want[] = {
      {'C', 0x02, 10, 0, 0, "NAME"},   {'V', 0x02, 6, 0, 0, "SHORT"}, {'N', 0x02, 8, 2, 0, "AMOUNT"},
      {'D', 0x02, 8, 0, 0, "BORN"},    {'L', 0x02, 1, 0, 0, "OK"},    {'I', 0x06, 4, 0, 0, "COUNT"},
      {'I', 0x0E, 4, 0, 1, "ID"},      {'T', 0x06, 8, 0, 0, "STAMP"}, {'Y', 0x06, 8, 4, 0, "PRICE"},
      {'B', 0x06, 8, 3, 0, "RATIO"},   {'M', 0x06, 4, 0, 0, "NOTE"},  {'W', 0x06, 4, 0, 0, "BLOB"},
  };
  ASSERT_EQ(d.size(), 13u);
  uint32_t off = 1;
  for (size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(d[i].type, want[i].type);
    EXPECT_EQ(d[i].flags, want[i].flags);
    EXPECT_EQ(d[i].width, want[i].width);
    EXPECT_EQ(d[i].decimals, want[i].decimals);
    EXPECT_EQ(d[i].step, want[i].step);
    EXPECT_EQ(d[i].name, want[i].name);
    EXPECT_EQ(d[i].offset, off);
    off += d[i].width;
  }
  EXPECT_EQ(d[12].name, kLong);
  off += 3;
  // 13 null bits and one length bit for the V field: two bytes, closing the record.
  EXPECT_EQ(le(b, 20, 4), off);
  EXPECT_EQ(le(b, 24, 4), 2u);
  EXPECT_EQ(R, off + 2);

  const size_t slot = current_slot(b);
  ASSERT_NE(slot, 0u);
  EXPECT_EQ(le(b, slot + 8, 8), 2u);   // record count
  EXPECT_EQ(le(b, slot + 20, 2), 1u);  // one auto-increment counter
  EXPECT_EQ(le(b, slot + 32, 8), 3u);  // its next value
  ASSERT_EQ(b.size(), H + 2 * R + 1);
  EXPECT_EQ(b.back(), '\x1A');

  const std::string r1 = b.substr(H, R), r2 = b.substr(H + R, R);
  EXPECT_EQ(r1[0], ' ');
  EXPECT_EQ(r1.substr(1, 10), "first     ");
  EXPECT_EQ(r1.substr(11, 6), std::string("ab   \x02", 6));  // shorter: its length last
  EXPECT_EQ(r1.substr(17, 8), "   12.50");
  EXPECT_EQ(r1.substr(25, 8), "19991231");
  EXPECT_EQ(r1[33], 'T');
  EXPECT_EQ(static_cast<int32_t>(le(r1, 34, 4)), -2);
  EXPECT_EQ(le(r1, 38, 4), 1u);   // ID
  EXPECT_EQ(le(r2, 38, 4), 2u);
  EXPECT_EQ(le(r1, 42, 8), 0u);   // STAMP never written
  EXPECT_EQ(le(r1, 50, 8), 15000u);
  double ratio;
  std::memcpy(&ratio, r1.data() + 58, 8);
  EXPECT_EQ(ratio, 0.25);
  EXPECT_EQ(r1.substr(74, 3), "xyz");
  // Null bits of every written field cleared (STAMP was never written: a blank record has none
  // set either), the V field's length bit (bit 13) set.
  EXPECT_EQ(le(r1, off, 2), 1u << 13);

  const std::string m = read_file(dir.file("all.xdm"));
  ASSERT_GE(m.size(), 512u);
  EXPECT_EQ(m.substr(0, 4), std::string("XDM\x1A"));
  EXPECT_EQ(le(m, 4, 2), 1u);
  const uint64_t bs = le(m, 8, 4);
  EXPECT_EQ(bs, 64u);
  EXPECT_EQ(le(m, 12, 4), crc(m, 0, 12));
  const uint64_t note = le(r1, 66, 4), blob = le(r1, 70, 4);
  EXPECT_EQ(note, 512 / bs);   // the first block past the header
  EXPECT_EQ(le(r2, 66, 4), 0u);  // an empty memo
  EXPECT_EQ(le(m, note * bs, 4), 1u);  // text
  EXPECT_EQ(le(m, note * bs + 4, 4), 10u);
  EXPECT_EQ(m.substr(note * bs + 8, 10), "hello memo");
  EXPECT_EQ(le(m, blob * bs, 4), 0u);  // binary
  EXPECT_EQ(m.substr(blob * bs + 8, 3), std::string("\0\1\2", 3));
  EXPECT_EQ(le(m, 16, 4), m.size() / bs);  // next free block
}

// Commits alternate between the slots; a damaged current slot leaves the one before it.
TEST_F(XdtFormat, CommitSlotsAlternateAndATornSlotFallsBackToTheOther) {
  const std::string path = dir.file("s.xdt");
  Handle h = create(path, "NAME,C,8,0;", kTypeXdt);
  ASSERT_OK(close_table(h));
  std::vector<size_t> slots;
  for (int i = 1; i <= 3; ++i) {
    h = open(path, kOpenShared, kTypeXdt);
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", "N" + std::to_string(i)));
    ASSERT_OK(close_table(h));
    const std::string b = read_file(path);
    const size_t s = current_slot(b);
    EXPECT_EQ(le(b, s + 8, 8), uint64_t(i));
    slots.push_back(s);
  }
  EXPECT_NE(slots[0], slots[1]);
  EXPECT_NE(slots[1], slots[2]);

  std::string b = read_file(path);
  b[slots[2] + 100] ^= 0x40;  // torn: its checksum fails
  write_file(path, b);
  h = open(path, kOpenShared, kTypeXdt);
  uint32_t n = 0;
  ASSERT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, 2u);
  ASSERT_OK(close_table(h));
  // Not repaired by the open: the file is as it was.
  EXPECT_EQ(read_file(path), b);
}

// Each damage gives its own error, with the file named, and no hang.
TEST_F(XdtFormat, DamagedFilesGiveNamedErrors) {
  const std::string path = dir.file("d.xdt");
  Handle h = create(path, "NAME,C,8,0;NOTE,M;", kTypeXdt);
  for (int i = 0; i < 3; ++i) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", "N" + std::to_string(i)));
    ASSERT_OK(write_field_string(h, "NOTE", "memo " + std::to_string(i)));
  }
  ASSERT_OK(close_table(h));
  const std::string good = read_file(path), good_memo = read_file(dir.file("d.xdm"));
  const uint64_t H = le(good, 8, 4), R = le(good, 12, 4);
  auto recrc = [](std::string& b) { put_le(b, 60, crc(b, 0, 60), 4); };

  struct Case {
    const char* name;
    std::function<void(std::string& table, std::string& memo)> damage;
    int32_t code;
    const char* says;
    bool at_memo_read;  // the table opens; reading the memo fails
  };
  const Case cases[] = {
      {"signature", [](std::string& b, std::string&) { b[1] = 'Q'; }, kDamagedTable, "XDT signature", false},
      {"file header byte", [](std::string& b, std::string&) { b[13] ^= 1; }, kDamagedTable, "file header fails its checksum", false},
      {"version", [&](std::string& b, std::string&) { b[4] = 2; recrc(b); }, kUnsupportedVersion, "version 2", false},
      {"header length", [&](std::string& b, std::string&) { put_le(b, 8, 70000, 4); recrc(b); }, kDamagedTable, "header length", false},
      {"descriptor byte", [](std::string& b, std::string&) { b[580] ^= 0x20; }, kDamagedTable, "descriptors fail their checksum", false},
      {"both slots", [](std::string& b, std::string&) { b[70] ^= 1; b[330] ^= 1; }, kDamagedTable, "both commit slots", false},
      {"cut inside the records", [&](std::string& b, std::string&) { b.resize(H + R + 3); }, kDamagedTable, "cut short", false},
      {"cut inside the header", [](std::string& b, std::string&) { b.resize(100); }, kDamagedTable, "too short", false},
      {"empty file", [](std::string& b, std::string&) { b.clear(); }, kDamagedTable, "", false},
      {"memo signature", [](std::string&, std::string& m) { m[0] = 'Y'; }, kDamagedMemo, "XDM signature", false},
      {"memo block size", [](std::string&, std::string& m) { m[9] ^= 1; }, kDamagedMemo, "checksum", false},
      {"memo entry type", [](std::string&, std::string& m) { m[512] = 7; }, kDamagedMemo, "unknown type 7", true},
      {"memo cut short", [](std::string&, std::string& m) { m.resize(520); }, kDamagedMemo, "past the end", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string t = good, m = good_memo;
    c.damage(t, m);
    write_file(path, t);
    write_file(dir.file("d.xdm"), m);
    Handle d = 0;
    int32_t rc = open_table(0, path, "", kTypeXdt, kCharOem, kLockByType, kRightsIgnore, kOpenShared, &d);
    if (c.at_memo_read) {
      ASSERT_OK(rc);
      ASSERT_OK(go_top(d));
      std::string text;
      EXPECT_EQ(memo_text(d, "NOTE", &text), c.code);
      ASSERT_OK(close_table(d));
    } else {
      EXPECT_EQ(rc, c.code);
      EXPECT_EQ(d, 0);
    }
    EXPECT_NE(last_error_text().find(c.says), std::string::npos) << last_error_text();
    EXPECT_NE(last_error_text().find(c.at_memo_read || c.code == kDamagedMemo ? "d.xdm" : "d.xdt"),
              std::string::npos)
        << last_error_text();
  }
  // Every single flipped byte of the header: an error or a table that reads, never a crash.
  for (size_t i = 0; i < H; ++i) {
    std::string t = good;
    t[i] ^= 0x5A;
    write_file(path, t);
    write_file(dir.file("d.xdm"), good_memo);
    Handle d = 0;
    if (open_table(0, path, "", kTypeXdt, kCharOem, kLockByType, kRightsIgnore, kOpenShared, &d) == kOk) {
      uint32_t n = 0;
      EXPECT_OK(record_count(d, kCountRefresh, &n));
      EXPECT_LE(n, 3u) << "byte " << i;
      ASSERT_OK(close_table(d));
    }
  }
}

TEST_F(XdtFormat, FieldListsItCannotHoldAreRefused) {
  struct Case { const char* list; const char* says; };
  const Case cases[] = {
      {"A,V,255,0;", "1 to 254"},
      {"A,C,0,0;", "1 to 65535"},
      {"A,N,21,0;", "impossible width"},
      {"A,C,3,0;a,C,3,0;", "appears twice"},
      {"1A,C,3,0;", "not a field name"},
  };
  for (const Case& c : cases) {
    Handle h = 0;
    EXPECT_EQ(create_table(0, dir.file("r.xdt"), "", kTypeXdt, kCharOem, kLockByType, kRightsIgnore,
                           -1, c.list, &h), kBadFieldList) << c.list;
    EXPECT_NE(last_error_text().find(c.says), std::string::npos) << c.list << ": " << last_error_text();
  }
  Handle h = 0;
  const std::string too_long = kLong + "X,C,3,0;";
  EXPECT_EQ(create_table(0, dir.file("r.xdt"), "", kTypeXdt, kCharOem, kLockByType, kRightsIgnore, -1,
                         too_long, &h), kBadFieldList);
}

// A long name is a name of its own; one that names no field means the field of its first ten
// characters, as in a DBF table (a converted table's keys name its fields in full).
TEST_F(XdtFormat, LongFieldNamesAreWholeNames) {
  Handle h = create(dir.file("n.xdt"), "CUSTOMERNA,C,4,0;CUSTOMERNAME_FULL,C,6,0;", kTypeXdt);
  ASSERT_OK(append_blank(h));
  ASSERT_OK(write_field_string(h, "customername_full", "whole"));
  ASSERT_OK(write_field_string(h, "customerna", "ten"));
  EXPECT_EQ(text(h, "CUSTOMERNAME_FULL"), "whole ");
  EXPECT_EQ(text(h, "CUSTOMERNA"), "ten ");
  EXPECT_EQ(text(h, "CUSTOMERNAME"), "ten ");
  std::string s;
  EXPECT_EQ(read_field_text(h, "CUSTOMERNAM", &s), kOk);
  EXPECT_EQ(read_field_text(h, "CUSTOMER", &s), kNoSuchField);
  ASSERT_OK(close_table(h));
}

// The lock a probe on byte off meets: F_UNLCK, F_RDLCK or F_WRLCK.
int lock_at(const std::string& path, uint64_t off) {
  int fd = ::open(path.c_str(), O_RDWR);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(off);
  fl.l_len = 1;
  int got = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 ? fl.l_type : -1;
  ::close(fd);
  return got;
}

// The XDT region: presence 2^62, header 2^62 + 1, record r 2^62 + 1 + r; nothing at the DBF
// family's bytes.
TEST_F(XdtFormat, LocksLieInTheRegionOfItsOwn) {
  const std::string path = dir.file("l.xdt");
  Handle h = create(path, "A,C,10,0;", kTypeXdt);
  for (int i = 0; i < 6; ++i) ASSERT_OK(append_blank(h));
  ASSERT_OK(close_table(h));
  const uint64_t base = 1ull << 62;
  h = open(path, kOpenShared, kTypeXdt);
  EXPECT_EQ(lock_at(path, base), F_RDLCK);
  EXPECT_EQ(lock_at(path, 0x7FFFFFFFull), F_UNLCK);
  ASSERT_OK(lock_record(h, 5));
  EXPECT_EQ(lock_at(path, base + 1 + 5), F_WRLCK);
  EXPECT_EQ(lock_at(path, base + 1 + 4), F_UNLCK);
  EXPECT_EQ(lock_at(path, base + 1 + 6), F_UNLCK);
  EXPECT_EQ(lock_at(path, 2147483646ull - 5), F_UNLCK);
  EXPECT_EQ(lock_at(path, 1000000005ull), F_UNLCK);
  ASSERT_OK(unlock_record(h, 5));
  ASSERT_OK(lock_table(h));
  EXPECT_EQ(lock_at(path, base + 2), F_WRLCK);
  EXPECT_EQ(lock_at(path, base + 1 + 0xFFFFFFFFull), F_WRLCK);
  EXPECT_EQ(lock_at(path, base + 1), F_UNLCK);  // the header stays free for appends
  ASSERT_OK(unlock_table(h));
  // A second, exclusive open is refused while the shared one holds its presence byte.
  int32_t rc = 0;
  EXPECT_EQ(open(path, kOpenExclusive, kTypeXdt, &rc), 0);
  EXPECT_EQ(rc, kTableInUse);
  ASSERT_OK(close_table(h));
  h = open(path, kOpenExclusive, kTypeXdt);
  EXPECT_EQ(lock_at(path, base), F_WRLCK);
  ASSERT_OK(close_table(h));
}

// Two shared writers appending in turn: one record each time and auto-increment values that
// never repeat.
TEST_F(XdtFormat, SharedWritersAppendWithUniqueAutoIncrementValues) {
  const std::string path = dir.file("w.xdt");
  ASSERT_OK(close_table(create(path, "ID,+;WHO,C,1,0;", kTypeXdt)));
  Handle a = open(path, kOpenShared, kTypeXdt), b = open(path, kOpenShared, kTypeXdt);
  for (int i = 0; i < 10; ++i) {
    Handle h = i % 3 == 0 ? b : a;
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "WHO", h == a ? "A" : "B"));
    ASSERT_OK(write_record(h));
  }
  ASSERT_OK(close_table(a));
  ASSERT_OK(close_table(b));
  Handle h = open(path, kOpenShared, kTypeXdt);
  uint32_t n = 0;
  ASSERT_OK(record_count(h, kCountRefresh, &n));
  ASSERT_EQ(n, 10u);
  for (uint32_t r = 1; r <= n; ++r) {
    ASSERT_OK(go_to(h, r));
    EXPECT_EQ(text(h, "ID"), std::to_string(r));
  }
  ASSERT_OK(close_table(h));
}

// The table lock leaves the header byte free, so that others still append: its holder's own
// appends must take the header lock all the same, or two appends land on one record.
TEST_F(XdtFormat, AppendsBesideATableLockLoseNothing) {
  const std::string path = dir.file("t.xdt");
  ASSERT_OK(close_table(create(path, "ID,+;WHO,C,1,0;", kTypeXdt)));
  constexpr int kEach = 300;
  Handle a = open(path, kOpenShared, kTypeXdt);
  ASSERT_OK(lock_table(a));
  const pid_t pid = ::fork();
  if (pid == 0) {
    Handle b = 0;
    if (open_table(0, path, "", kTypeXdt, 1, 1, 2, kOpenShared, &b)) ::_exit(1);
    for (int i = 0; i < kEach; ++i)
      if (append_blank(b)) ::_exit(2);
    ::_exit(close_table(b) ? 3 : 0);
  }
  for (int i = 0; i < kEach; ++i) ASSERT_OK(append_blank(a));
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  ASSERT_OK(unlock_table(a));
  ASSERT_OK(close_table(a));
  Handle h = open(path, kOpenExclusive, kTypeXdt);
  uint32_t n = 0;
  ASSERT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, 2u * kEach);
  std::set<std::string> ids;
  for (uint32_t r = 1; r <= n; ++r) {
    ASSERT_OK(go_to(h, r));
    EXPECT_TRUE(ids.insert(text(h, "ID")).second) << "record " << r << " repeats ID " << text(h, "ID");
  }
  ASSERT_OK(close_table(h));
}

// The first commit of a session stamps the date into a new slot: it keeps the count another
// user committed meanwhile, and a value written into an auto-increment field is never given out
// again.
TEST_F(XdtFormat, HeaderWritesKeepOtherUsersCountsAndCountersNeverRepeat) {
  const std::string path = dir.file("c.xdt");
  Handle c = create(path, "ID,+;WHO,C,1,0;", kTypeXdt);
  ASSERT_OK(append_blank(c));
  ASSERT_OK(close_table(c));
  Handle a = open(path, kOpenShared, kTypeXdt);
  Handle b = open(path, kOpenShared, kTypeXdt);
  for (int i = 0; i < 3; ++i) ASSERT_OK(append_blank(b));
  ASSERT_OK(write_record(b));
  ASSERT_OK(close_table(b));
  // A's first change after B's appends.
  ASSERT_OK(go_to(a, 1));
  ASSERT_OK(write_field_string(a, "WHO", "A"));
  ASSERT_OK(write_record(a));
  // An explicit value past the counter, then an append: the append gets the value after it.
  ASSERT_OK(write_field_text(a, "ID", "40"));
  ASSERT_OK(write_record(a));
  ASSERT_OK(append_blank(a));
  ASSERT_OK(write_record(a));
  EXPECT_EQ(text(a, "ID"), "41");
  ASSERT_OK(close_table(a));
  Handle h = open(path, kOpenExclusive, kTypeXdt);
  uint32_t n = 0;
  ASSERT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, 5u);
  ASSERT_OK(append_blank(h));
  EXPECT_EQ(text(h, "ID"), "42");
  ASSERT_OK(close_table(h));
}

}  // namespace
}  // namespace kwz::engine::test

namespace kwz::engine::test {
namespace {

// SQL reads and writes an XDT table as any other: by its name alone, memos and long names too.
TEST_F(XdtFormat, SqlReadsAndWritesXdtTables) {
  Handle h = create(dir.file("parts.xdt"), "ID,+;PART_DESCRIPTION_LONG,C,20,0;PRICE,N,8,2;NOTE,M;", kTypeXdt);
  for (const char* name : {"bolt", "nut", "washer"}) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "PART_DESCRIPTION_LONG", name));
    ASSERT_OK(write_field_text(h, "PRICE", "1.25"));
    ASSERT_OK(write_field_string(h, "NOTE", std::string("about ") + name));
  }
  ASSERT_OK(close_table(h));
  Handle conn = 0, stmt = 0, c = 0;
  ASSERT_OK(connect(dir.path(), &conn));
  ASSERT_OK(create_statement(conn, &stmt));
  ASSERT_OK(execute_direct(stmt, "UPDATE parts SET price = price * 2 WHERE id = 2", &c));
  ASSERT_OK(execute_direct(stmt,
                           "SELECT id, part_description_long, price, note FROM parts WHERE price > 2",
                           &c));
  ASSERT_NE(c, 0);
  ASSERT_OK(go_top(c));
  std::string v;
  ASSERT_OK(read_field_text(c, "ID", &v));
  EXPECT_EQ(v.substr(v.find_first_not_of(' ')), "2");
  ASSERT_OK(read_field_text(c, "NOTE", &v));
  EXPECT_EQ(v.substr(0, 9), "about nut");
  EXPECT_EQ(skip(c, 1), kNoCurrentRecord);
  ASSERT_OK(close_table(c));
  ASSERT_OK(close_statement(stmt));
}

// Filters see an XDT table's own kinds and long names as the record holds them.
TEST_F(XdtFormat, FiltersReadOwnKindsAndLongNames) {
  Handle h = create(dir.file("f.xdt"), "ID,+;SHORT_AND_VARYING,V,10,0;WHEN,T;NOTE,M;", kTypeXdt);
  for (const char* w : {"ab", "abcdefghij", "", "xyz"}) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "SHORT_AND_VARYING", w));
    ASSERT_OK(write_field_string(h, "NOTE", std::string("n") + w));
  }
  struct Case { const char* filter; uint32_t count; };
  const Case cases[] = {
      {"LEN(TRIM(SHORT_AND_VARYING)) = 2", 1},
      {"SHORT_AND_VARYING = \"abc\"", 1},
      {"ID > 2", 2},
      {"\"xyz\" $ NOTE", 1},
      {"EMPTY(WHEN)", 4},
  };
  for (const Case& c : cases) {
    ASSERT_OK(set_filter(h, c.filter)) << c.filter;
    uint32_t n = 0;
    ASSERT_OK(record_count(h, kCountRespectFilter, &n));
    EXPECT_EQ(n, c.count) << c.filter;
  }
  ASSERT_OK(close_table(h));
}

}  // namespace
}  // namespace kwz::engine::test
