// The whole-table commands on an XDT table: the structure rebuild keeps it an XDT table with its
// XDM memos (the old pair kept as ".bak" and ".tbk"), names longer than a DBF holds and the XDT's
// own kinds; the memo pack rewrites its XDM file; the structure table goes with the editor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/commands/maint.h"
#include "app/commands/restructure.h"
#include "app/commands/structure.h"
#include "commands_support.h"
#include "driver/dbe.h"
#include "engine/field_copy.h"
#include "support/fault_child.h"
#include "support/files.h"
#include "term/keys.h"

namespace kwz {
namespace {

namespace fs = std::filesystem;
namespace e = kwz::engine;
using test::Session;
using test::TempDir;

const std::string kLongName = "DESCRIPTION_OF_THE_ITEM";

struct XdtTable : Session {
  TempDir dir{"xdtcmd"};
  std::string file = dir.file("stock.xdt");
  int32_t saved_type = driver::dbe_settings().table_type;
  XdtTable() {
    session::put("NUMDRIV", num(3));
    driver::dbe_settings().table_type = 3;
    auto f = [](const std::string& n, const char* t, int len, int dec) {
      return Value::array(std::vector<Value>{str(n), str(t), num(len), num(dec)});
    };
    call("DBCREATE", {str(file), Value::array(std::vector<Value>{
                                     f("ID", "+", 4, 0), f("CODE", "C", 6, 0), f(kLongName, "C", 20, 0),
                                     f("QTY", "N", 8, 2), f("NOTES", "M", 10, 0)})});
    FIOPEN(file);
    session::put("MYPATH", str(dir.slash()));
    for (int i = 1; i <= 5; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(2), str("C" + std::to_string(i))});
      call("FIELDPUT", {num(3), str("item " + std::to_string(i))});
      call("FIELDPUT", {num(4), num(i * 1.5)});
      call("FIELDPUT", {num(5), str(i == 3 ? std::string(900, 'n') : "note " + std::to_string(i))});
    }
    call("DBGOTO", {num(4)});
    call("DBDELETE");
    call("DBCOMMIT");
  }
  ~XdtTable() { driver::dbe_settings().table_type = saved_type; }

  // Each record as "ID|CODE|long name field|QTY|NOTES", read by the engine alone.
  static std::vector<std::string> rows(const std::string& path) {
    std::vector<std::string> out;
    e::Handle h = 0;
    EXPECT_EQ(e::open_table(0, path, "", 3, 1, 1, 2, e::kOpenShared | e::kOpenReadOnly, &h), 0)
        << e::last_error_text();
    uint32_t n = 0;
    e::record_count(h, e::kCountRefresh, &n);
    for (uint32_t r = 1; r <= n; ++r) {
      e::go_to(h, r);
      std::string row, v;
      int32_t count = 0;
      e::field_count(h, &count);
      for (int i = 1; i <= count; ++i) {
        std::string name;
        e::field_name(h, i, &name);
        int32_t code = 0;
        e::field_type(h, name, &code);
        if (code == e::kFieldMemo) e::memo_text(h, name, &v);
        else e::read_field_text(h, name, &v);
        row += (i > 1 ? "|" : "") + v.substr(0, 12);
      }
      out.push_back(row);
    }
    e::close_table(h);
    return out;
  }
};

bool is_xdt_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char b[4] = {};
  in.read(b, 4);
  return std::string(b, 4) == std::string("XDT\x1A");
}

