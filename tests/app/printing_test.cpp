// Printing: the destination menu and its cancel paths, the lines of the browse list and of the
// structure listing, PCHCYCL, and the printer through a spooler command that works, fails or
// is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/scripts/printing.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "shell_support.h"
#include "support/files.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz {
namespace {

using test::read_file;
using test::Session;
using test::TempDir;

Value def(const char* name, const char* type, int len, int dec = 0) {
  return Value::array(std::vector<Value>{str(name), str(type), num(len), num(dec)});
}

class Printing : public ::testing::Test {
 protected:
  Session s;
  TempDir dir{"print"};
  xb::PrivateFrame frame;

  void SetUp() override {
    std::string f = dir.file("people.dbf");
    call("DBCREATE", {str(f), Value::array(std::vector<Value>{def("NAME", "C", 6), def("SUM", "N", 6, 1),
                                                              def("NOTES", "M", 10)})});
    ASSERT_TRUE(FIOPEN(f));
    const char* names[] = {"Anna", "Boris", "Vera", "Gleb"};
    double sums[] = {-1.5, 20, 3, 4};
    for (int i = 0; i < 4; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), str(names[i])});
      call("FIELDPUT", {num(2), num(sums[i])});
    }
    call("DBGOTO", {num(4)});
    call("DBDELETE");  // the last record is deleted and is not printed
    call("DBGOTOP");
    frame.declare("MSLIST", INITLIST());
    frame.declare("M1", Value::array(std::vector<Value>{str("NAME       C    6  0"), str("SUM        N    6  1")}));
    frame.declare("NLINE", num(0));
    s.h.type("");
  }
  std::string out(const std::string& name) { return read_file(dir.file(name)); }
  // Runs fn with keys that take it to its end.
  void run(std::string_view keys, const std::function<void()>& fn) {
    s.h.type(keys);
    fn();
    EXPECT_EQ(s.h.remaining(), 0u);
  }
  std::string to_file(const std::string& name) { return "{Down}{Enter}" + dir.file(name) + "{Enter}"; }
};

TEST_F(Printing, DestinationMenuAndItsCancelPaths) {
  term::Screen before = term::screen();
  term::Screen m = test::screen_when_keys_end(s.h, [] { SETPCH(); });
  EXPECT_EQ(m.text(9, 32, 9, 32), "┌");
  EXPECT_EQ(m.text(13, 60, 13, 60), "┘");
  EXPECT_EQ(m.text(10, 34, 10, 45), " TO PRINTER ");
  EXPECT_EQ(m.text(11, 34, 11, 45), " TO FILE    ");
  EXPECT_EQ(m.cell(10, 34).attr, term::parse_pair("N/BG"));
  EXPECT_EQ(m.cell(11, 34).attr, term::parse_pair("+GR/B"));
  s.h.type("{Down}{Enter}");
  EXPECT_NE(test::screen_when_keys_end(s.h, [] { SETPCH(); }).line(9).find("Output file name:"), std::string::npos);

  // Esc in the menu, Esc or an empty name at the file prompt: nothing opened, screen as before.
  for (const char* keys : {"{Esc}", "{Down}{Enter}{Esc}", "{Down}{Enter}{Enter}"}) {
    run(keys, [] { EXPECT_FALSE(SETPCH()); });
    EXPECT_TRUE(xb::settings().console) << keys;
    EXPECT_EQ(term::screen().text(9, 32, 13, 60), before.text(9, 32, 13, 60)) << keys;
  }
}

TEST_F(Printing, TheListPrintsEveryColumnOfEachRecordNotDeleted) {
  test::write_file(dir.file("list.txt"), "old contents that are replaced\r\n");
  run(to_file("list.txt"), [] { EXPECT_TRUE(PECH()); });
  EXPECT_EQ(out("list.txt"), "\r\nAnna     -1.5   <Memo>   \r\nBoris    20.0   <Memo>   \r\nVera      3.0   <Memo>   ");
  EXPECT_TRUE(FEOF(session::get("MSLIST")));  // the browse starts from its first row again
  EXPECT_TRUE(xb::settings().console);
  EXPECT_FALSE(xb::settings().alternate);

  // Computed columns print their text; a filtered list prints its matches only.
  list::Ref l(session::get("MSLIST"));
  l.set(list::COLUMNS, Value::array(std::vector<Value>{
                           Value::block(xb::compile_expr("UPPER(NAME)")),
                           Value::block(xb::compile_expr("TRANSFORM(SUM,'@(')")), Value()}));
  call("DBSETFILTER", {Value::block(xb::compile_expr("SUM < 10")), str("SUM < 10")});
  run(to_file("computed.txt"), [] { PECH(); });
  EXPECT_EQ(out("computed.txt"), "\r\nANNA   (  1.5) \r\nVERA      3.0 ");
}

