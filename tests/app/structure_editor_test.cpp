// The structure viewer and editor on the screen: the viewer's list, the editor's first screen
// for a new and an existing table, each refusal of a cell, Del and Ins, saving.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/commands/restructure.h"
#include "app/commands/structure.h"
#include "commands_support.h"
#include "term/keys.h"

namespace kwz {
namespace {

// The structure table is made in the working directory: each test works in its own.
struct TableSession : test::TableSession {
  std::filesystem::path before = std::filesystem::current_path();
  explicit TableSession(int n) : test::TableSession(n) { std::filesystem::current_path(dir.path); }
  ~TableSession() { std::filesystem::current_path(before); }
};

// The editor's list window, inside its frame: the header and the first rows.
std::string list_rows(const term::Screen& s, int from = 6, int to = 11) {
  std::string out;
  for (int r = from; r <= to; ++r) out += s.chars(r, 24, 28) + "|";
  return out;
}

std::vector<std::string> names() {
  std::vector<std::string> n;
  for (const StructField& f : table_structure(1))
    n.push_back(f.name + " " + f.type + std::to_string(f.len) + "." + std::to_string(f.dec));
  return n;
}

TEST(StructureViewer, ListsTheFieldsAndPrintsThemWithAltP) {
  TableSession t(3);
  term::Screen s = test::screen_when_keys_end(t.h, [] { STRUVIEW(); });
  EXPECT_EQ(s.chars(6, 24, 21), "NAME      C    10   0");
  EXPECT_EQ(s.chars(7, 24, 21), "NUM       N     5   0");
  EXPECT_EQ(s.chars(8, 24, 21), "BORN      D     8   0");
  EXPECT_EQ(s.chars(9, 24, 21), "OK        L     1   0");
  EXPECT_EQ(s.chars(20, 25, 15), " Alt-P - Print ");
  EXPECT_EQ(uint8_t(s.cell(5, 22).ch), 0xDA);  // the single-line frame's corner
  // Alt-P hands the lines to the printer through M1; Enter and the printer both go on.
  static std::string printed;
  static int last_key;
  printed.clear();
  test::FakeFunction print("PRNSTRU1", [](xb::Args&) -> Value {
    Value m1 = session::get("M1");
    for (const Value& v : m1.arr().items) printed += as_str(v) + "|";
    last_key = as_int(call("LASTKEY"));
    return num(2);
  });
  t.h.type("{Enter}{Down}{Alt-P}{Esc}");
  STRUVIEW();
  EXPECT_EQ(printed, "NAME      C    10   0|NUM       N     5   0|BORN      D     8   0|OK        L     1   0|");
  EXPECT_EQ(last_key, term::K_ALT_P);
  EXPECT_TRUE(session::get("M1").is_nil());  // M1 lives only while the viewer runs
}

TEST(StructureEditor, FirstScreenForAnExistingAndANewTable) {
  TableSession t(3);
  term::Screen s = test::screen_when_keys_end(t.h, [] { STRUMAN(false); });
  EXPECT_EQ(s.chars(4, 26, 10), "Structure ");
  EXPECT_EQ(s.chars(4, 36, 8), as_str(session::elem("MSFILE", 1)).substr(0, 8));
  EXPECT_EQ(list_rows(s), " Name       Type Lenth Dec  |"
                          " NAME       C     10     0  |"
                          " NUM        N      5     0  |"
                          " BORN       D      8     0  |"
                          " OK         L      1     0  |"
                          "                            |");
  EXPECT_EQ(s.chars(20, 22, 10), "ESC - Exit");
  EXPECT_EQ(s.chars(20, 37, 12), "ALT-M - Save");
  EXPECT_EQ(uint8_t(s.cell(3, 17).ch), 0xDA);
  EXPECT_EQ(uint8_t(s.cell(21, 58).ch), 0xD9);
  // The editor has gone: its structure table with it, deleted records shown again.
  EXPECT_NE(::access("kwzstru.dbf", F_OK), 0);
  EXPECT_FALSE(xb::settings().deleted);

  term::Screen n = test::screen_when_keys_end(t.h, [] { STRUMAN(true); });
  EXPECT_EQ(n.chars(4, 26, 17), "New file creating");
  EXPECT_EQ(list_rows(n, 6, 7), " Name       Type Lenth Dec  |                            |");
}

TEST(StructureEditor, CellRefusals) {
  // The cell stays open with what was typed; the row keeps its value (the editor is left with
  // Esc at the end, and the table is unchanged).
  struct Case {
    const char* keys;
    const char* info;  // on the information line while the cell stays open
    const char* row;   // the edited row meanwhile
    int at;            // its screen row
  } cases[] = {
      {"{Enter}{Ctrl-Y}NUM{Enter}", "Fieldname already exists", " NUM        C     10     0  ", 7},
      {"{Enter}{Ctrl-Y}1AB{Enter}", "Wrong field name", " 1AB        C     10     0  ", 7},
      {"{Enter}{Ctrl-Y}NA-ME{Enter}", "Wrong field name", " NA-ME      C     10     0  ", 7},
      // Typed on past the cell, the name scrolls in it and is refused whole.
      {"{Enter}{Ctrl-Y}CUSTOMERNAME{Enter}", "A DBF table's field names have at most 10 characters",
       " CUSTOMERNA C     10     0  ", 7},
      {"{Right}{Enter}X", "Wrong data type", " NAME       X     10     0  ", 7},
      {"{Down}{Right*2}{Enter}19{Enter}", "Wrong lenth", " NUM        N     19     0  ", 8},
      {"{Down}{Right*3}{Enter}4{Enter}", "Wrong lenth", " NUM        N      5     4  ", 8},
      {"{Down}{Right*3}{Enter}16{Enter}", "Wrong lenth", " NUM        N      5    16  ", 8},
      {"{Right*2}{Enter}0{Enter}", "Wrong lenth", " NAME       C      0     0  ", 7},
  };
  for (const Case& c : cases) {
    TableSession t(3);
    t.h.type(c.keys);
    term::Screen s = test::screen_when_keys_end(t.h, [] { STRUMAN(false); });
    EXPECT_EQ(t.info_line(), c.info) << c.keys;
    EXPECT_EQ(s.chars(c.at, 24, 28), c.row) << c.keys;
    EXPECT_EQ(names(), (std::vector<std::string>{"NAME C10.0", "NUM N5.0", "BORN D8.0", "OK L1.0"}));
  }
}

TEST(StructureEditor, TypeDSetsItsWidthAndLocksTheWidthCells) {
  TableSession t(3);
  // D: width 8, decimals 0 at once; then neither the width nor the decimals open.
  t.h.type("{Right}{Enter}D{Right}{Enter}5{Enter}{Right}{Enter}3{Enter}");
  term::Screen s = test::screen_when_keys_end(t.h, [] { STRUMAN(false); });
  EXPECT_EQ(s.chars(7, 24, 28), " NAME       D      8     0  ");
  EXPECT_EQ(t.info_line(), "");
}

TEST(StructureEditor, DelAndIns) {
  TableSession t(3);
  t.h.type("{Down}{Del}");
  term::Screen del = test::screen_when_keys_end(t.h, [] { STRUMAN(false); });
  EXPECT_EQ(list_rows(del, 7, 10), " NAME       C     10     0  | BORN       D      8     0  |"
                                   " OK         L      1     0  |                            |");
  // Ins before the second row; a row deleted below stays where it is, skipped.
  t.h.type("{Down*3}{Del}{Up}{Ins}");
  term::Screen ins = test::screen_when_keys_end(t.h, [] { STRUMAN(false); });
  EXPECT_EQ(list_rows(ins, 7, 11), " NAME       C     10     0  |                   0     0  |"
                                   " NUM        N      5     0  | BORN       D      8     0  |"
                                   "                            |");
  // Esc: the table is as it was.
  EXPECT_EQ(names(), (std::vector<std::string>{"NAME C10.0", "NUM N5.0", "BORN D8.0", "OK L1.0"}));
}

TEST(StructureEditor, SaveRebuildsTheTable) {
  TableSession t(3);
  // The work loop's flags.
  t.frame.declare("PRKORF", lgc(false));
  t.frame.declare("PRKORST", lgc(false));
  // A field inserted before NUM, NUM widened, OK deleted.
  t.h.type("{Down}{Ins}{Enter}EXTRA{Enter}{Right}{Enter}C{Right}{Enter}4{Enter}"
           "{Down}{Enter}7{Enter}{Down*2}{Del}{Alt-M}");
  STRUMAN(false);
  EXPECT_EQ(names(), (std::vector<std::string>{"NAME C10.0", "EXTRA C4.0", "NUM N7.0", "BORN D8.0"}));
  EXPECT_TRUE(session::get_bool("PRKORF"));
  EXPECT_TRUE(session::get_bool("PRKORST"));
  t.go(3);
  EXPECT_EQ(as_str(t.field("NAME")), "R3        ");
  EXPECT_EQ(as_int(t.field("NUM")), 3);
  EXPECT_EQ(as_str(t.field("EXTRA")), "    ");
}

// Integer, currency and datetime rows show their fixed widths, which no cell opens, and a type
// typed is one of the five; saved with a field renamed, the table keeps those kinds and values.
TEST(StructureEditor, BinaryKindsKeepTheirWidthsAndAreSaved) {
  TableSession t(1);
  t.frame.declare("PRKORF", lgc(false));
  t.frame.declare("PRKORST", lgc(false));
  const std::string f = t.dir.file("kinds.dbf");
  auto fd = [](const char* n, const char* ty, int len, int dec) {
    return Value::array(std::vector<Value>{str(n), str(ty), num(len), num(dec)});
  };
  call("DBCREATE", {str(f), Value::array(std::vector<Value>{fd("CODE", "C", 4, 0), fd("ID", "I", 4, 0),
                                                            fd("PRICE", "Y", 8, 4), fd("STAMP", "T", 8, 0)})});
  FIOPEN(f);
  t.bind_list();
  const int slot = session::improc();
  call("DBAPPEND");
  call("FIELDPUT", {num(1), str("A1")});
  call("FIELDPUT", {num(2), num(-7)});
  call("FIELDPUT", {num(3), num(2.5)});
  call("FIELDPUT", {num(4), call("STOD", {str("20240229")})});
  call("DBCOMMIT");
  // The width of ID and the decimals of PRICE do not open; "I" is no type to type.
  t.h.type("{Down}{Right*2}{Enter}9{Down}{Right}{Enter}2{Up*2}{Left*2}{Enter}I{Enter}");
  term::Screen s = test::screen_when_keys_end(t.h, [] { STRUMAN(false); });
  EXPECT_EQ(list_rows(s, 8, 10), " ID         I      4     0  | PRICE      Y      8     4  |"
                                 " STAMP      T      8     0  |");
  EXPECT_EQ(t.info_line(), "Wrong data type");
  t.h.type("{Enter}KEYS{Enter}{Alt-M}");
  STRUMAN(false);
  std::vector<std::string> got;
  for (const StructField& x : table_structure(slot))
    got.push_back(x.name + " " + x.type + std::to_string(x.len) + "." + std::to_string(x.dec));
  EXPECT_EQ(got, (std::vector<std::string>{"KEYS C4.0", "ID I4.0", "PRICE Y8.4", "STAMP T8.0"}));
  call("DBGOTOP");
  EXPECT_EQ(as_int(t.field("ID")), -7);
  EXPECT_EQ(as_str(call("STR", {t.field("PRICE"), num(8), num(4)})), "  2.5000");
  EXPECT_EQ(as_str(call("DTOS", {t.field("STAMP")})), "20240229");
}

TEST(StructureEditor, EmptyOrNamelessStructureIsNotSaved) {
  TableSession t(3);
  // Every row deleted: the save says why and the editor stays open with its rows.
  t.h.type("{Del*4}{Alt-M}{Enter}{Esc}");
  STRUMAN(false);
  EXPECT_EQ(names(), (std::vector<std::string>{"NAME C10.0", "NUM N5.0", "BORN D8.0", "OK L1.0"}));
  // A new row named but given no type.
  t.h.type("{End}{Down}NEW{Enter}{Alt-M}");
  term::Screen s = test::screen_when_keys_end(t.h, [] { STRUMAN(false); });
  EXPECT_NE(s.text(10, 0, 12, 79).find("Field NEW has no type"), std::string::npos);
}

TEST(StructureEditor, NewTableThroughTheFileChooser) {
  TableSession t(3);
  session::put("MYPATH", str(t.dir.slash()));
  t.h.type("{Down}CITY{Enter}{Right}{Enter}C{Right}{Enter}12{Enter}"
           "{Down}SINCE{Enter}{Right}{Enter}D{Alt-M}{Tab}towns{Enter}");
  STRUMAN(true);
  EXPECT_EQ(session::improc(), 2);
  EXPECT_EQ(as_str(session::elem("MSFILE", 2)), upper(t.dir.file("towns.dbf")));
  std::vector<std::string> got;
  for (const StructField& f : table_structure(2)) got.push_back(f.name + f.type + std::to_string(f.len));
  EXPECT_EQ(got, (std::vector<std::string>{"CITYC12", "SINCED8"}));
  // Cancelled in the chooser: nothing is made.
  t.h.type("{Down}X{Enter}{Right}{Enter}L{Alt-M}{Esc}");
  STRUMAN(true);
  EXPECT_EQ(session::lenmsf(), 2);
}

}  // namespace
}  // namespace kwz