TEST(XdtCommands, StructureRebuildKeepsAnXdtTable) {
  XdtTable t;
  std::vector<StructField> to = table_structure(1);
  ASSERT_EQ(to.size(), 5u);
  EXPECT_EQ(to[0].type, '+');
  EXPECT_EQ(to[2].name, kLongName);
  to[3].name = "QUANTITY_ON_HAND";  // renamed to a name no DBF holds
  t.h.keys({27, 27, 27});
  ASSERT_TRUE(rebuild_table(1, table_structure(1), to, {true, false, false}));
  t.h.clear_keys();
  rdd::close_all();

  EXPECT_TRUE(is_xdt_file(t.file));
  EXPECT_TRUE(fs::exists(t.dir.file("stock.xdm")));
  for (const char* left : {"a0_new.xdt", "a0_new.xdm", "a0_new.dbf", "kwzstru.xdt"})
    EXPECT_FALSE(fs::exists(t.dir.file(left))) << left;
  EXPECT_EQ(XdtTable::rows(t.file),
            (std::vector<std::string>{"1|C1    |item 1      |    1.50|note 1",
                                      "2|C2    |item 2      |    3.00|note 2",
                                      "3|C3    |item 3      |    4.50|nnnnnnnnnnnn",
                                      "5|C5    |item 5      |    7.50|note 5"}));
  e::Handle h = 0;
  ASSERT_EQ(e::open_table(0, t.file, "", 3, 1, 1, 2, e::kOpenShared, &h), 0) << e::last_error_text();
  std::string name;
  char letter = 0;
  e::field_name(h, 4, &name);
  e::field_letter(h, 1, &letter);
  EXPECT_EQ(name, "QUANTITY_ON_HAND");
  EXPECT_EQ(letter, '+');
  // Numbering goes on after the values carried over.
  ASSERT_EQ(e::append_blank(h), 0);
  std::string id;
  e::read_field_text(h, "ID", &id);
  EXPECT_EQ(id, "6");
  e::close_table(h);

  // The old table, whole, beside it: ".bak" with its memos in ".tbk".
  ASSERT_TRUE(fs::exists(t.dir.file("stock.bak")));
  ASSERT_TRUE(fs::exists(t.dir.file("stock.tbk")));
  EXPECT_TRUE(is_xdt_file(t.dir.file("stock.bak")));
  std::vector<std::string> old = XdtTable::rows(t.dir.file("stock.bak"));
  ASSERT_EQ(old.size(), 5u);
  EXPECT_EQ(old[2], "3|C3    |item 3      |    4.50|nnnnnnnnnnnn");
}

TEST(XdtCommands, MemoPackRewritesTheXdmFile) {
  XdtTable t;
  for (int r = 1; r <= 5; ++r) {
    call("DBGOTO", {num(r)});
    call("FIELDPUT", {num(5), str(std::string(600, 'x') + std::to_string(r))});
  }
  call("DBCOMMIT");
  auto memo_size = [&] { return fs::file_size(t.dir.file("stock.xdm")); };
  const auto before = memo_size();
  t.h.type("{Enter}");
  EXPECT_EQ(MEMOFUNCS(), 1);
  EXPECT_EQ(as_int(call("RECCOUNT")), 4);
  // The header and four memos of 601 or 602 bytes in ten blocks of 64 each.
  EXPECT_LT(memo_size(), before);
  EXPECT_EQ(memo_size(), 512u + 4 * 640);
  EXPECT_TRUE(is_xdt_file(t.file));
  call("DBGOTO", {num(4)});
  EXPECT_EQ(as_str(call("FIELDGET", {num(5)})), std::string(600, 'x') + "5");
  EXPECT_EQ(term::keyboard().inkey(), term::K_ESC);
}

