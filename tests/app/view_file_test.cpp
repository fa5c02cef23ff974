// View files: the lines the writer makes, the working set the reader restores from them, a
// save after a load that gives the same bytes, long lines, and the failures that stop or skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/browse/view_file.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "rdd/workareas.h"
#include "shell_support.h"
#include "support/files.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using test::read_file;
using test::Session;
using test::TempDir;
using test::write_file;

// Builds one {name, type, length, decimals} row of the structure array that DBCREATE takes;
// character fields leave the decimals at 0.
Value def(const char* name, const char* type, int len, int dec = 0) {
  return Value::array(std::vector<Value>{str(name), str(type), num(len), num(dec)});
}

// Each test starts with three closed tables in a temporary directory and an empty slot list. The
// usual course is to open tables into slots, write a view, call close_all() and load the view
// again, so that whatever is checked afterwards came from the view file.
class ViewFiles : public ::testing::Test {
 protected:
  Session s;
  TempDir dir{"view"};

  void SetUp() override {
    session::put("MYPATH", str(dir.slash()));
    make("clients", {def("ID", "N", 4), def("NAME", "C", 12), def("CITY", "C", 10), def("SUM", "N", 8, 2)},
         {{num(1), str("Anna"), str("Omsk"), num(-12.5)},
          {num(2), str("Boris"), str("Tver"), num(40)},
          {num(3), str("Vera"), str("Omsk"), num(7)}});
    // The CLIENT values run opposite to the record numbers: record 1 belongs to client 2 and
    // record 2 to client 1. A relation that moves by record number therefore gives a different
    // ITEM from one that looks up the client.
    make("orders", {def("CLIENT", "N", 4), def("ITEM", "C", 10)},
         {{num(2), str("pen")}, {num(1), str("ink")}});
    // One record is enough for client 1; a move to record 2 ends past the end of the table, which
    // the relation test relies on.
    make("notes", {def("CLIENT", "N", 4), def("TEXT", "C", 10)}, {{num(1), str("hello")}});
  }

  // Fills the table through work area 14 and closes it again, so no slot is occupied when a test
  // makes its first open(). The function must stay void, because ASSERT_TRUE returns from it on
  // failure.
  void make(const std::string& name, std::vector<Value> defs, std::vector<std::vector<Value>> rows) {
    call("DBCREATE", {str(dir.file(name + ".dbf")), Value::array(std::move(defs))});
    rdd::select_area(14);
    ASSERT_TRUE(rdd::use_area(false, "", dir.file(name + ".dbf"), "MAKE", false, false));
    for (auto& r : rows) {
      call("DBAPPEND");
      // Field positions count from 1 while the row vector counts from 0, hence i + 1.
      for (size_t i = 0; i < r.size(); ++i) call("FIELDPUT", {num(double(i + 1)), r[i]});
    }
    rdd::close_area();
  }
  // FIOPEN gets no driver argument, so the driver is chosen beforehand through NUMDRIV and the
  // engine's file type. Both are put back afterwards, or the next table would open with the same
  // driver. The two numberings differ: driver 1 goes with file type 2.
  void open(const std::string& name, int driver = 1) {
    session::put("NUMDRIV", num(driver));
    call("DBESETFILETYPE", {num(session::engine_file_type(driver))});
    ASSERT_TRUE(FIOPEN(dir.file(name + ".dbf")));
    session::put("NUMDRIV", num(1));
    call("DBESETFILETYPE", {num(2)});
  }
  // Closes slot by slot through FICLOSE, then any work area still open outside the slots. Tests
  // call it before RDVIEW because a view is loaded behind the slots already in use.
  void close_all() {
    while (session::lenmsf() > 0 && session::improc() > 0) FICLOSE();
    rdd::close_all();
  }
  // The writer puts table paths in upper case, so expected texts have to be converted the same
  // way.
  std::string upper_path(const std::string& name) { return upper(dir.file(name)); }
  std::string eval(const std::string& expr) { return as_str(xb::eval_text(expr)); }
};