TEST_F(Printing, AFileThatCannotBeCreatedOrWrittenIsSaid) {
  s.h.type(to_file("no/such/dir.txt"));
  term::Screen shot = test::screen_when_keys_end(s.h, [] { PECH(); });
  EXPECT_NE(shot.line(11).find("Can't create " + dir.file("no/such/dir.txt")), std::string::npos) << shot.line(11);
  s.h.clear_keys();
  // A full disk shows when the destination closes.
  std::filesystem::create_symlink("/dev/full", dir.file("full.txt"));
  s.h.type(to_file("full.txt"));
  shot = test::screen_when_keys_end(s.h, [] { PECH(); });
  EXPECT_NE(shot.line(11).find("Can't write " + dir.file("full.txt")), std::string::npos) << shot.line(11);
  EXPECT_TRUE(xb::settings().console);
}

TEST_F(Printing, StructureListingOnAltPOnly) {
  s.h.type("x");
  term::keyboard().inkey(0);
  EXPECT_EQ(PRNSTRU1(), 2);  // not Alt-P: nothing happens, no menu
  EXPECT_EQ(s.h.remaining(), 0u);
  s.h.type("{Alt-P}");
  term::keyboard().inkey(0);
  run("{Esc}", [] { EXPECT_EQ(PRNSTRU1(), 2); });
  s.h.type("{Alt-P}");
  term::keyboard().inkey(0);
  run(to_file("stru.txt"), [] { EXPECT_EQ(PRNSTRU1(), 2); });
  EXPECT_EQ(out("stru.txt"), "\r\n" + upper(dir.file("people.dbf")) + ":\r\n--------------\r\n"
                             "NAME       C    6  0\r\nSUM        N    6  1");
}

TEST_F(Printing, PchcyclWritesWhatIsNotEmpty) {
  run(to_file("cycle.txt"), [] { ASSERT_TRUE(SETPCH()); });
  PCHCYCL(4, "IIF(J1 = 2, '', 'row ' + STR(J1, 1))", Value());
  ENDPCH();
  EXPECT_EQ(out("cycle.txt"), "\r\nrow 1\r\nrow 3\r\nrow 4");
  EXPECT_EQ(session::get_int("NLINE"), 3);
  // With a column: at row NLINE on the current device (the screen here).
  session::put("NLINE", num(20));
  PCHCYCL(1, "'at twenty'", num(5));
  EXPECT_EQ(term::screen().text(20, 5, 20, 13), "at twenty");
}

TEST_F(Printing, ThePrinterIsTheSpooler) {
  std::string spooled = dir.file("spooled.txt");
  session::put("SPOOLER", str("cat > " + spooled));
  run("{Enter}", [] { PECH(); });
  EXPECT_EQ(read_file(spooled), "\r\nAnna     -1.5   <Memo>   \r\nBoris    20.0   <Memo>   \r\nVera      3.0   <Memo>   ");
  // The printer typed as a file name is the printer too.
  std::filesystem::remove(spooled);
  run("{Down}{Enter}prn{Enter}", [] { PECH(); });
  EXPECT_TRUE(std::filesystem::exists(spooled));

  // A spooler that fails: its own words reach the user.
  session::put("SPOOLER", str("sh -c 'echo lp: no default destination >&2; exit 1'"));
  s.h.type("{Enter}");
  term::Screen shot = test::screen_when_keys_end(s.h, [] { PECH(); });
  EXPECT_NE(shot.line(11).find("Printing failed: lp: no default destination"), std::string::npos) << shot.line(11);
  s.h.clear_keys();
  // A spooler that is not there: said at once, nothing printed.
  session::put("SPOOLER", str("no-such-spooler -d office"));
  s.h.type("{Enter}");
  shot = test::screen_when_keys_end(s.h, [] { PECH(); });
  EXPECT_NE(shot.line(11).find("The printer is not available: no-such-spooler not found"), std::string::npos)
      << shot.line(11);
  EXPECT_TRUE(xb::settings().console);
}

}  // namespace
}  // namespace kwz
