// The whole-table commands as the user runs them, killed after any write, sync, truncate or
// rename: the table then opens, holds its old contents or its new ones (an append, which
// commits record by record, some of its records in order), its indexes walk in key order,
// and another program reads every record and memo.  And the same commands on a disk that
// fills up: a clear message, the old contents intact.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <vector>

#include "app/commands/maint.h"
#include "commands_support.h"
#include "engine/engine_test_util.h"
#include "engine/io.h"

namespace kwz {
namespace {

namespace e = engine;
using e::test::ScratchDir;

constexpr int kRecords = 40;

std::string trim_both(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string note_of(int id) { return "note of " + std::to_string(id) + std::string(static_cast<size_t>(id % 7) * 30, '.'); }

// What a table holds: per record its id, name, deletion mark and note.
struct Row {
  std::string id, name, note;
  bool deleted = false;
  bool operator==(const Row&) const = default;
};
using Contents = std::vector<Row>;
void PrintTo(const Row& r, std::ostream* os) { *os << r.id << (r.deleted ? "*" : "") << ":" << r.name; }

struct Command {
  const char* name;
  std::string keys;
  std::function<void()> run;
};

const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"pack", "Y", [] { C_PACK(); }},
      {"zap", "Y", [] { C_ZAP(); }},
      {"reindex", "", [] { C_REIN(); }},
      {"memo pack", "{Enter}", [] { MEMOFUNCS(); }},
      {"memo convert", "{Down}{Enter}", [] { MEMOFUNCS(); }},
      {"append from", "src{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}", [] { C_APPE(); }},
      // Delimited text: the fields go straight into the stored bytes.
      {"append from text", "src{Enter}{Enter}{Enter}{Enter}{Space}\"{Enter}", [] { C_APPE(); }},
  };
  return list;
}