// A Driver line precedes the File line it applies to and holds for that one table: slot 2 comes
// back with driver 2, slot 3 with driver 1 again.
TEST_F(ViewFiles, ThreePlainTablesTheSecondWithTheNtxDriverAndAnIndex) {
  open("clients");
  open("orders", 2);
  call("ORDCREATE", {str(dir.file("ord_cli")), str("ORD_CLI"), str("CLIENT")});
  // Taken from the engine while ORDERS is still the current area; after the next open the call
  // would ask about NOTES.
  std::string bag = as_str(call("ORDBAGNAME"));
  open("notes");
  std::string view = dir.file("three.vew");
  WRVIEW(view);
  EXPECT_EQ(read_file(view), "File " + upper_path("clients.dbf") + "\r\n" +
                                 "Driver DBE_NTX\r\n"
                                 "File " + upper_path("orders.dbf") + "\r\n" +
                                 "Index " + bag + "\r\n" +
                                 "File " + upper_path("notes.dbf") + "\r\n")
      << "written with slot 2 current: " << session::improc();

  close_all();
  RDVIEW(view);
  EXPECT_EQ(session::lenmsf(), 3);
  EXPECT_EQ(session::improc(), 1);
  EXPECT_TRUE(as_bool(session::get("PRKORF")));
  EXPECT_FALSE(as_bool(session::get("PRKORST")));
  EXPECT_EQ(as_int(session::field("MSMSF", 2, slot::DRIVER)), 2);
  EXPECT_EQ(as_int(session::field("MSMSF", 3, slot::DRIVER)), 1);
  EXPECT_EQ(session::numdriv(), 1);
  rdd::select_area(2);
  EXPECT_EQ(as_int(call("INDEXORD")), 1);
  EXPECT_EQ(as_str(call("ORDKEY")), "CLIENT");
  EXPECT_EQ(eval("MSMSF[1][2][3]"), "CITY");  // titles are the field names
}

