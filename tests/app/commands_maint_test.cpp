// Append from, copy to, reindex, pack, zap, the memo submenu and set relation on real tables:
// the dialogs at their places, the text formats, the refusals that leave the files as they
// were, Esc between records, a table another process keeps open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/maint.h"
#include "app/commands/progress.h"
#include "commands_support.h"
#include "term/colour.h"
#include "term/cp866.h"
#include "term/keys.h"

namespace kwz {
namespace {

using test::TableSession;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct MaintSession : TableSession {
  explicit MaintSession(int records = 20, bool shared = false) : TableSession(records, shared) {
    session::put("MYPATH", str(dir.slash()));
  }
  int count() const { return as_int(call("RECCOUNT")); }
  std::vector<int> nums() const {
    std::vector<int> out;
    for (call("DBGOTOP"); !as_bool(call("EOF")); call("DBSKIP")) out.push_back(as_int(field("NUM")));
    return out;
  }
  // The numbers of another table, read in a work area of its own.
  std::vector<int> nums_of(const std::string& name) const {
    std::vector<int> out;
    int back = rdd::current_number();
    rdd::select_area(0);
    rdd::use_area(false, "", dir.file(name), "OTHER", true, true);
    for (call("DBGOTOP"); !as_bool(call("EOF")); call("DBSKIP")) out.push_back(as_int(field("NUM")));
    rdd::close_area();
    rdd::select_area(back);
    return out;
  }
};

// Keys of the dialogs.  Append: file, fields, the three type marks (and the delimiter while
// Delimited is marked), FOR.  Copy: the same with the scope marks before FOR.
const std::string kDbf = "{Enter}{Enter}{Enter}";
const std::string kSdf = "{Enter}{Space}{Enter}";
// A delimiter typed fills its one position and moves on; none is left with Enter.
std::string delimited(const std::string& with) {
  return "{Enter}{Enter}{Space}" + (with.empty() ? std::string("{Enter}") : with);
}
const std::string kAll = "{Enter}{Enter}{Enter}";
std::string next_n(int n) { return "{Enter}{Space}" + std::to_string(n) + "{Enter}{Enter}"; }

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(AppendFrom, DialogAtItsPlace) {
  MaintSession t;
  term::Screen scr = test::screen_when_keys_end(t.h, [] { C_APPE(); });
  EXPECT_EQ(scr.chars(6, 20, 1), "\xDA");
  EXPECT_EQ(scr.chars(14, 70, 1), "\xD9");
  EXPECT_EQ(scr.chars(7, 22, 11), term::cp866("Добавить из"));
  EXPECT_EQ(scr.cell(7, 34).attr, term::parse_pair("N+/W"));
  EXPECT_EQ(scr.chars(8, 22, 7), "Fields:");
  EXPECT_EQ(scr.chars(9, 22, 7), "[X] DBF");
  EXPECT_EQ(scr.chars(10, 22, 7), "[ ] SDF");
  EXPECT_EQ(scr.chars(11, 22, 20), "[ ] Delimited With  ");
  EXPECT_EQ(scr.chars(12, 22, 3), "FOR");
  EXPECT_EQ(scr.chars(9, 45, 7), "       ");  // no scope group
}

TEST(CopyTo, DialogHasTheScopeBesideTheTypes) {
  MaintSession t;
  term::Screen scr = test::screen_when_keys_end(t.h, [] { C_COPY(); });
  EXPECT_EQ(scr.chars(7, 22, 12), term::cp866("Копировать в"));
  EXPECT_EQ(scr.chars(9, 45, 8), "[X] All ");
  EXPECT_EQ(scr.chars(10, 45, 8), "[ ] Next");
  EXPECT_EQ(scr.chars(10, 55, 6), "     1");
  EXPECT_EQ(scr.chars(11, 45, 8), "[ ] Rest");
}

TEST(CopyTo, NextTenFromTheThirdRecordThenAppendBack) {
  MaintSession t;
  t.go(3);
  t.h.type("part{Enter}{Enter}" + kDbf + next_n(10) + "{Enter}");
  C_COPY();
  EXPECT_EQ(t.info_line(), "Done !");
  EXPECT_EQ(t.nums_of("part.dbf"), range(3, 12));
  EXPECT_EQ(list::Ref(session::get("MSLIST")).num(list::ROWPOS), 1);
  // Appended back with a condition and a field list: only NUM is taken.
  t.h.type("part{Enter}num{Enter}" + kDbf + "NUM > 10{Enter}");
  C_APPE();
  EXPECT_EQ(t.count(), 22);
  t.go(21);
  EXPECT_EQ(as_int(t.field("NUM")), 11);
  EXPECT_EQ(rtrim(as_str(t.field("NAME"))), "");
}

TEST(CopyTo, TextFormats) {
  struct Case {
    std::string keys, file, first_line;
  } cases[] = {
      {kSdf, "t.txt", "R1            120010102F"},
      {delimited("'"), "t.txt", "'R1',1,20010102,F"},
      {delimited(""), "t.txt", "R1 1 20010102 F"},  // the delimiter left blank: the word blank
  };
  for (const Case& c : cases) {
    MaintSession t(3);
    t.h.type("t{Enter}{Enter}" + c.keys + kAll + "{Enter}");
    C_COPY();
    std::string text = slurp(t.dir.file(c.file));
    EXPECT_EQ(text.substr(0, text.find("\r\n")), c.first_line) << c.keys;
    EXPECT_EQ(text.back(), '\x1A') << c.keys;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << c.keys;
    // The same file appended back gives the same values.
    t.h.type("t{Enter}{Enter}" + c.keys + "{Enter}");
    C_APPE();
    EXPECT_EQ(t.nums(), (std::vector<int>{1, 2, 3, 1, 2, 3})) << c.keys;
    t.go(4);
    EXPECT_EQ(rtrim(as_str(t.field("NAME"))), "R1") << c.keys;
    EXPECT_EQ(as_str(call("DTOS", {t.field("BORN")})), "20010102") << c.keys;
  }
}

TEST(CopyTo, RefusalsLeaveTheFilesAsTheyWere) {
  struct Case {
    bool copy;
    std::string keys, message;
  } cases[] = {
      {true, "nums{Enter}{Enter}" + kDbf + kAll + "{Enter}", "A table can't be copied onto itself"},
      {false, "NUMS.DBF{Enter}{Enter}" + kDbf + "{Enter}", "A table can't be appended to itself"},
      {false, "nosuch{Enter}{Enter}" + kDbf + "{Enter}", "File not found:"},
      {false, "nosuch{Enter}{Enter}" + kSdf + "{Enter}", "File not found:"},
      {true, "out{Enter}name, city{Enter}" + kDbf + kAll + "{Enter}", "No field CITY in the table"},
      {true, "out{Enter}{Enter}" + kDbf + kAll + "NUM +{Enter}", "Wrong expression"},
  };
  for (const Case& c : cases) {
    MaintSession t(5);
    std::string before = slurp(t.file);
    t.h.type(c.keys);
    term::Screen box = test::screen_when_keys_end(t.h, [&] { c.copy ? C_COPY() : C_APPE(); });
    EXPECT_NE(box.line(11).find(c.message), std::string::npos) << c.keys << ": " << box.line(11);
    EXPECT_EQ(slurp(t.file), before) << c.keys;
    EXPECT_FALSE(std::filesystem::exists(t.dir.file("out.dbf"))) << c.keys;
  }
}

TEST(AppendFrom, EscBetweenRecordsKeepsWhatWasAppended) {
  MaintSession t(3);
  test::make_numbered(t.dir.file("big.dbf"), 400);
  t.h.type("big{Enter}{Enter}" + kDbf + "{Enter}{Esc}");
  term::Screen box = test::screen_when_keys_end(t.h, [] { C_APPE(); });
  EXPECT_NE(box.line(11).find("Interrupted: 1 records appended."), std::string::npos) << box.line(11);
  EXPECT_EQ(t.count(), 4);
}

TEST(Pack, PacksAndRebuildsTheIndex) {
  MaintSession t;
  call("ORDCREATE", {str(t.dir.file("nums.cdx")), str("BYNUM"), str("-NUM")});
  for (int r : {2, 5, 19}) {
    t.go(r);
    call("DBDELETE");
  }
  t.h.type("N");
  C_PACK();
  EXPECT_EQ(t.count(), 20);
  t.h.type("Y");
  C_PACK();
  EXPECT_EQ(t.info_line(), "File packed.");
  EXPECT_EQ(t.count(), 17);
  std::vector<int> want;
  for (int i = 20; i >= 1; --i)
    if (i != 2 && i != 5 && i != 19) want.push_back(i);
  EXPECT_EQ(t.nums(), want);
  // Reindex asks nothing.
  C_REIN();
  EXPECT_EQ(t.info_line(), "Done !");
  EXPECT_EQ(t.nums(), want);
}

TEST(Zap, OnlyOnYes) {
  MaintSession t(5);
  t.h.type("{Esc}");
  C_ZAP();
  EXPECT_EQ(t.count(), 5);
  t.h.type("y");
  C_ZAP();
  EXPECT_EQ(t.count(), 0);
}

TEST(Pack, TableAnotherProcessHasOpenIsLocked) {
  MaintSession t(5, true);
  t.go(2);
  call("DBDELETE");
  call("DBCOMMIT");
  test::LockHolder other(t.file, 0);
  ASSERT_TRUE(other.holding());
  t.h.type("Y");
  term::Screen box = test::screen_when_keys_end(t.h, [] { C_PACK(); });
  EXPECT_NE(box.line(11).find("File locked !"), std::string::npos) << box.line(11);
}

TEST(Pack, TableAnotherProcessHasOpenStaysAsItWas) {
  MaintSession t(5, true);
  t.go(2);
  call("DBDELETE");
  call("DBCOMMIT");
  test::LockHolder other(t.file, 0);
  ASSERT_TRUE(other.holding());
  t.h.type("Y{Enter}");
  C_PACK();
  EXPECT_EQ(t.count(), 5);
  EXPECT_TRUE(slot_shared(1));
  EXPECT_EQ(term::keyboard().inkey(), term::K_ESC);  // the commands menu closes
}

// ---- the progress box of the runs inside the engine

TEST(EngineRuns, ProgressBoxFollowsEveryPass) {
  MaintSession t(8200);
  call("ORDCREATE", {str(t.dir.file("nums.cdx")), str("BYNUM"), str("-NUM")});
  auto saved = progress_show_after();
  progress_show_after() = std::chrono::milliseconds(0);
  std::string before = term::screen().save();
  // The cells of the bar at the end of a pack (the walk, then the tag's build: two passes
  // over the 8200 records) under a box that expects `passes` passes: 'Y' where filled.
  auto bar_after_pack = [&](int passes) {
    EngineProgress box("Pack ...", 8200, passes);
    EXPECT_TRUE(rdd::current()->pack());
    EXPECT_TRUE(box.shown());
    EXPECT_EQ(term::screen().chars(9, 37, 8), "Pack ...");
    return test::attr_mask(term::screen(), 11, term::parse_pair("N/W"), 9, 70);
  };
  EXPECT_EQ(bar_after_pack(2), std::string(62, 'Y'));
  // Half the passes the box was told of: the bar stops about half way.
  EXPECT_EQ(bar_after_pack(4), std::string(34, 'Y') + std::string(28, '.'));
  progress_show_after() = saved;
  EXPECT_TRUE(term::screen().save() == before);  // the box goes with the run
}

// ---- memo submenu

// NAME C(10), NOTE M; record i has the note "note i" repeated i times, none for i % 3 == 0.
void make_memos(const std::string& file, int n) {
  auto field = [](const char* name, const char* t, int len) {
    return Value::array(std::vector<Value>{str(name), str(t), num(len), num(0)});
  };
  call("DBCREATE", {str(file), Value::array(std::vector<Value>{field("NAME", "C", 10), field("NOTE", "M", 10)})});
  int before = rdd::current_number();
  rdd::select_area(0);
  rdd::use_area(false, "", file, "MEMOS", false, false);
  for (int i = 1; i <= n; ++i) {
    call("DBAPPEND");
    call("FIELDPUT", {num(1), str("M" + std::to_string(i))});
    std::string note;
    for (int k = 0; k < i && i % 3 != 0; ++k) note += "note " + std::to_string(i) + " ";
    if (!note.empty()) call("FIELDPUT", {num(2), str(note)});
  }
  rdd::close_area();
  rdd::select_area(before);
}

struct MemoSession : test::Session {
  test::TempDir dir{"memo"};
  std::string file = dir.file("memos.dbf");
  explicit MemoSession(bool shared = false) {
    make_memos(file, 12);
    xb::settings().exclusive = !shared;
    FIOPEN(file);
    session::put("MYPATH", str(dir.slash()));
  }
  std::string note(int rec) const {
    call("DBGOTO", {num(rec)});
    return as_str(call("FIELDGET", {num(2)}));
  }
};

TEST(MemoMenu, ItemsAndWhenTheyAreOffered) {
  {
    MemoSession t;
    term::Screen scr = test::screen_when_keys_end(t.h, [] { MEMOFUNCS(); });
    EXPECT_EQ(scr.chars(16, 50, 1), "\xDA");
    EXPECT_EQ(scr.chars(19, 67, 1), "\xD9");
    EXPECT_EQ(scr.chars(17, 51, 16), " PACK           ");
    EXPECT_EQ(scr.chars(18, 51, 16), " CONVERT TO DBT ");
    EXPECT_EQ(scr.cell(17, 51).attr, term::parse_pair("N/BG"));  // first item preselected
    EXPECT_EQ(scr.cell(18, 51).attr, term::parse_pair("+GR/B"));
  }
  // A shared slot and a table without memo fields: both items are off.
  auto both_off = [](term::Headless& h) {
    term::Screen scr = test::screen_when_keys_end(h, [] { MEMOFUNCS(); });
    return scr.cell(17, 51).attr != term::parse_pair("N/BG") && scr.cell(18, 51).attr != term::parse_pair("N/BG");
  };
  {
    MemoSession shared(true);
    EXPECT_TRUE(both_off(shared.h));
  }
  test::TableSession plain;
  EXPECT_TRUE(both_off(plain.h));
}

TEST(MemoMenu, PackDropsFreeSpaceAndDeletedRecords) {
  MemoSession t;
  // Rewritten memos leave their old blocks free.
  for (int r = 1; r <= 12; ++r) {
    call("DBGOTO", {num(r)});
    if (r % 3 != 0) call("FIELDPUT", {num(2), str(std::string(600, 'x') + std::to_string(r))});
  }
  call("DBGOTO", {num(4)});
  call("DBDELETE");
  call("DBCOMMIT");
  auto memo_size = [&] { return std::filesystem::file_size(t.dir.file("memos.fpt")); };
  auto before = memo_size();
  t.h.type("{Enter}");
  EXPECT_EQ(MEMOFUNCS(), 1);
  EXPECT_EQ(as_int(call("RECCOUNT")), 11);
  // The header and seven live memos of 602 bytes in ten blocks of 64 each.
  EXPECT_LT(memo_size(), before);
  EXPECT_EQ(memo_size(), 512u + 7 * 640);
  EXPECT_EQ(t.note(4), std::string(600, 'x') + "5");
  EXPECT_EQ(t.note(5), "");  // record 6 had no note
  EXPECT_EQ(as_str(call("FIELDGET", {num(1)})), "M6        ");
  EXPECT_EQ(term::keyboard().inkey(), term::K_ESC);
}

TEST(MemoMenu, ConvertToDbtAndBack) {
  MemoSession t;
  t.h.type("{Down}{Enter}");
  MEMOFUNCS();
  EXPECT_TRUE(std::filesystem::exists(t.dir.file("memos.dbt")));
  EXPECT_FALSE(std::filesystem::exists(t.dir.file("memos.fpt")));
  EXPECT_EQ(static_cast<unsigned char>(slurp(t.file)[0]), 0x83);
  EXPECT_EQ(t.note(2), "note 2 note 2 ");
  // Opened again, the table finds its new memo file.
  FICLOSE();
  FIOPEN(t.file);
  std::string seven;
  for (int k = 0; k < 7; ++k) seven += "note 7 ";
  EXPECT_EQ(t.note(7), seven);
}

// ---- set relation

TEST(SetRelation, ShowsSetsAndClears) {
  MaintSession t(5);
  std::string child = t.dir.file("kids.dbf");
  test::make_numbered(child, 5);
  FIOPEN(child);
  call("ORDCREATE", {str(t.dir.file("kids.cdx")), str("BYNUM"), str("NUM")});
  session::put("IMPROC", num(1));
  rdd::select_area(1);
  // The chooser lists the open slots: NUMS, then KIDS.
  t.h.type("NUM{Enter}{Down}{Enter}");
  C_SETR();
  EXPECT_EQ(as_str(call("DBRELATION", {num(1)})), "NUM");
  EXPECT_EQ(as_int(call("DBRSELECT", {num(1)})), 2);
  term::Screen scr = test::screen_when_keys_end(t.h, [] { C_SETR(); });
  EXPECT_EQ(scr.chars(7, 22, 3), "TO ");
  EXPECT_EQ(scr.chars(7, 25, 30), padr("NUM", 30));
  EXPECT_EQ(scr.cell(7, 25).attr, term::parse_pair("+W/RB"));
  EXPECT_EQ(scr.chars(7, 55, 15), " INTO KIDS     ");
  EXPECT_EQ(scr.chars(8, 61, 9), std::string(9, ' '));
  EXPECT_EQ(scr.chars(10, 22, 1), "\xC4");
  EXPECT_EQ(scr.chars(11, 22, 4), "TO  ");
  EXPECT_EQ(scr.chars(12, 22, 4), "INTO");
  // An empty key removes every relation.
  t.h.type("{Enter}{Esc}");
  C_SETR();
  EXPECT_EQ(as_int(call("DBRSELECT", {num(1)})), 2);  // Esc in the chooser: nothing changes
  t.h.type("{Enter}{Enter}");
  C_SETR();
  EXPECT_EQ(as_str(call("DBRELATION", {num(1)})), "");
}

}  // namespace
}  // namespace kwz