class CommandKills : public ::testing::Test {
 protected:
  void SetUp() override {
    e::set_show_deleted(true);
    path = dir.file("k.dbf");
    fill(path, 1, kRecords, true);
    fill(dir.file("src.dbf"), 101, 112, false);
    std::string text;
    for (int i = 101; i <= 112; ++i)
      text += std::to_string(i) + ",\"N" + std::string(1, char('A' + i % 26)) + std::to_string(i) + "\"\r\n";
    e::test::write_file(dir.file("src.txt"), text + "\x1A");
    e::Handle h = e::test::open(path, e::kOpenExclusive);
    e::Handle ix = 0;
    ASSERT_EQ(e::create_index(h, "", "NAME", "UPPER(NAME)", "", "", e::kIndexCompound, &ix), 0);
    ASSERT_EQ(e::create_index(h, "", "ID", "ID", "", "", e::kIndexCompound, &ix), 0);
    // Rewritten notes leave free space for the memo pack to drop.
    for (uint32_t r = 1; r <= kRecords; r += 4) {
      ASSERT_EQ(e::go_to(h, r), 0);
      ASSERT_EQ(e::write_field_string(h, "NOTE", note_of(static_cast<int>(r)) + "!"), 0);
      ASSERT_EQ(e::write_record(h), 0);
    }
    ASSERT_EQ(e::close_table(h), 0);
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) pristine[ext] = e::test::read_file(dir.file(std::string("k") + ext));
    old_contents = contents();
  }
  void TearDown() override { e::application_exit(); }

  static void fill(const std::string& file, int from, int to, bool deletes) {
    e::Handle h = e::test::create(file, "ID,N,8,0;NAME,C,20,0;NOTE,M;");
    for (int i = from; i <= to; ++i) {
      ASSERT_EQ(e::append_blank(h), 0);
      ASSERT_EQ(e::write_field_text(h, "ID", std::to_string(i)), 0);
      ASSERT_EQ(e::write_field_string(h, "NAME", "N" + std::string(1, char('A' + i % 26)) + std::to_string(i)), 0);
      if (i % 5 != 0) {
        ASSERT_EQ(e::write_field_string(h, "NOTE", note_of(i)), 0);
      }
      if (deletes && i % 9 == 0) {
        ASSERT_EQ(e::delete_record(h), 0);
      }
      ASSERT_EQ(e::write_record(h), 0);
    }
    ASSERT_EQ(e::close_table(h), 0);
  }

  void restore() {
    for (const char* ext : {".dbf", ".fpt", ".dbt", ".cdx"}) ::unlink(dir.file(std::string("k") + ext).c_str());
    for (auto& [ext, bytes] : pristine) e::test::write_file(dir.file(std::string("k") + ext), bytes);
    for (const auto& d : std::filesystem::directory_iterator(dir.path()))
      if (std::string f = d.path().string(); f.ends_with(".mpk") || f.ends_with(".mpj") || f.ends_with(".pack") || f.ends_with(".rebuild"))
        ::unlink(f.c_str());
  }

  // The command in a child through the real dialogs: with at > 0 the fault layer ends the
  // child right after its at-th counted call; with a size limit, writes past it fail.  The
  // child's answer: the calls counted (at 0) and the information line or message it showed.
  struct Outcome {
    bool ok = false;
    uint64_t calls = 0;
    std::string said;
  };
  Outcome in_child(const Command& c, uint64_t at, rlim_t size_limit = 0) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string said;
      uint64_t n = 0;
      {
        test::Session s;
        FIOPEN(path);
        session::put("MYPATH", str(dir.path() + "/"));
        if (size_limit) {
          std::signal(SIGXFSZ, SIG_IGN);
          rlimit rl{size_limit, size_limit};
          ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        s.h.type(c.keys);
        e::fault::arm({.kinds = e::fault::kAll, .at = at, .exit_after = at > 0});
        term::Screen shot = test::screen_when_keys_end(s.h, c.run);
        rdd::close_all();
        n = e::fault::counted();
        e::fault::disarm();
        said = session::get_str("TXTINF");
        for (int r = 0; r < shot.rows(); ++r) said += "|" + shot.line(r);
      }
      bool ok = ::write(fds[1], &n, sizeof n) == ssize_t(sizeof n) &&
                ::write(fds[1], said.data(), said.size()) == ssize_t(said.size());
      ::_exit(ok ? 0 : 4);
    }
    ::close(fds[1]);
    Outcome o;
    ssize_t got = ::read(fds[0], &o.calls, sizeof o.calls);
    char buf[4096];
    for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) > 0;) o.said.append(buf, static_cast<size_t>(k));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    o.ok = WIFEXITED(st) && (WEXITSTATUS(st) == e::fault::kExitCode ||
                             (WEXITSTATUS(st) == 0 && got == ssize_t(sizeof o.calls)));
    return o;
  }

  // Opened exclusively (which finishes what a kill cut short), every record read.
  Contents contents() {
    Contents out;
    e::Handle h = e::test::open(path, e::kOpenExclusive);
    if (!h) return out;
    uint32_t n = 0;
    e::record_count(h, 0, &n);
    for (uint32_t r = 1; r <= n; ++r) {
      e::go_to(h, r);
      Row row{trim_both(e::test::text(h, "ID")), trim_both(e::test::text(h, "NAME")), "", false};
      e::memo_text(h, "NOTE", &row.note);
      e::is_deleted(h, &row.deleted);
      out.push_back(row);
    }
    e::close_table(h);
    return out;
  }

  // Both tags in the order of their keys, on an exclusive open.
  void expect_orders(const Contents& rows, const std::string& when) {
    e::Handle h = e::test::open(path, e::kOpenExclusive);
    ASSERT_NE(h, 0) << when;
    for (const char* tag : {"NAME", "ID"}) {
      std::vector<uint32_t> want(rows.size()), got;
      for (uint32_t r = 1; r <= rows.size(); ++r) want[r - 1] = r;
      auto key = [&](uint32_t r) -> std::string {
        const Row& row = rows[r - 1];
        if (std::string(tag) == "ID") return std::string(8 - std::min<size_t>(8, row.id.size()), ' ') + row.id;
        std::string k = row.name;
        for (char& ch : k) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return k;
      };
      std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
      e::Handle ix = 0;
      ASSERT_EQ(e::index_by_name(h, tag, &ix), 0) << when << ": " << e::last_error_text();
      e::go_top(ix);
      bool eof = false;
      e::at_eof(ix, &eof);
      while (!eof && got.size() <= rows.size()) {
        uint32_t r = 0;
        e::record_number(ix, 0, &r);
        got.push_back(r);
        e::skip(ix, 1);
        e::at_eof(ix, &eof);
      }
      EXPECT_EQ(got, want) << when << ", order " << tag;
    }
    e::close_table(h);
  }

  ScratchDir dir;
  std::string path;
  std::map<std::string, std::string> pristine;
  Contents old_contents;
};