// Writes, loads and writes again. Anything the reader drops or restores in another form shows up
// as a difference between the two files.
TEST_F(ViewFiles, WorkingSetRoundTripsToTheSameBytes) {
  open("clients");
  call("ORDCREATE", {str(dir.file("clients")), str("BYNAME"), str("UPPER(NAME)")});
  // The blanks around the filter text are trimmed in the file and in what is read back. The
  // condition holds for all three clients, so it hides none of the records visited below.
  call("DBSETFILTER", {Value::block(xb::compile_expr("CITY = 'Omsk' .OR. NAME = 'Boris'")),
                       str("  CITY = 'Omsk' .OR. NAME = 'Boris'  ")});
  open("orders");
  open("notes");
  // Relations belong to the current area, so the parent is selected first, and the children are
  // already open under the aliases named here. ORDERS is area 2 and NOTES area 3, which is why the
  // second relation must later report 3.
  rdd::select_area(1);
  call("DBSETRELATION", {str("ORDERS"), Value::block(xb::compile_expr("ID")), str("ID")});
  call("DBSETRELATION", {str("NOTES"), Value::block(xb::compile_expr("ID")), str("ID")});
  // Two computed columns of the first slot, as the column commands leave them.
  session::set_field("MSMSF", 1, slot::COLTEXTS,
                     Value::array(std::vector<Value>{str(padr("NAME+CITY", 100)), str(padr("SUM*2", 100)), Value()}));
  // The empty third element ends the list: the file gets two titles and two expressions, with
  // their padding kept.
  session::set_field("MSMSF", 1, slot::TITLES,
                     Value::array(std::vector<Value>{str(padr("Who", 20)), str(padr("Double", 20)), Value()}));
  std::string first = dir.file("first.vew"), second = dir.file("second.vew");
  WRVIEW(first);
  std::string text = read_file(first);
  // The titles, 20 + 1 + 20 characters, fit on one line. The first expression alone is 100
  // characters, past the 90 allowed, so the line is broken after it and the next begins with the
  // comma.
  EXPECT_NE(text.find("\r\nOrder BYNAME\r\nFilter CITY = 'Omsk' .OR. NAME = 'Boris'\r\n"
                      "RELATION ID ORDERS\r\nRELATION ID NOTES\r\nNAMES " + padr("Who", 20) + "," +
                      padr("Double", 20) + "\r\nFIELDS " + padr("NAME+CITY", 100) + "&\r\n," +
                      padr("SUM*2", 100) + "\r\nFile "),
            std::string::npos)
      << text;

  close_all();
  RDVIEW(first);
  ASSERT_EQ(session::lenmsf(), 3);
  rdd::select_area(1);
  EXPECT_EQ(as_str(call("ORDSETFOCUS")), "BYNAME");
  EXPECT_EQ(as_str(call("DBFILTER")), "CITY = 'Omsk' .OR. NAME = 'Boris'");
  EXPECT_EQ(as_str(call("DBRELATION", {num(1)})), "ID");
  EXPECT_EQ(as_str(call("DBRELATION", {num(2)})), "ID");
  EXPECT_EQ(as_int(call("DBRSELECT", {num(2)})), 3);
  // Each relation follows its own key (to the record number, the children having no order).
  call("DBGOTO", {num(2)});
  EXPECT_EQ(eval("ORDERS->ITEM"), "ink       ");
  EXPECT_TRUE(as_bool(xb::eval_text("NOTES->(EOF())")));
  call("DBGOTO", {num(1)});
  EXPECT_EQ(eval("NOTES->TEXT"), "hello     ");
  // The columns: a character expression as it is, a number through TRANSFORM, in parentheses.
  EXPECT_EQ(eval("EVAL(MSMSF[1][1][1])"), "Anna        Omsk      ");
  // Record 1 has SUM -12.5, doubled to -25.00; the parentheses mark the negative number in place
  // of a minus sign.
  EXPECT_EQ(eval("EVAL(MSMSF[1][1][2])"), "(       25.00)");
  EXPECT_EQ(eval("MSMSF[1][2][1]"), padr("Who", 20));
  EXPECT_EQ(as_int(xb::eval_text("LEN(MSMSF[1][1])")), 4);  // max(2 columns, FCOUNT() 4)

  WRVIEW(second);
  EXPECT_EQ(read_file(second), text);
}

TEST_F(ViewFiles, LongListsAreContinuedAfterAnAmpersandAndReadBack) {
  open("clients");
  std::vector<Value> texts, titles;
  for (int i = 1; i <= 12; ++i) {
    texts.push_back(str("STR(ID+" + std::to_string(i) + ")"));
    titles.push_back(str("Column" + std::to_string(i)));
  }
  session::set_field("MSMSF", 1, slot::COLTEXTS, Value::array(texts));
  session::set_field("MSMSF", 1, slot::TITLES, Value::array(titles));
  std::string first = dir.file("long.vew");
  WRVIEW(first);
  std::string text = read_file(first);
  // "NAMES" and the elements up to 90 characters, the next element on a new physical line.
  size_t names = text.find("NAMES ");
  ASSERT_NE(names, std::string::npos);
  std::string line1 = text.substr(names, text.find("\r\n", names) - names);
  // Eleven titles with ten commas make 63 + 16 + 10 = 89 characters; ",Column12" would bring them
  // to 98, over the limit of 90. The keyword is not counted.
  EXPECT_EQ(line1, "NAMES Column1,Column2,Column3,Column4,Column5,Column6,Column7,Column8,Column9,Column10,Column11&");
  EXPECT_NE(text.find("&\r\n,Column12\r\nFIELDS STR(ID+1),"), std::string::npos) << text;

  close_all();
  RDVIEW(first);
  EXPECT_EQ(as_int(xb::eval_text("LEN(MSMSF[1][3])")), 12);
  EXPECT_EQ(eval("MSMSF[1][2][12]"), "Column12");
  // Record 1 has ID 1, so the twelfth column is STR(13), right-aligned in ten places.
  EXPECT_EQ(eval("EVAL(MSMSF[1][1][12])"), "        13");
  std::string second = dir.file("again.vew");
  WRVIEW(second);
  EXPECT_EQ(read_file(second), text);
}

