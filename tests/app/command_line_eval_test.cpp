// `kwz --eval`, run as the real program: console output through SET CONSOLE and SET ALTERNATE
// to standard output, the value on a line of its own, and routines that wait for a key on a
// terminal (in tmux) or, without one, a clear error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::run;
using kwz::test::Tmux;

const std::string kKwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";

class CommandLineEval : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kKwz)) GTEST_SKIP() << "the kwz program is not built";
    dir = fs::temp_directory_path() / ("kwz-eval-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Standard output of `kwz --eval expr` with no terminal on standard input; *code its exit code.
  std::string eval(const std::string& expr, int* code = nullptr, bool with_stderr = false) {
    int status = 0;
    std::string quoted;
    for (char c : expr) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string out = run("cd " + dir.string() + " && " + kKwz + " --eval '" + quoted + "' </dev/null" +
                              (with_stderr ? " 2>&1" : " 2>/dev/null"),
                          &status);
    if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
  std::string file(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir;
};

TEST_F(CommandLineEval, ConsoleOutputAndTheValueEachOnTheirOwnLines) {
  struct Case {
    const char* expr;
    const char* out;
  } cases[] = {
      {"1+1", "         2\n"},
      {"QOUT(2)", "\n         2\nNIL\n"},
      {"QQOUT(\"a\"), QQOUT(\"b\")", "ab\nNIL\n"},
      {"QOUT(\"x\"), QOUT(\"\"), 3", "\nx\n         3\n"},
      // SET CONSOLE OFF keeps it off standard output
      {"SET(17, .F.), QOUT(\"hidden\"), SET(17, .T.), QOUT(\"shown\"), 1", "\nshown\n         1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.out) << c.expr;
}

TEST_F(CommandLineEval, AlternateFileTakesConsoleOutput) {
  eval("SET(19, \"alt.txt\"), SET(18, .T.), QOUT(\"hello\"), QQOUT(\"!\"), SET(18, .F.), "
       "QOUT(\"not kept\"), SET(19, \"\")");
  EXPECT_EQ(file("alt.txt"), "\r\nhello!");
}

TEST_F(CommandLineEval, ATableWhoseNameIsNoAliasOpensUnderADerivedOne) {
  struct Case {
    const char* file;
    const char* alias;
  } cases[] = {{"ntx-char.dbf", "NTX_CHAR"}, {"expense details.dbf", "EXPENSE_DETAILS"},
               {"2024.dbf", "_2024"}};
  for (const Case& c : cases) {
    int code = 0;
    std::string f = c.file;
    std::string out = eval("DBCREATE(\"" + f + "\", {{\"A\", \"C\", 3, 0}}), DBUSEAREA(.T., , \"" + f +
                               "\"), ALIAS() + \"/\" + LTRIM(STR(LASTREC()))",
                           &code, true);
    EXPECT_EQ(out, std::string(c.alias) + "/0\n") << c.file;
    EXPECT_EQ(code, 0) << c.file;
  }
}

// SQL through the driver functions sees the tables of the working directory, xBase functions
// included; a failed statement says why on standard error.
TEST_F(CommandLineEval, SqlRunsThroughTheDriverFunctions) {
  eval("DBCREATE(\"people\", {{\"ID\", \"N\", 5, 0}, {\"NAME\", \"C\", 10, 0}, {\"BORN\", \"D\", 8, 0}})");
  int code = 0;
  EXPECT_EQ(eval("DBECREATESQLSTATEMENT() .AND. DBEEXECUTESQLDIRECT(\"INSERT INTO people VALUES "
                 "(1, 'Anna', '2024-03-14'), (2, 'Boris', NULL)\") .AND. ALIAS() == \"\"",
                 &code, true),
            ".T.\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(eval("IIF(DBECREATESQLSTATEMENT() .AND. DBEEXECUTESQLDIRECT(\"SELECT group_concat(XB('DTOS', born) "
                 "|| UPPER(name), ',') AS all_, count(*) AS n FROM people\"), ALIAS() + \"|\" + FIELD->ALL + "
                 "\"|\" + STR(FIELD->N, 1) + \"|\" + STR(LASTREC(), 1), \"failed\")",
                 &code, true),
            "DBESQL|20240314ANNA,        BORIS|2|1\n");
  std::string out = eval("DBECREATESQLSTATEMENT() .AND. DBEEXECUTESQLDIRECT(\"SELECT SUBSTR(id, 1) FROM people\")",
                         &code, true);
  EXPECT_NE(out.find(".F."), std::string::npos) << out;
  EXPECT_NE(out.find("ExecuteSQL error: SQL statement failed: Error BASE/1110  Argument error: SUBSTR"),
            std::string::npos)
      << out;
}

TEST_F(CommandLineEval, WaitingForAKeyWithoutATerminalIsAClearError) {
  for (const char* expr : {"INKEY(0)", "ALERT(\"x\")", "MSGSAY(\"x\")"}) {
    int code = 0;
    std::string out = eval(expr, &code, true);
    EXPECT_EQ(code, 1) << expr;
    EXPECT_NE(out.find("kwz: a routine waits for a key, but standard input and output are not a terminal"),
              std::string::npos)
        << expr << ": " << out;
  }
  // A timed wait sleeps out its time and finds no key.
  auto start = std::chrono::steady_clock::now();
  int code = 0;
  EXPECT_EQ(eval("INKEY(0.4)", &code), "         0\n");
  EXPECT_EQ(code, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
}

// On a terminal (standard input and output) the routine runs full screen; afterwards the terminal is given back and the
// console output and the value follow.
TEST_F(CommandLineEval, WaitingForAKeyOnATerminalRunsThere) {
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Tmux t("kwz-eval");
  std::string d = dir.string();
  std::ofstream(dir / "run.sh") << "env LANG=C.UTF-8 LC_ALL=C.UTF-8 " << kKwz
                                 << " --eval 'QOUT(\"before\"), ALERT(\"Choose\", {\"One\", \"Two\"})'"
                                 << "; echo $? > done; sleep 30\n";
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && sh run.sh\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Choose"); })) << t.screen();
  EXPECT_TRUE(t.shows("One")) << t.screen();
  t.keys("Right");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  EXPECT_EQ(file("done"), "0\n");
  // The full screen is gone; what was printed stands on the terminal's own screen.
  ASSERT_TRUE(eventually([&] { return t.shows("         2"); })) << t.screen();
  EXPECT_FALSE(t.shows("Choose")) << t.screen();
  EXPECT_NE(t.screen().find("before\n         2\n"), std::string::npos) << t.screen();
}

}  // namespace
