// The index create dialog on a real table: the dialog at its place for each driver, a tag in a
// bag, a single-order file, a conditional index built with the record pointer mid-table, and
// the refusals that leave nothing created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/indexes.h"
#include "app/shell/pulldowns.h"
#include "commands_support.h"
#include "term/colour.h"
#include "term/cp866.h"
#include "term/keys.h"

namespace kwz {
namespace {

using test::TableSession;

// The engine's table type for the scope of a test (the driver keeps it across tests).
class DriverType {
 public:
  explicit DriverType(int numdriv) : old_(as_int(call("DBESETFILETYPE"))) {
    session::put("NUMDRIV", num(numdriv));
    call("DBESETFILETYPE", {num(session::engine_file_type(numdriv))});
  }
  ~DriverType() { call("DBESETFILETYPE", {num(old_)}); }

 private:
  int old_;
};

// The numbered table opened again under driver `numdriv`, index files going to its directory.
struct IndexSession : TableSession {
  DriverType type;
  explicit IndexSession(int numdriv = 1, int records = 10) : TableSession(records), type(numdriv) {
    FICLOSE();
    session::put("NUMDRIV", num(numdriv));
    FIOPEN(file);
    session::put("MYPATH", str(dir.slash()));
    bind_list();
  }
  // The values of NUM in the controlling order.
  std::vector<int> walk() const {
    std::vector<int> out;
    for (call("DBGOTOP"); !as_bool(call("EOF")); call("DBSKIP")) out.push_back(as_int(field("NUM")));
    return out;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
};

TEST(NewIndex, ProposedNamePerDriver) {
  IndexSession t;
  EXPECT_EQ(proposed_index_name(), "NUMS.cdx");
  call("DBESETFILETYPE", {num(1)});
  EXPECT_EQ(proposed_index_name(), "NUMS.ntx");
  call("DBESETFILETYPE", {num(3)});
  EXPECT_EQ(proposed_index_name(), "NUMS.xdi");
}

TEST(NewIndex, DialogOfACdxSlot) {
  IndexSession t;
  term::Screen scr = test::screen_when_keys_end(t.h, [] { NEWINDEX(); });
  EXPECT_EQ(scr.chars(6, 20, 1), "\xDA");
  EXPECT_EQ(scr.chars(14, 70, 1), "\xD9");
  EXPECT_EQ(scr.chars(7, 25, 29), "Creating tag for     NUMS.DBF");
  EXPECT_EQ(scr.cell(7, 25).attr, term::parse_pair("+GR/GR"));
  EXPECT_EQ(scr.chars(8, 22, 14), "Name NUMS.cdx ");
  EXPECT_EQ(scr.cell(8, 27).attr, term::parse_pair("N+/W"));  // being edited
  EXPECT_EQ(scr.chars(9, 22, 16), "MultiBag (Y/N) Y");
  EXPECT_EQ(scr.chars(9, 40, 3), term::cp866("Т") + "ag");
  EXPECT_EQ(scr.chars(10, 22, 11), "Expression:");
  EXPECT_EQ(scr.chars(12, 22, 10), "Condition:");
  EXPECT_EQ(scr.cell(10, 22).attr, term::parse_pair("+W/GR"));
}

TEST(NewIndex, NtxSlotShowsNoBagNorTag) {
  IndexSession t(2);
  term::Screen scr = test::screen_when_keys_end(t.h, [] { NEWINDEX(); });
  EXPECT_EQ(scr.chars(8, 22, 14), "Name NUMS.ntx ");
  EXPECT_EQ(scr.chars(9, 21, 49), std::string(49, ' '));
  // Name, then the key: no bag answer in between.
  t.h.type("{Enter}NUM{Enter}{Enter}");
  NEWINDEX();
  EXPECT_TRUE(t.exists("NUMS.ntx"));
  EXPECT_EQ(as_str(call("ORDKEY")), "NUM");
  EXPECT_EQ(t.info_line(), "File indexed !");
}

TEST(NewIndex, TagInABagShowsInTheOrderList) {
  IndexSession t;
  t.h.type("{Enter}{Enter}BYNAME{Enter}NAME{Enter}{Enter}");
  NEWINDEX();
  EXPECT_EQ(t.info_line(), "File indexed !");
  EXPECT_TRUE(t.exists("NUMS.cdx"));
  EXPECT_EQ(as_str(call("ORDNAME", {num(1)})), "BYNAME");
  EXPECT_EQ(as_str(call("ORDBAGNAME", {num(1)})), "NUMS");
  EXPECT_EQ(as_int(call("INDEXORD")), 1);
  // A second tag goes into the same bag, and takes control.
  t.h.type("{Enter}{Enter}BYNUM{Enter}-NUM{Enter}{Enter}");
  NEWINDEX();
  EXPECT_EQ(as_str(call("ORDNAME", {num(2)})), "BYNUM");
  EXPECT_EQ(as_str(call("ORDBAGNAME", {num(2)})), "NUMS");
  EXPECT_EQ(t.walk(), (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(NewIndex, AnswerNMakesASingleOrderFile) {
  IndexSession t;
  // N fills the answer and moves on; the tag field is passed over: the next input is the key.
  t.h.type("{Ctrl-Y}BYNUM.CDX{Enter}NNUM{Enter}{Enter}");
  NEWINDEX();
  EXPECT_TRUE(t.exists("BYNUM.CDX"));
  EXPECT_EQ(as_str(call("ORDKEY")), "NUM");
  EXPECT_EQ(as_int(call("ORDCOUNT")), 1);
}

TEST(NewIndex, ConditionHoldsEveryMatchingRecordWhereverThePointerStands) {
  for (int driver : {1, 2}) {
    IndexSession t(driver);
    t.go(6);
    std::string keys = driver == 1 ? "{Enter}N" : "{Enter}";
    t.h.type(keys + "-NUM{Enter}OK{Enter}");
    NEWINDEX();
    EXPECT_EQ(t.walk(), (std::vector<int>{10, 8, 6, 4, 2})) << driver;
    EXPECT_EQ(as_str(call("ORDFOR")), "OK") << driver;
  }
}

TEST(NewIndex, RefusalsCreateNothing) {
  struct Case {
    const char* keys;
    const char* message;
  } cases[] = {
      {"{Enter}{Enter}{Enter}NUM+{Enter}{Enter}", "Wrong expression"},
      {"{Enter}{Enter}{Enter}NOSUCH{Enter}{Enter}", "Wrong expression"},
      {"{Enter}{Enter}{Enter}NUM{Enter}NAME{Enter}", "Wrong expression"},
      {"{Enter}{Enter}{Enter}{Enter}{Enter}", "Wrong expression"},           // no key at all
      {"{Enter}{Enter}{Enter}NUM{Enter}{Enter}", "A tag in a bag needs a tag name"},
      {"{Ctrl-Y}{Enter}NNUM{Enter}{Enter}", "No index name given"},
  };
  for (const Case& c : cases) {
    IndexSession t;
    t.h.type(c.keys);
    term::Screen box = test::screen_when_keys_end(t.h, [] { NEWINDEX(); });
    EXPECT_NE(box.line(11).find(c.message), std::string::npos) << c.keys << ": " << box.line(11);
    EXPECT_FALSE(t.exists("NUMS.cdx")) << c.keys;
    EXPECT_EQ(as_int(call("ORDCOUNT")), 0) << c.keys;
  }
}

TEST(NewIndex, EngineRefusalIsToldAndTheProgramGoesOn) {
  IndexSession t;
  t.h.type("{Ctrl-Y}nodir/X.CDX{Enter}NNUM{Enter}{Enter}");
  term::Screen box = test::screen_when_keys_end(t.h, [] { NEWINDEX(); });
  EXPECT_NE(box.line(11).find("Index not created."), std::string::npos) << box.line(11);
  EXPECT_EQ(as_int(call("ORDCOUNT")), 0);
  EXPECT_NE(t.info_line(), "File indexed !");
}

TEST(NewIndex, EscCreatesNothing) {
  IndexSession t;
  std::string image = term::screen().save();
  t.h.type("{Enter}{Enter}BYNAME{Enter}NAME{Esc}");
  NEWINDEX();
  EXPECT_FALSE(t.exists("NUMS.cdx"));
  EXPECT_TRUE(term::screen().save() == image);
}

// ---- the other items of the index menu

TEST(IndexMenu, OrderListWithoutIndexesShowsOnlyNone) {
  IndexSession t;
  t.h.type("{Enter}");
  term::Screen scr = test::screen_when_keys_end(t.h, [] { FPGM(2); });
  EXPECT_EQ(scr.chars(5, 1, 1), "\xDA");
  EXPECT_EQ(scr.chars(11, 78, 1), "\xD9");
  EXPECT_EQ(scr.chars(6, 2, 6), "0 None");
  EXPECT_EQ(scr.cell(6, 2).attr, term::parse_pair("N/BG"));  // preselected
  EXPECT_EQ(scr.chars(7, 2, 76), std::string(76, ' '));
}

TEST(IndexMenu, ChoosingAnOrderAndNoneAndClosing) {
  IndexSession t;
  call("ORDCREATE", {str(t.dir.file("NUMS.cdx")), str("BYNAME"), str("NAME")});
  call("ORDCREATE", {str(t.dir.file("NUMS.cdx")), str("BYNUM"), str("-NUM")});
  t.h.type("{Enter}");
  term::Screen scr = test::screen_when_keys_end(t.h, [] { FPGM(2); });
  std::string line1 = "1 " + std::string("BYNAME    ") + "NAME" + std::string(46, ' ') + " NUMS";
  EXPECT_EQ(scr.chars(7, 2, static_cast<int>(line1.size())), line1);
  EXPECT_EQ(scr.cell(8, 2).attr, term::parse_pair("N/BG"));  // the controlling order, BYNUM
  // "0 None": the natural order, and the menu closes.
  t.h.type("{Enter}{Up}{Up}{Enter}");
  FPGM(2);
  EXPECT_EQ(as_int(call("INDEXORD")), 0);
  EXPECT_EQ(term::keyboard().inkey(), term::K_ESC);
  // Esc in the list keeps the order and shows the menu again.
  call("ORDSETFOCUS", {num(1)});
  t.h.type("{Enter}{Esc}{Esc}");
  FPGM(2);
  EXPECT_EQ(as_int(call("INDEXORD")), 1);
  // Close indexes: natural order, nothing open.
  t.h.type("{Down}{Down}{Down}{Enter}{Esc}");
  FPGM(2);
  EXPECT_EQ(as_int(call("ORDCOUNT")), 0);
  EXPECT_EQ(as_int(call("INDEXORD")), 0);
}

}  // namespace
}  // namespace kwz