TEST_F(ViewFiles, HandWrittenLinesLongerThanTheReadBufferAndMissingTitles) {
  std::string fields;
  for (int i = 0; i < 60; ++i) fields += std::string(i ? "," : "") + "NAME";  // 299 characters
  fields += ",ID*-1";
  std::string view = dir.file("hand.vew");
  // The keyword may be in lower case and the line starting with a semicolon is passed over. NAMES
  // gives 2 titles for the 62 columns: 60 times NAME, then ID*-1 and CITY.
  write_file(view, "; a comment line\r\nfile clients.dbf\r\nNAMES " + std::string(400, 'T') + ",Name\r\n"
                   "FIELDS " + fields + ",CITY\r\n");
  RDVIEW(view);
  ASSERT_EQ(session::lenmsf(), 1);
  EXPECT_EQ(as_int(xb::eval_text("LEN(MSMSF[1][3])")), 62);
  EXPECT_EQ(eval("MSMSF[1][2][1]"), std::string(400, 'T'));
  // Columns the NAMES line gave no title are headed by their expressions.
  EXPECT_EQ(eval("MSMSF[1][2][3]"), "NAME");
  EXPECT_EQ(eval("MSMSF[1][2][62]"), "CITY");
  EXPECT_EQ(eval("EVAL(MSMSF[1][1][61])"), "(        1)");
}

// The lines after the missing table must not fall on the slot opened before it. Each of them would
// leave a trace in clients: a filter, a relation, the title X or a column list.
TEST_F(ViewFiles, ATableThatCannotBeOpenedHasItsLinesSkipped) {
  std::string view = dir.file("gone.vew");
  write_file(view, "File clients.dbf\r\nFile gone.dbf\r\nFilter ID > 99\r\nRELATION ID NOTES\r\n"
                   "NAMES X\r\nFIELDS ID\r\nOrder NOSUCH\r\nFile notes.dbf\r\nFIELDS TEXT\r\n");
  // The open reports the missing table; Continue goes on with the next line.
  term::Screen shot = test::screen_when_keys_end(s.h, [&] { RDVIEW(view); });
  EXPECT_NE(shot.line(11).find("GONE.DBF"), std::string::npos) << shot.line(11);
  // The first run had already opened clients when it stopped at the message.
  close_all();
  s.h.type("{Right}{Enter}");
  RDVIEW(view);
  // Both keys went to the one message. A second prompt would have found the queue empty.
  EXPECT_EQ(s.h.remaining(), 0u);
  ASSERT_EQ(session::lenmsf(), 2);
  rdd::select_area(1);
  EXPECT_EQ(as_str(call("DBFILTER")), "");
  EXPECT_EQ(as_str(call("DBRELATION", {num(1)})), "");
  EXPECT_FALSE(session::field("MSMSF", 1, slot::COLTEXTS).is_array());
  EXPECT_EQ(eval("MSMSF[1][2][1]"), "ID");
  EXPECT_EQ(eval("MSMSF[2][3][1]"), "TEXT");
}

