// Work slots: opening with the alias rules, the slot tables, closing, switching, the
// work-area chooser, exclusive reopening and the file-name helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/shell/errorsys.h"
#include "app/shell/named.h"
#include "app/slots/slots.h"
#include "shell_support.h"
#include "xbase/compile.h"

namespace kwz {
namespace {

using test::check;
using test::Session;
using test::TempDir;

// Tables are opened, closed, switched and locked through numbered slots, and the outcome is read
// from the session variables and the current alias. FIOPEN fills a slot and makes it current;
// IMPROC holds the current slot, LENMSF the highest one in use, and the MS arrays the details of
// each slot. FICLOSE and the area commands start from IMPROC, so the order of steps within a test
// matters. A Session must exist before tables are opened, because its constructor closes all
// areas, and keys for a prompt are typed before the call.
TEST(SlotHelpers, PathsAliasesAndStuff) {
  struct Path {
    const char* name;
    const char* path;
    const char* file;
  } paths[] = {
      {"C:\\DATA\\X.DBF", "C:\\DATA\\", "X.DBF"},
      {"//SRV/DATA/X.DBF", "//SRV/DATA/", "X.DBF"},
      {"/home/anna/data/clients.dbf", "/home/anna/data/", "clients.dbf"},
      {"X.DBF", "", "X.DBF"},
      {"/data\\sub/X.DBF", "/data\\sub/", "X.DBF"},
  };
  for (const Path& p : paths) {
    EXPECT_EQ(FILEPATH(p.name), p.path) << p.name;
    EXPECT_EQ(CUTPATH(p.name), p.file) << p.name;
    EXPECT_EQ(as_str(call("FILEPATH", {str(p.name)})), p.path);
    EXPECT_EQ(as_str(call("CUTPATH", {str(p.name)})), p.file);
  }
  // Positions count from 1: columns 17 to 19 hold "ON ", so OFF fits without changing the line's
  // width. A count of 0 only inserts, and 9 from position 5 stops at the end of the text.
  EXPECT_EQ(STUFMY(" 8 EXCLUSIVE    ON ", 17, 3, "OFF"), " 8 EXCLUSIVE    OFF");
  EXPECT_EQ(STUFMY("abcdef", 2, 0, "XY"), "aXYbcdef");
  EXPECT_EQ(STUFMY("abcdef", 5, 9, "Z"), "abcdZ");
  EXPECT_EQ(as_str(call("STUFMY", {str("abc"), num(1), num(1), str("Q")})), "Qbc");
  struct Alias {
    const char* from;
    bool given;
    const char* alias;
  } aliases[] = {
      {"C:\\DATA\\CLIENT~1.DBF", false, "CLIENT_1"},
      {"/data/a~b~c.dbf", false, "a_b~c"},
      {"/data/orders.dbf.bak", false, "orders.dbf"},
      {"NEWNAME   ", true, "NEWNAME"},
      {"x/y/TWO.EXT  ", true, "TWO"},
  };
  // The path and the last extension go, so orders.dbf.bak gives orders.dbf, and a given alias
  // loses its trailing blanks. Only the first tilde becomes an underscore: a~b~c gives a_b~c.
  for (const Alias& a : aliases) EXPECT_EQ(derive_alias(a.from, a.given), a.alias) << a.from;
}

class Slots : public ::testing::Test {
 protected:
  TempDir dir{"slots"};
  // make_table selects the previous area again when done, so a table can be made between opens
  // without disturbing the current slot.
  std::string table(const std::string& name, int records = 3) {
    std::string f = dir.file(name);
    test::make_table(f, records);
    return f;
  }
};

TEST_F(Slots, OpenFillsTheSlotTables) {
  Session s;
  std::string f = table("clients.dbf");
  // Both are set before the open because the slot takes them over: the sixth element of MSMSF[1]
  // gets 50 places and the seventh becomes 2.
  session::put("KLRECF", num(50));
  session::put("NUMDRIV", num(2));
  ASSERT_TRUE(FIOPEN(f));
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(session::lenmsf(), 1);
  EXPECT_EQ(as_str(session::elem("MSFILE", 1)), upper(f));
  EXPECT_TRUE(check("MSMODE[1][1] .AND. !MSMODE[1][2]"));
  EXPECT_TRUE(check("MSMSF[1][1] == NIL .AND. MSMSF[1][4] == .F. .AND. MSMSF[1][5] == 0"));
  EXPECT_TRUE(check("LEN(MSMSF[1][6]) == 50 .AND. MSMSF[1][7] == 2"));
  EXPECT_EQ(as_str(call("ALIAS")), "CLIENTS");
  EXPECT_EQ(rdd::current_number(), 1);
  // Read-only opens are recorded.
  session::put("PRRDONLY", lgc(true));
  ASSERT_TRUE(FIOPEN(table("other.dbf")));
  EXPECT_TRUE(check("IMPROC == 2 .AND. MSMODE[2][2]"));
}

TEST_F(Slots, AliasPromptForDigitsAndDuplicates) {
  Session s;
  std::string digits = table("2001.dbf");
  s.h.type("{Ctrl-Y}Y2001{Enter}");
  ASSERT_TRUE(FIOPEN(digits));
  EXPECT_EQ(as_str(call("ALIAS")), "Y2001");

  // The same table again under its own alias: the prompt; an empty answer gives up.
  xb::settings().exclusive = false;
  std::string f = table("twice.dbf");
  ASSERT_TRUE(FIOPEN(f));
  EXPECT_EQ(session::improc(), 2);
  // The prompt offers the alias in use, in a field of eight positions.
  term::Screen prompt = test::screen_when_keys_end(s.h, [&] { FIOPEN(f); });
  EXPECT_EQ(prompt.chars(9, 14, 28), "Bad alias name, input other:");
  EXPECT_EQ(prompt.chars(10, 14, 9), "twice    ");
  // The mask covers columns 13 to 23: one outside the field, its eight positions at 14 to 21, then
  // two outside.
  EXPECT_EQ(test::attr_mask(prompt, 10, prompt.cell(10, 14).attr, 13, 23), ".YYYYYYYY..");
  EXPECT_EQ(session::improc(), 2);
  s.h.type("{Ctrl-Y}{Enter}");
  EXPECT_FALSE(FIOPEN(f));
  EXPECT_EQ(session::improc(), 2);
  EXPECT_EQ(rdd::current_number(), 2);
  s.h.type("{Ctrl-Y}SECOND{Enter}");
  ASSERT_TRUE(FIOPEN(f));
  EXPECT_EQ(session::improc(), 3);
  EXPECT_EQ(as_str(call("ALIAS")), "SECOND");
  s.h.type("{End}2{Enter}");  // the offered alias, extended
  ASSERT_TRUE(FIOPEN(f));
  EXPECT_EQ(as_str(call("ALIAS")), "TWICE2");
  EXPECT_EQ(s.h.remaining(), 0u);
}

TEST_F(Slots, TildeInTheFileName) {
  Session s;
  ASSERT_TRUE(FIOPEN(table("CLIENT~1.DBF")));
  EXPECT_EQ(as_str(call("ALIAS")), "CLIENT_1");
  // A given alias is cut like a file name: .EXT and the blanks go, and the tilde is replaced.
  ASSERT_TRUE(FIOPEN(table("ali.dbf"), "GIVEN~X.EXT  "));
  EXPECT_EQ(as_str(call("ALIAS")), "GIVEN_X");
}

TEST_F(Slots, MissingFileGoesToTheErrorHandlerAndFails) {
  Session s;
  ASSERT_TRUE(FIOPEN(table("first.dbf")));
  int reported = 0;
  // The block counts through a reference to a local variable and stays installed until replaced,
  // so the old one is put back right after the call.
  Value block = xb::make_block([&](std::span<const Value>) -> Value {
    ++reported;
    return lgc(false);
  });
  Value old = xb::set_error_block(block);
  EXPECT_FALSE(FIOPEN(dir.file("nosuch.dbf")));
  xb::set_error_block(old);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(session::lenmsf(), 1);
  EXPECT_FALSE(slot_occupied(2));
  // With the default alert: Continue reports it, and the open has failed.
  old = xb::set_error_block(default_error_block());
  s.h.type("{End}{Enter}");
  EXPECT_FALSE(FIOPEN(dir.file("nosuch.dbf")));
  xb::set_error_block(old);
  EXPECT_EQ(s.h.remaining(), 0u);
  EXPECT_EQ(session::improc(), 1);
}

TEST_F(Slots, TableWithoutItsMemoFileOpensReadOnlyAndSaysWhy) {
  Session s;
  std::string f = dir.file("notes.dbf");
  Value st = Value::array(std::vector<Value>{
      Value::array(std::vector<Value>{str("NAME"), str("C"), num(10), num(0)}),
      Value::array(std::vector<Value>{str("NOTE"), str("M"), num(10), num(0)})});
  call("DBCREATE", {str(f), st});
  ASSERT_TRUE(FIOPEN(table("plain.dbf")));
  // A complete table opened first shows that read-only isn't the default, so the flag on slot 2
  // comes from the lost memo file.
  EXPECT_TRUE(check("!MSMODE[1][2]"));
  std::filesystem::remove(dir.file("notes.fpt"));
  std::filesystem::remove(dir.file("notes.dbt"));
  s.h.type("{Enter}");  // taken by the box that tells what was found
  ASSERT_TRUE(FIOPEN(f));
  EXPECT_EQ(s.h.remaining(), 0u);
  EXPECT_TRUE(check("IMPROC == 2 .AND. MSMODE[2][2]"));
}

TEST_F(Slots, CloseLowersLenmsfAndPicksTheLowestSlot) {
  Session s;
  for (const char* n : {"a.dbf", "b.dbf", "c.dbf"}) ASSERT_TRUE(FIOPEN(table(n)));
  // Closing the middle slot leaves LENMSF at 3, since slot 3 is still in use. Closing 3 then
  // lowers it past the empty slot 2 to 1.
  session::put("IMPROC", num(2));
  FICLOSE();
  EXPECT_EQ(session::lenmsf(), 3);
  EXPECT_EQ(session::improc(), 1);
  EXPECT_TRUE(session::get_bool("PRKORF"));
  session::put("IMPROC", num(3));
  FICLOSE();
  EXPECT_EQ(session::lenmsf(), 1);
  EXPECT_EQ(session::improc(), 1);
  // The freed slot 2 is filled first by the next open.
  ASSERT_TRUE(FIOPEN(table("d.dbf")));
  EXPECT_EQ(session::improc(), 2);
  EXPECT_EQ(session::lenmsf(), 2);
  // Appending opens after LENMSF.
  ASSERT_TRUE(FIOPEN(table("e.dbf"), "", true));
  EXPECT_EQ(session::improc(), 3);
  // Slot 3 closes first, then 1 and 2, as the lowest open slot becomes current each time.
  FICLOSE();
  FICLOSE();
  FICLOSE();
  EXPECT_EQ(session::improc(), 0);
  EXPECT_EQ(session::lenmsf(), 0);
  FICLOSE();  // nothing open: nothing happens
  EXPECT_EQ(session::improc(), 0);
}

TEST_F(Slots, TooManyOpenedFiles) {
  Session s;
  for (int i = 1; i <= 15; ++i) ASSERT_TRUE(FIOPEN(table("t" + std::to_string(i) + ".dbf", 1))) << i;
  // Fifteen opens leave slot 15 current; choosing 4 makes it visible if a refused open changes
  // IMPROC.
  session::put("IMPROC", num(4));
  term::Screen shot = test::screen_when_keys_end(s.h, [&] { FIOPEN(table("extra.dbf", 1)); });
  EXPECT_NE(shot.line(11).find("Too many opened files!"), std::string::npos);
  s.h.type("x");
  EXPECT_FALSE(FIOPEN(dir.file("extra.dbf")));
  EXPECT_EQ(session::improc(), 4);
  EXPECT_EQ(session::lenmsf(), 15);
  // With append the slot after LENMSF is beyond the fifteen.
  s.h.type("x");
  EXPECT_FALSE(FIOPEN(dir.file("extra.dbf"), "", true));
}

TEST_F(Slots, NextAndPreviousDoNotWrap) {
  Session s;
  for (const char* n : {"a.dbf", "b.dbf", "c.dbf", "d.dbf"}) ASSERT_TRUE(FIOPEN(table(n)));
  session::put("IMPROC", num(2));
  FICLOSE();  // slots 1, 3, 4 remain; 1 is current
  // Closing has already raised PRKORF, so it is lowered here to show that NEXTAREA raises it by
  // itself.
  session::put("PRKORF", lgc(false));
  NEXTAREA();
  EXPECT_EQ(session::improc(), 3);
  EXPECT_TRUE(session::get_bool("PRKORF"));
  // The first step goes from 3 to 4, and the second finds no later slot and stays. On the way
  // back, 3 leads to 1 over the empty slot 2.
  NEXTAREA();
  NEXTAREA();
  EXPECT_EQ(session::improc(), 4);
  PREVAREA();
  EXPECT_EQ(session::improc(), 3);
  PREVAREA();
  PREVAREA();
  EXPECT_EQ(session::improc(), 1);
}

TEST_F(Slots, WorkAreaChooserListsAliasesInSlotOrder) {
  Session s;
  for (const char* n : {"a.dbf", "b.dbf", "c.dbf"}) ASSERT_TRUE(FIOPEN(table(n)));
  session::put("IMPROC", num(2));
  FICLOSE();
  s.h.type("");
  term::Screen shot = test::screen_when_keys_end(s.h, [] { SELAREA(); });
  // The closed slot 2 leaves no gap, so a row isn't a slot number: the second row stands for slot
  // 3, which Down and Enter select below.
  EXPECT_EQ(shot.chars(8, 33, 3), "A  ");
  EXPECT_EQ(shot.chars(9, 33, 3), "C  ");
  EXPECT_EQ(shot.chars(7, 32, 1), "\xDA");
  EXPECT_EQ(shot.chars(14, 48, 1), "\xD9");
  EXPECT_EQ(shot.cell(8, 33).attr, term::parse_pair("B/W"));  // highlighted in SELAREA's colours
  s.h.type("{Down}{Enter}");
  SELAREA();
  EXPECT_EQ(session::improc(), 3);
  s.h.type("{Esc}");
  SELAREA();
  EXPECT_EQ(session::improc(), 3);
  // By name, with the target by reference.
  Value target = num(0);
  // The highlight starts on the first entry although slot 3 is current. The chosen slot comes back
  // through the reference, while the function's own result is false.
  s.h.type("{Enter}");
  EXPECT_FALSE(as_bool(call_refs("VLDAREAS", {&target})));
  EXPECT_EQ(as_int(target), 1);
}

TEST_F(Slots, FileLockReopensExclusive) {
  Session s;
  xb::settings().exclusive = false;
  ASSERT_TRUE(FIOPEN(table("shared.dbf"), "MINE"));
  EXPECT_TRUE(check("!MSMODE[1][1]"));
  EXPECT_TRUE(FILELOCK());
  EXPECT_TRUE(check("MSMODE[1][1]"));
  EXPECT_EQ(as_str(call("ALIAS")), "SHARED");  // the reopen takes the file's name
  EXPECT_TRUE(FILELOCK());
}

}  // namespace
}  // namespace kwz
