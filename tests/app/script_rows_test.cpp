// DO SCRIPT: a script run once per row of the current browse list, on real tables: the demo
// table summed and rewritten (read back by another program's reader), a filtered list, a
// line failing on one record, and Esc between rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/commands/search.h"
#include "app/scripts/script.h"
#include "commands_support.h"
#include "support/files.h"
#include "support/process.h"
#include "xbase/compile.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using test::TableSession;

// The bundled demo tables, written into `dir` by their own xBase text.
void make_demo(const std::string& dir) {
  std::string text = test::read_file(KWZ_SOURCE_DIR "/demo/make_demo.xb");
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  xb::eval_text(text);
  std::filesystem::current_path(cwd);
}

TEST(ScriptRows, SumsAndRewritesEveryRowOfTheDemoTable) {
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbfread is not installed";
  test::TempDir dir("rows_demo");
  test::Session s;
  make_demo(dir.path.string());
  test::write_file(dir.file("sum.scr"),
                   "// a running total into the notes, a flag from the amount\r\n"
                   "PRIVATE big := 400\r\n"
                   "TOTAL := TOTAL + AMOUNT\r\n"
                   "IF AMOUNT >= big\r\n"
                   "   FIELD->ACTIVE := .T.\r\n"
                   "ELSE\r\n"
                   "   FIELD->ACTIVE := .F.\r\n"
                   "ENDIF\r\n"
                   "FIELD->NOTES := 'Total ' + &\r\n"
                   "                LTRIM(STR(TOTAL, 12, 2))\r\n");
  ASSERT_TRUE(FIOPEN(dir.file("clients.dbf")));
  xb::PrivateFrame loop;
  loop.declare("MSLIST", call("INITLIST"));
  loop.declare("TOTAL", num(0));
  session::put("MYPATH", str(dir.slash()));
  int area = as_int(call("SELECT"));

  s.h.type("{wait*9}");  // each row looks for Esc, the closing text waits
  script_each_row("sum.scr");
  EXPECT_NEAR(xb::memvar_num("TOTAL"), 107916.58, 0.001);
  EXPECT_EQ(as_int(call("SELECT")), area);
  EXPECT_EQ(s.h.remaining(), 0u);
  rdd::close_all();

  std::string rows = test::run("cd " + dir.path.string() +
                               " && /usr/bin/python3 -c \"import dbfread\n"
                               "for r in dbfread.DBF('clients.dbf'): print(r['NAME'], r['ACTIVE'], r['NOTES'], sep='|')\"");
  EXPECT_EQ(rows,
            "Anna Petrova|True|Total 1250.50\n"
            "Boris Ivanov|False|Total 1560.50\n"
            "Clara Schmidt|True|Total 100325.93\n"
            "David Levin|False|Total 100280.83\n"
            "Elena Sokolova|False|Total 100280.83\n"
            "Frank Miller|True|Total 107480.83\n"
            "Galina Orlova|False|Total 107496.58\n"
            "Hugo Weber|True|Total 107916.58\n");
}

TEST(ScriptRows, RunOncePerRowOfAFilteredList) {
  TableSession t(10);
  t.h.type("NUM > 6{Enter}");
  F_FILTER();
  ASSERT_TRUE(t.list().flag(list::FILTERED));
  test::write_file(t.dir.file("seen.scr"), "SEEN := SEEN + STR(NUM, 3)\n");
  xb::PrivateFrame vars;
  vars.declare("SEEN", str(""));
  session::put("MYPATH", str(t.dir.slash()));
  t.h.type("{wait*5}");
  script_each_row("seen.scr");
  EXPECT_EQ(as_str(xb::memvar_get("SEEN")), "  7  8  9 10");
}

TEST(ScriptRows, AFailingLineNamesItsRecordAndKeepsTheRowsDone) {
  TableSession t(5);
  test::write_file(t.dir.file("fail.scr"),
                   "FIELD->NAME := 'done'\n"
                   "IF RECNO() = 3\n"
                   "  x := NOSUCHVAR\n"
                   "ENDIF\n");
  session::put("MYPATH", str(t.dir.slash()));
  t.h.type("{wait*2}");
  term::Screen shot = test::screen_when_keys_end(t.h, [] { script_each_row("fail.scr"); });
  EXPECT_NE(shot.line(11).find("Error in script line 3, record 3"), std::string::npos) << shot.line(11);
  EXPECT_NE(shot.text(12, 0, 13, 79).find("NOSUCHVAR"), std::string::npos) << shot.text(12, 0, 13, 79);
  std::string names;
  for (int r = 1; r <= 5; ++r) {
    t.go(r);
    names += rtrim(as_str(t.field("NAME"))) + " ";
  }
  // The failing row's first line ran before its failure; the rows after it did not run.
  EXPECT_EQ(names, "done done done R4 R5 ");
}

// A value too wide for its field on the third row: that row keeps its old value, the rows
// before keep theirs written (read back and summed by the same script), the rows after are
// untouched.
TEST(ScriptRows, AWriteThatDoesNotFitStopsTheRunAndKeepsTheRowsWritten) {
  TableSession t(5);
  test::write_file(t.dir.file("wide.scr"),
                   "FIELD->NUM := NUM * 10\n"
                   "FIELD->NUM := IF(RECNO() = 3, 10 ^ 9, NUM + 1)\n"
                   "FIELD->NAME := 'done ' + LTRIM(STR(NUM))\n");
  session::put("MYPATH", str(t.dir.slash()));
  t.h.type("{wait*2}");
  term::Screen shot = test::screen_when_keys_end(t.h, [] { script_each_row("wide.scr"); });
  EXPECT_NE(shot.line(11).find("Error in script line 2, record 3"), std::string::npos) << shot.line(11);
  std::string rows;
  for (int r = 1; r <= 5; ++r) {
    t.go(r);
    rows += rtrim(as_str(t.field("NAME"))) + "/" + std::to_string(as_int(t.field("NUM"))) + " ";
  }
  // Row 3 took its first line (its own record, not yet committed when the second failed).
  EXPECT_EQ(rows, "done 11/11 done 21/21 R3/30 R4/4 R5/5 ");
}

TEST(ScriptRows, EscAsksWhetherToStopAfterTheRow) {
  TableSession t(5);
  test::write_file(t.dir.file("mark.scr"), "FIELD->NAME := 'done'\n");
  session::put("MYPATH", str(t.dir.slash()));
  // Esc waiting after the second row: No goes on, then Esc and Yes after the third.
  t.h.type("{wait}{Esc}n{Esc}y{wait}");
  script_each_row("mark.scr");
  EXPECT_EQ(t.h.remaining(), 0u);
  std::string names;
  for (int r = 1; r <= 5; ++r) {
    t.go(r);
    names += rtrim(as_str(t.field("NAME"))) + " ";
  }
  EXPECT_EQ(names, "done done done R4 R5 ");
}

}  // namespace
}  // namespace kwz