bool appends(const Command& c) { return std::string_view(c.name).starts_with("append from"); }

// An append that was cut short: the old records, then some of the new ones in order, the last
// possibly still blank (appended, not yet filled).
bool part_of_append(const Contents& got, const Contents& old, const Contents& full) {
  if (got.size() < old.size() || got.size() > full.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == full[i]) continue;
    if (i + 1 == got.size() && i >= old.size() && got[i].name.empty()) continue;
    return false;
  }
  return true;
}

TEST_F(CommandKills, EveryCallOfEveryCommand) {
  bool dbfread = e::test::have_python_module("dbfread");
  std::vector<std::string> states;  // copies of the tables left, read by dbfread at the end
  for (const Command& c : commands()) {
    restore();
    Outcome full = in_child(c, 0);
    ASSERT_TRUE(full.ok) << c.name << ": " << full.said;
    ASSERT_GT(full.calls, 0u) << c.name;
    Contents new_contents = contents();
    if (std::string(c.name) == "reindex") EXPECT_EQ(new_contents, old_contents);
    else EXPECT_NE(new_contents, old_contents) << c.name << " changed nothing";
    for (uint64_t k = 1; k <= full.calls; ++k) {
      restore();
      std::string when = std::string(c.name) + ", killed after call " + std::to_string(k) + " of " +
                         std::to_string(full.calls);
      ASSERT_TRUE(in_child(c, k).ok) << when;
      Contents got = contents();
      bool whole = got == old_contents || got == new_contents ||
                   (appends(c) && part_of_append(got, old_contents, new_contents));
      EXPECT_TRUE(whole) << when << ": " << got.size() << " records";
      expect_orders(got, when);
      if (HasFailure()) return;
      std::string keep = dir.file("state" + std::to_string(states.size()));
      std::filesystem::create_directory(keep);
      for (const char* ext : {".dbf", ".fpt", ".dbt"})
        if (std::filesystem::exists(dir.file(std::string("k") + ext)))
          std::filesystem::copy_file(dir.file(std::string("k") + ext), keep + "/k" + ext);
      states.push_back(keep + "/k.dbf " + std::to_string(got.size()));
    }
  }
  if (!dbfread) return;
  e::test::write_file(dir.file("read.py"), R"(
import sys, dbfread
args = sys.argv[1:]
for path, n in zip(args[0::2], args[1::2]):
    t = dbfread.DBF(path, encoding='cp866', char_decode_errors='strict', load=True)
    rows = list(t.records) + list(t.deleted)
    for r in rows:
        if r['NAME'] and r['NOTE'] and not r['NOTE'].startswith('note of %d' % r['ID']):
            sys.exit(path + ': memo of ' + r['NAME'] + ' is ' + repr(r['NOTE'][:30]))
    if len(rows) != int(n):
        sys.exit(path + ': %d records, not %s' % (len(rows), n))
print('ok')
)");
  for (size_t from = 0; from < states.size(); from += 200) {
    std::string cmd = e::test::python() + " " + dir.file("read.py");
    for (size_t i = from; i < std::min(states.size(), from + 200); ++i) cmd += " " + states[i];
    int st = 0;
    std::string out = e::test::run(cmd + " 2>&1", &st);
    EXPECT_EQ(out, "ok\n") << out;
  }
}

TEST_F(CommandKills, FullDiskLeavesTheOldContents) {
  for (const Command& c : commands()) {
    if (std::string(c.name) == "zap") continue;  // zap shrinks the files: no limit is reached
    restore();
    Outcome o = in_child(c, 0, 1500);
    ASSERT_TRUE(o.ok) << c.name << ": " << o.said;
    if (appends(c)) {
      // Each record is whole or not there: the run stops at the first one that does not fit.
      EXPECT_NE(o.said.find("Stopped"), std::string::npos) << c.name << ": " << o.said;
      Contents got = contents();
      restore();
      in_child(c, 0);
      EXPECT_TRUE(part_of_append(got, old_contents, contents())) << c.name;
      continue;
    }
    EXPECT_TRUE(o.said.find("failed") != std::string::npos || o.said.find("not rebuilt") != std::string::npos)
        << c.name << ": " << o.said;
    EXPECT_EQ(contents(), old_contents) << c.name;
    expect_orders(old_contents, c.name);
  }
}

}  // namespace
}  // namespace kwz