// A kill after any write, sync or rename of the rebuild: the table then opens as the old one or
// the new one, every record with its memo, without a repair.
TEST(XdtCommands, KilledRebuildLeavesTheOldOrTheNewTable) {
  std::map<std::string, std::string> pristine;
  TempDir keep{"xdt_kill"};
  {
    XdtTable t;
    call("DBCLOSEALL");
    for (const char* ext : {".xdt", ".xdm"}) pristine[ext] = test::read_file(t.dir.file(std::string("stock") + ext));
  }
  const std::string file = keep.file("stock.xdt");
  auto restore = [&] {
    for (const auto& e : fs::directory_iterator(keep.path)) fs::remove(e.path());
    for (auto& [ext, bytes] : pristine) test::write_file(keep.file(std::string("stock") + ext), bytes);
  };
  auto in_child = [&](uint64_t at) -> long {
    return kwz::test::run_with_fault_plan(at, [&](const std::function<void()>& arm) {
      Session s;
      session::put("NUMDRIV", num(3));
      driver::dbe_settings().table_type = 3;
      FIOPEN(file);
      std::vector<StructField> to = table_structure(1);
      to.insert(to.begin() + 1, StructField{"EXTRA", 'C', 5, 0});
      s.h.keys({27, 27, 27});
      arm();
      return rebuild_table(1, table_structure(1), to, {false, true, true});
    });
  };
  const std::vector<std::string> old_rows = [&] {
    restore();
    return XdtTable::rows(file);
  }();
  std::vector<std::string> new_rows;
  // The rebuild leaves the deleted record 4 out.
  for (std::string r : old_rows)
    if (r.rfind("4|", 0) != 0) new_rows.push_back(r.insert(r.find('|') + 1, "     |"));
  restore();
  const long calls = in_child(0);
  ASSERT_GT(calls, 5);
  ASSERT_EQ(XdtTable::rows(file), new_rows);
  int olds = 0, news = 0;
  for (long k = 1; k <= calls; ++k) {
    restore();
    ASSERT_EQ(in_child(uint64_t(k)), 0) << "kill after call " << k;
    const std::vector<std::string> got = XdtTable::rows(file);
    ASSERT_TRUE(got == old_rows || got == new_rows) << "kill after call " << k << ": " << (got.empty() ? "" : got[0]);
    (got == old_rows ? olds : news)++;
  }
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

// A rebuild that adds a field carries every kept field whole: a varying text shorter than its
// width, a timestamp's time of day, and NULL, also into a field whose width changes.
TEST(XdtCommands, StructureRebuildKeepsVaryingTextTimestampsAndNulls) {
  Session s;
  TempDir dir{"xdt_kinds"};
  const int32_t saved_type = driver::dbe_settings().table_type;
  session::put("NUMDRIV", num(3));
  driver::dbe_settings().table_type = 3;
  const std::string file = dir.file("kinds.xdt");
  auto f = [](const char* n, const char* t, int len) {
    return Value::array(std::vector<Value>{str(n), str(t), num(len), num(0)});
  };
  call("DBCREATE", {str(file), Value::array(std::vector<Value>{f("WORD", "V", 8), f("STAMP", "T", 8),
                                                               f("QTY", "N", 6), f("NOTE", "M", 10)})});
  FIOPEN(file);
  ASSERT_TRUE(test::check("DBAPPEND(), FIELDPUT(1, 'ab'), FIELDSTAMP(2, '2024-02-29 13:45:07.123'),"
                          "FIELDPUT(3, 7), FIELDPUT(4, 'memo'), DBAPPEND(), FIELDPUT(1, NIL), FIELDPUT(2, NIL),"
                          "FIELDPUT(3, NIL), FIELDPUT(4, NIL), DBCOMMIT(), .T."));
  std::vector<StructField> to = table_structure(1);
  to.push_back({"EXTRA", 'C', 3, 0});
  to[2].len = 8;
  s.h.keys({27, 27, 27});
  ASSERT_TRUE(rebuild_table(1, table_structure(1), to, {false, false, true}));
  s.h.clear_keys();
  EXPECT_TRUE(test::check("DBGOTO(1), WORD == 'ab      ' .AND. FIELDSTAMP(2) == '2024-02-29 13:45:07.123' "
                          ".AND. QTY == 7 .AND. NOTE == 'memo' .AND. !FIELDISNULL(1) .AND. !FIELDISNULL(3)"));
  EXPECT_TRUE(test::check("DBGOTO(2), FIELDISNULL(1) .AND. FIELDISNULL(2) .AND. FIELDISNULL(3) .AND. FIELDISNULL(4)"
                          " .AND. !FIELDISNULL(5)"));
  rdd::close_all();
  driver::dbe_settings().table_type = saved_type;
}

// The structure editor with the XDT driver: a new table is an XDT one, chosen among "*.xdt"
// files, with the XDT's own kinds.
TEST(XdtCommands, StructureEditorMakesANewXdtTable) {
  Session s;
  TempDir dir{"xdt_new"};
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);  // the structure table is made in the working directory
  const int32_t saved_type = driver::dbe_settings().table_type;
  session::put("NUMDRIV", num(3));
  driver::dbe_settings().table_type = 3;
  session::put("MYPATH", str(dir.slash()));
  s.h.type("{Down}SERIAL{Enter}{Right}{Enter}+{Right}{Right}"
           "{Down}DESCR{Enter}{Right}{Enter}V{Right}{Enter}30{Enter}"
           "{Alt-M}{Tab}parts{Enter}");
  STRUMAN(true);
  std::vector<std::string> got;
  for (const StructField& f : table_structure(session::improc())) got.push_back(f.name + f.type + std::to_string(f.len));
  rdd::close_all();
  EXPECT_EQ(got, (std::vector<std::string>{"SERIAL+4", "DESCRV30"}));
  std::string files;
  for (const auto& e : fs::directory_iterator(dir.path)) files += e.path().filename().string() + " ";
  EXPECT_TRUE(is_xdt_file(dir.file("parts.XDT"))) << files;  // the chooser's mask gives the extension
  EXPECT_FALSE(fs::exists(dir.file("kwzstru.xdt")));
  driver::dbe_settings().table_type = saved_type;
  fs::current_path(before);
}

