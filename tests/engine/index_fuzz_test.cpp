// Mutated index files: byte flips, redirected page pointers, copied and cut pages of CDX and
// NTX files (the samples of other programs when present, and files of our own). Each case
// runs in a child process under a time limit; a case fails when it hangs, crashes, trips a
// sanitizer or walks an order further than the file has entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "engine/engine.h"
#include "engine_test_util.h"
#include "fuzz/index_exercise.h"
#include "index_test_util.h"

namespace kwz::engine::test {
namespace {

// A table with its index files, copied into the case's directory before each case.
struct Subject {
  std::string name;
  std::string dir;                   // where the files are
  std::string table;                 // file name of the .dbf
  std::vector<std::string> files;    // every file of the table, the index files last
  std::vector<std::string> indexes;  // those index files (one is damaged; opened unless structural)
  bool structural = false;           // the first index opens with the table
  uint32_t page = 512;
};

// One random damage of an index image (page: the format's page size).
void mutate(std::string& b, uint32_t page, std::mt19937& rng) {
  if (b.empty()) return;
  const size_t pages = (b.size() + page - 1) / page;
  auto page_at = [&] { return size_t(rng() % pages) * page; };
  auto put = [&](size_t at, uint32_t v, bool big) {
    for (int i = 0; i < 4 && at + size_t(i) < b.size(); ++i)
      b[at + size_t(i)] = char(big ? v >> (24 - 8 * i) : v >> (8 * i));
  };
  auto get = [&](size_t at, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      uint32_t c = uint8_t(b[at + size_t(i)]);
      v |= big ? c << (24 - 8 * i) : c << (8 * i);
    }
    return v;
  };
  switch (rng() % 6) {
    case 0: {  // a few bytes of one page
      size_t base = page_at();
      for (int n = 1 + int(rng() % 8); n > 0; --n) {
        size_t at = base + rng() % page;
        if (at < b.size()) b[at] = char(b[at] ^ (1u << (rng() % 8)));
      }
      break;
    }
    case 1:  // a byte anywhere
      b[rng() % b.size()] = char(rng());
      break;
    case 2: {
      // A page pointer sent elsewhere: a value in a page that reads as the offset of a page of
      // the file (sibling links, child pointers of either byte order) gets another page.
      size_t base = page_at();
      std::vector<std::pair<size_t, bool>> ptrs;
      for (size_t at = base; at + 4 <= std::min(b.size(), base + page); ++at)
        for (bool big : {false, true}) {
          uint32_t v = get(at, big);
          if (v && v % page == 0 && v < b.size()) ptrs.emplace_back(at, big);
        }
      if (ptrs.empty()) break;
      auto [at, big] = ptrs[rng() % ptrs.size()];
      put(at, uint32_t(page_at()), big);
      break;
    }
    case 3: {  // one page copied over another
      size_t from = page_at(), to = page_at();
      std::string src = b.substr(from, page);
      b.replace(to, std::min(src.size(), b.size() - to), src.substr(0, b.size() - to));
      break;
    }
    case 4:  // cut at a page boundary or anywhere
      b.resize(rng() % 2 ? page_at() : rng() % b.size());
      break;
    default: {  // a page blanked or filled
      size_t at = page_at();
      std::fill(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(std::min(b.size(), at + page)),
                char(rng() % 2 ? 0 : 0xFF));
      break;
    }
  }
}

// One case in the current process: writes the subject's files, damages one index file,
// opens, and exercises every order. An empty answer when every walk stayed bounded.
std::string run_case(const Subject& s, const std::vector<std::string>& images,
                     const std::string& work, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t victim = s.files.size() - s.indexes.size() + rng() % s.indexes.size();
  uint64_t bound = 0;  // no order holds more entries than its file has bytes
  for (size_t i = 0; i < s.files.size(); ++i) {
    std::string b = images[i];
    if (i == victim)
      for (int n = 1 + int(rng() % 3); n > 0; --n) mutate(b, s.page, rng);
    if (i >= s.files.size() - s.indexes.size()) bound += b.size();
    write_file(work + "/" + s.files[i], b);
  }
  // Mostly exclusive opens (a shared one reads headers again on every call), a third of them
  // writable.
  uint32_t how = rng() % 6;
  int32_t options = how < 2 ? kOpenExclusive : how < 5 ? kOpenExclusive | kOpenReadOnly
                                                     : kOpenShared | kOpenReadOnly;
  Handle h = 0;
  int type = s.page == 512 ? kTypeCdx : kTypeNtx;
  if (open_table(0, work + "/" + s.table, "", type, kCharOem, kLockByType, kRightsIgnore, options, &h))
    return "";
  for (size_t i = s.structural ? 1 : 0; i < s.indexes.size(); ++i) {
    int32_t n = 0;
    open_index_bag(h, work + "/" + s.indexes[i], nullptr, 0, &n);
  }
  fuzz::Exercise e = fuzz::exercise_orders(h, bound, how < 2);
  close_table(h);
  application_exit();
  return e.bounded ? "" : e.why;
}

struct Failure {
  uint32_t seed;
  std::string what;
};

// Runs cases [0, n) of a subject in child processes, each case under `limit` seconds; a child
// runs cases until one fails, then a new child goes on after it.
std::vector<Failure> run_cases(const Subject& s, uint32_t first_seed, uint32_t n, unsigned limit) {
  // KWZ_FUZZ_SCALE=k runs k times as many cases (a longer search than the suite's).
  if (const char* k = std::getenv("KWZ_FUZZ_SCALE")) n *= uint32_t(std::max(1L, std::strtol(k, nullptr, 10)));
  std::vector<Failure> out;
  ScratchDir work;
  std::vector<std::string> images;
  for (const std::string& f : s.files) images.push_back(read_file(s.dir + "/" + f));
  // KWZ_FUZZ_SEED=n runs that one case here, in this process (for a debugger); its files stay
  // in KWZ_FUZZ_SEED_DIR when that is set.
  if (const char* one = std::getenv("KWZ_FUZZ_SEED")) {
    uint32_t seed = uint32_t(std::strtoul(one, nullptr, 10));
    if (seed < first_seed || seed >= first_seed + n) return out;
    const char* keep = std::getenv("KWZ_FUZZ_SEED_DIR");
    std::string why = run_case(s, images, keep ? keep : work.path(), seed);
    if (!why.empty()) out.push_back({seed, why});
    return out;
  }
  uint32_t next = 0;
  while (next < n) {
    int fds[2];
    if (::pipe(fds)) return {{0, "pipe failed"}};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      for (uint32_t c = next; c < n; ++c) {
        uint32_t seed = first_seed + c;
        if (::write(fds[1], &seed, 4) != 4) ::_exit(2);
        ::alarm(limit);
        std::string why = run_case(s, images, work.path(), seed);
        ::alarm(0);
        if (!why.empty()) {
          uint32_t len = uint32_t(why.size());
          (void)!::write(fds[1], &len, 4);
          (void)!::write(fds[1], why.data(), len);
          ::_exit(3);
        }
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    uint32_t last = UINT32_MAX, v;
    std::string why;
    while (::read(fds[0], &v, 4) == 4) {
      if (last != UINT32_MAX && why.empty() && v < first_seed) {  // a length, then the text
        why.resize(v);
        if (v && ::read(fds[0], why.data(), v) != ssize_t(v)) why = "short report";
        break;
      }
      last = v;
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    if (last == UINT32_MAX) return {{0, "the child started no case"}};
    std::string what = WIFSIGNALED(status)
                           ? (WTERMSIG(status) == SIGALRM ? "hung (over " + std::to_string(limit) + " s)"
                                                          : std::string("died of ") + strsignal(WTERMSIG(status)))
                       : WEXITSTATUS(status) == 3 ? why
                                                  : "exited " + std::to_string(WEXITSTATUS(status)) +
                                                        " (a sanitizer report?)";
    out.push_back({last, what});
    next = last - first_seed + 1;
  }
  return out;
}

void expect_none(const Subject& s, const std::vector<Failure>& fails) {
  for (const Failure& f : fails) ADD_FAILURE() << s.name << " case seed " << f.seed << ": " << f.what;
}

// Seeds far above any report length, so the parent tells a seed from a length.
constexpr uint32_t kSeeds = 1u << 20;
constexpr unsigned kLimit = 10;

TEST(IndexFuzz, SampleIndexesDamagedNeverHangOrCrash) {
  const std::string dir = testing::samples_dir();
  if (!fs::exists(dir + "/cdx/orders.cdx")) GTEST_SKIP() << "no samples";
  Subject subjects[] = {
      {"orders.cdx", dir + "/cdx", "orders.dbf", {"orders.dbf", "orders.cdx"}, {"orders.cdx"}, true, 512},
      {"categories.cdx", dir + "/cdx", "categories.dbf", {"categories.dbf", "categories.fpt", "categories.cdx"},
       {"categories.cdx"}, true, 512},
      {"clientes ntx", dir + "/ntx", "clientes.dbf", {"clientes.dbf", "nome.ntx", "dtmodif.ntx"},
       {"nome.ntx", "dtmodif.ntx"}, false, 1024},
  };
  uint32_t counts[] = {300, 150, 150};
  for (size_t i = 0; i < std::size(subjects); ++i)
    expect_none(subjects[i], run_cases(subjects[i], kSeeds + uint32_t(i) * 1000000, counts[i], kLimit));
}

// Files of our own with deeper trees than the samples have: three levels of NTX pages, CDX
// tags with interior nodes on character, numeric and date keys.
TEST(IndexFuzz, DeepIndexesDamagedNeverHangOrCrash) {
  ScratchDir dir;
  set_date_format("YYYYMMDD");
  for (int type : {kTypeCdx, kTypeNtx}) {
    Handle h = create(dir.file("t" + std::to_string(type) + ".dbf"), "NAME,C,40,0;N,N,8,0;D,D;", type);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_OK(append_blank(h));
      ASSERT_OK(write_field_string(h, "NAME", "k" + std::to_string((i * 7919) % 1009)));
      ASSERT_OK(write_field_text(h, "N", std::to_string(i % 500)));
      ASSERT_OK(write_field_date(h, "D", std::to_string(19000101 + (i % 28))));
    }
    Handle x;
    if (type == kTypeCdx) {
      for (const char* k : {"NAME", "N", "D"})
        ASSERT_OK(create_index(h, "", k, k, "", "", 0, &x));
    } else {
      ASSERT_OK(create_index(h, dir.file("name.ntx"), "", "NAME", "", "", 0, &x));
      ASSERT_OK(create_index(h, dir.file("n.ntx"), "", "STR(N,8)+NAME", "", "", 0, &x));
    }
    ASSERT_OK(close_table(h));
  }
  application_exit();
  Subject subjects[] = {
      {"own cdx", dir.path(), "t2.dbf", {"t2.dbf", "t2.cdx"}, {"t2.cdx"}, true, 512},
      {"own ntx", dir.path(), "t1.dbf", {"t1.dbf", "name.ntx", "n.ntx"}, {"name.ntx", "n.ntx"}, false, 1024},
  };
  for (size_t i = 0; i < std::size(subjects); ++i)
    expect_none(subjects[i], run_cases(subjects[i], kSeeds + 5000000 + uint32_t(i) * 1000000, 150, kLimit));
}

}  // namespace
}  // namespace kwz::engine::test
