// End to end: Others / RUN SCRIPT in the real program in tmux, on a script that opens its
// output window, writes lines and asks a value; then the batch run of a script from the
// command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/process.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::read_file;
using kwz::test::Tmux;
using kwz::test::write_file;

// Runs scripts by two routes: keys sent to a tmux session, and a plain command with piped input.
// Both tests write their own .scr files into a fresh temporary folder and start the program there,
// so scripts and tables are given by bare name. The first test waits for expected text between
// steps, since a key sent too early could reach the wrong screen. The second needs no terminal: it
// runs a table of cases and compares output, error text and exit status.
const std::string kKwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";

TEST(EndToEndScript, RunScriptOpensItsWindowAndAsks) {
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kKwz)) GTEST_SKIP() << "the kwz program is not built";
  // The process id keeps simultaneous runs apart; clearing the folder first drops what an earlier
  // process with the same id may have left.
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-script-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string d = dir.string();
  // INKEY(0) holds the run until a key is pressed. Without it the window would close right after
  // the last WNDOUT, perhaps before the test could see that line.
  write_file(d + "/ask.scr",
             "WNDOPEN(4, 30)\n"
             "WNDOUT('Hello from the script')\n"
             "N := WNDGET('How many?', 0, '999')\n"
             "WNDOUT('You said ' + LTRIM(STR(N)))\n"
             "INKEY(0)\n");

  Tmux t("kwz-e2e-script");
  // The sleep keeps the session and its screen readable after the program ends. As done is written
  // only after that end, its existence serves as the sign of exit.
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + kKwz +
        "; echo $? > " + d + "/done; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Commands"); })) << t.screen();

  // F9, the last item, then the only script in the chooser (after " ..").
  t.keys("F9");
  ASSERT_TRUE(eventually([&] { return t.shows("RUN SCRIPT"); })) << t.screen();
  t.keys("End");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("ask.scr"); })) << t.screen();
  t.keys("Down");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("How many?"); })) << t.screen();
  std::string asking = t.screen();
  // Rows 11-15, columns 26-56 (inside the browse frame): the window, its lines at column 28.
  EXPECT_NE(asking.find("│                         ┌─────────────────────────────┐"), std::string::npos) << asking;
  EXPECT_NE(asking.find("│                         │ Hello from the script       │"), std::string::npos) << asking;
  // The picture '999' makes the field three wide, so the starting 0 appears as two blanks and a 0,
  // after the one blank that follows the prompt.
  EXPECT_NE(asking.find("│                         │ How many?   0               │"), std::string::npos) << asking;

  t.text("42");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("You said 42"); })) << t.screen();
  // This key answers the script's INKEY(0); the Space further down dismisses the message instead.
  t.keys("Space");
  ASSERT_TRUE(eventually([&] { return t.shows("Script executed"); })) << t.screen();
  EXPECT_FALSE(t.shows("You said 42")) << t.screen();  // the window is gone with the run
  t.keys("Space");
  ASSERT_TRUE(eventually([&] { return !t.shows("Script executed"); })) << t.screen();

  t.keys("F10");
  ASSERT_TRUE(eventually([&] { return t.shows("EXIT"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  EXPECT_EQ(read_file(d + "/done"), "0\n");
  fs::remove_all(dir);
}

// The batch run: the window's lines on standard output, WNDGET from standard input, errors on
// standard error with the script's line, the exit status; a script that opens its own table
// read-write changes it.
TEST(ScriptBatch, RunsFromTheCommandLine) {
  if (!fs::exists(kKwz)) GTEST_SKIP() << "the kwz program is not built";
  fs::path dir = fs::temp_directory_path() / ("kwz-script-batch-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string d = dir.string();
  // tr joins the lines of the demo script with blanks, so that the whole of it passes as one
  // --eval argument.
  std::string make = "cd " + d + " && " + kKwz + " --eval \"$(tr '\\n' ' ' < " KWZ_SOURCE_DIR
                     "/demo/make_demo.xb)\" >/dev/null 2>&1";
  ASSERT_EQ(system(make.c_str()), 0);
  // Two questions meet one line of input: "anna" is padded to the eight places of the picture,
  // giving "[anna    ]", and the second WNDGET finds the input at its end and returns NIL, whose
  // VALTYPE is "U". Piped input is not echoed, so each answer's output follows its prompt on the
  // same line.
  write_file(d + "/count.scr",
             "PRIVATE n := 0, total := 0\n"
             "DO WHILE !EOF()\n"
             "   n++\n"
             "   total += AMOUNT\n"
             "   DBSKIP()\n"
             "ENDDO\n"
             "WNDOUT('rows ' + LTRIM(STR(n)))\n"
             "WNDOUT('total ' + LTRIM(STR(total, 12, 2)))\n"
             "x := WNDGET('Name?', SPACE(8), 'XXXXXXXX')\n"
             "WNDOUT('[' + x + ']')\n"
             "y := WNDGET('More?', 0, '99')\n"
             "WNDOUT(VALTYPE(y))\n");
  write_file(d + "/write.scr",
             "DBUSEAREA(.T., NIL, 'cities.dbf', 'W', .F., .F.)\n"
             "DO WHILE !EOF()\n"
             "  FIELD->COUNTRY := UPPER(COUNTRY)\n"
             "  DBSKIP()\n"
             "ENDDO\n");
  write_file(d + "/open.scr", "x := 1\nDO WHILE x < 3\nx++\n");
  write_file(d + "/fails.scr", "x := 1\n\nx := x + 'a'\n");

  // An empty err together with a nonzero status means that the error text is not compared, as for
  // nosuch.dbf; with status 0 it demands that nothing was written there.
  struct Case {
    std::string args, input, out, err;
    int status;
  } cases[] = {
      {"count.scr clients.dbf", "anna\n", "rows 8\ntotal 107916.58\nName? [anna    ]\nMore? U\n", "", 0},
      {"write.scr", "", "", "", 0},
      {"open.scr", "", "", "kwz: open.scr, line 2: DO WHILE without ENDDO\n", 1},
      {"fails.scr", "", "", "kwz: fails.scr, line 3: Error BASE/1081  Argument error, Operation: +\n", 1},
      {"none.scr", "", "", "kwz: cannot open none.scr\n", 1},
      {"count.scr nosuch.dbf", "", "", "", 1},
  };
  for (const Case& c : cases) {
    int status = 0;
    // A pipeline's status is that of its last command, so it is the program's and not printf's.
    // The err file is overwritten by every case, so it holds the errors of this one alone.
    std::string out = kwz::test::run("cd " + d + " && printf '" + c.input + "' | " + kKwz + " --script " + c.args +
                                         " 2>" + d + "/err",
                                     &status);
    EXPECT_EQ(out, c.out) << c.args;
    if (!c.err.empty() || c.status == 0) {
      EXPECT_EQ(read_file(d + "/err"), c.err) << c.args;
    }
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
  }
  std::string countries = kwz::test::run("cd " + d +
                                         " && /usr/bin/python3 -c \"import dbfread\n"
                                         "print(' '.join(r['COUNTRY'] for r in dbfread.DBF('cities.dbf')))\"");
  // The comparison is made only where dbfread can be imported; elsewhere the output above is
  // ignored.
  if (system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") == 0) {
    EXPECT_EQ(countries, "RUSSIA RUSSIA RUSSIA GERMANY AUSTRIA\n");
  }
  fs::remove_all(dir);
}

}  // namespace