// Names of an XDT table hold up to 128 characters in the editor, in a name cell of 10 on a
// screen laid out as a DBF table's: a longer name is cut in its cell and edited scrolling in it;
// saved, the table has the whole names.
TEST(XdtCommands, StructureEditorTakesLongNamesInACellOfTen) {
  Session s;
  TempDir dir{"xdt_long"};
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);
  const int32_t saved_type = driver::dbe_settings().table_type;
  session::put("NUMDRIV", num(3));
  driver::dbe_settings().table_type = 3;
  session::put("MYPATH", str(dir.slash()));
  const std::string name = "CUSTOMER_NAME_AS_PRINTED_ON_INVOICES";
  const std::string longest = "A" + std::string(126, 'B') + "Z";
  // A name in its edit scrolls in its cell, its end in view.
  s.h.type("{Down}" + name);
  term::Screen scr = test::screen_when_keys_end(s.h, [] { STRUMAN(true); });
  EXPECT_EQ(scr.chars(6, 24, 28), " Name       Type Lenth Dec  ");
  EXPECT_EQ(scr.chars(7, 24, 12), " " + name.substr(name.size() - 9) + "  ");
  // Stored, it is cut to its cell; 128 characters fill the edit.
  const std::string rows = "{Down}" + name + "{Enter}{Right}{Enter}C{Right}{Enter}30{Enter}{Down}" + longest +
                           "{Right}{Enter}N{Right}{Enter}5{Enter}";
  s.h.type(rows);
  scr = test::screen_when_keys_end(s.h, [] { STRUMAN(true); });
  EXPECT_EQ(scr.chars(7, 24, 28), " CUSTOMER_N C     30     0  ");
  EXPECT_EQ(scr.chars(8, 24, 28), " ABBBBBBBBB N      5     0  ");
  s.h.type(rows + "{Alt-M}{Tab}parts{Enter}");
  STRUMAN(true);
  std::vector<std::string> got;
  for (const StructField& f : table_structure(session::improc())) got.push_back(f.name + f.type + std::to_string(f.len));
  EXPECT_EQ(got, (std::vector<std::string>{name + "C30", longest + "N5"}));

  // The table made shows the same screen, and a long name is renamed in place.
  s.h.type("{Enter}{End}_NOW{Enter}");
  scr = test::screen_when_keys_end(s.h, [] { STRUMAN(false); });
  EXPECT_EQ(scr.chars(7, 24, 28), " CUSTOMER_N C     30     0  ");
  EXPECT_EQ(scr.chars(8, 24, 28), " ABBBBBBBBB N      5     0  ");
  s.h.type("{Enter}{End}_NOW{Enter}{Alt-M}");
  STRUMAN(false);
  got.clear();
  for (const StructField& f : table_structure(session::improc())) got.push_back(f.name);
  EXPECT_EQ(got, (std::vector<std::string>{name + "_NOW", longest}));
  rdd::close_all();
  driver::dbe_settings().table_type = saved_type;
  fs::current_path(before);
}

}  // namespace
}  // namespace kwz