// Each case opens clients, stops at the faulty line and does not reach notes.dbf, so one slot
// remains. Each view is loaded twice: with no keys, to capture the message on the screen, then
// with a key that dismisses it so that RDVIEW returns.
TEST_F(ViewFiles, FailuresThatStopTheLoading) {
  struct Case {
    // The relation in the first case is read before the stop. Relations wait until the tables are
    // open, since a child may come later in the file, so this one is not set.
    std::string text, message;
    int opened;
  } cases[] = {
      {"File clients.dbf\r\nRELATION ID NOTES\r\nDriver DBE_FOX\r\nFile notes.dbf\r\n", "Driver name is wrong", 1},
      {"File clients.dbf\r\nDriver\r\nFile notes.dbf\r\n", "Driver name is absent", 1},
      {"File clients.dbf\r\nFile   \r\nFile notes.dbf\r\n", "File name is absent", 1},
  };
  for (const Case& c : cases) {
    close_all();
    std::string view = dir.file("stop.vew");
    write_file(view, c.text);
    term::Screen shot = test::screen_when_keys_end(s.h, [&] { RDVIEW(view); });
    EXPECT_NE(shot.line(11).find(c.message), std::string::npos) << shot.line(11);
    close_all();
    s.h.type("x");
    RDVIEW(view);
    EXPECT_EQ(session::lenmsf(), c.opened) << c.message;
    rdd::select_area(1);
    EXPECT_EQ(as_str(call("DBRELATION", {num(1)})), "") << c.message;  // noted, not applied
  }
  // The view file itself: missing, or not creatable.
  EXPECT_EQ(test::screen_when_keys_end(s.h, [&] { RDVIEW(dir.file("none.vew")); }).line(11).find("Can't open " + dir.file("none.vew")) != std::string::npos, true);
  s.h.clear_keys();
  // The parent directory does not exist, so the file cannot be created.
  EXPECT_NE(test::screen_when_keys_end(s.h, [&] { WRVIEW(dir.file("no/such/dir.vew")); }).line(11).find("Can't create " + dir.file("no/such/dir.vew")),
            std::string::npos);
}

TEST_F(ViewFiles, AViewFillsTheSlotsAfterTheOccupiedOnes) {
  open("clients");
  open("orders");
  std::string view = dir.file("one.vew");
  write_file(view, "File notes.dbf\r\nFilter CLIENT = 1\r\n");
  // Stands in for the filter command while f is in scope; its checks run inside RDVIEW, at the
  // moment the Filter line is carried out.
  test::FakeFunction f("F_FILTER", [](xb::Args& a) {
    // The filter command finds the view's slot current and a list record of its own.
    EXPECT_EQ(session::improc(), 3);
    EXPECT_EQ(a[0].str(), "CLIENT = 1");
    EXPECT_TRUE(session::get("MSLIST").is_array());
    return Value();
  });
  RDVIEW(view);
  EXPECT_EQ(session::lenmsf(), 3);
  EXPECT_EQ(session::improc(), 3);
  EXPECT_EQ(eval("MSFILE[3]"), upper_path("notes.dbf"));
}

// NEXTWORD and EL_NEXT take no arguments: they read the text from STROKA and advance the 1-based
// position in POZ1, so both variables must be declared first. Words come back in upper case, and
// "" means that none are left.
TEST(ViewSplitters, WordsAndElements) {
  test::Session s;
  xb::PrivateFrame frame;
  frame.declare("STROKA", str("  relation  a+b  kids"));
  frame.declare("POZ1", num(1));
  EXPECT_EQ(NEXTWORD(), "RELATION");
  EXPECT_EQ(NEXTWORD(), "A+B");
  EXPECT_EQ(NEXTWORD(), "KIDS");
  EXPECT_EQ(NEXTWORD(), "");
  // New text needs the position set back to 1, since the words above moved it to the end.
  xb::memvar_put("STROKA", str("f(a,b),{1,2},,last"));
  xb::memvar_put("POZ1", num(1));
  std::vector<std::string> got;
  while (auto e = EL_NEXT()) got.push_back(*e);
  // Commas inside brackets do not separate. The empty element between two commas is a real "", so
  // the end of the list is signalled by an empty optional instead.
  EXPECT_EQ(got, (std::vector<std::string>{"f(a,b)", "{1,2}", "", "last"}));
  // The result is the 1-based position of the blank after the first word, or 0 when no further
  // word follows, as with a trailing blank or an empty text.
  EXPECT_EQ(WORDEND("ab cd"), 3);
  EXPECT_EQ(WORDEND("abc "), 0);
  EXPECT_EQ(WORDEND(""), 0);
  // Called from an expression it reads the same two variables, which EL_NEXT has already used up.
  EXPECT_EQ(as_str(xb::eval_text("NEXTWORD()")), "");
}

}  // namespace
}  // namespace kwz
