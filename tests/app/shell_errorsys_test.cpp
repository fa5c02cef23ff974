// The default error alert (Quit, Retry, Continue) and the program's entry: the exit path,
// Continue back to the work loop, and a bad "kwz.ini" line reported without ending the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/shell/errorsys.h"
#include "app/shell/exitpath.h"
#include "app/shell/named.h"
#include "app/shell/startup.h"
#include "shell_support.h"
#include "xbase/compile.h"
#include "xbase/func.h"

namespace kwz {
namespace {

namespace fs = std::filesystem;
using test::Session;

// Looks at one row at a time, so text that wraps onto a second row is not found. The tests
// therefore search for the alert's parts separately, not for the whole message.
bool screen_has(const term::Screen& s, const std::string& text) {
  for (int r = 0; r < s.rows(); ++r)
    if (s.line(r).find(text) != std::string::npos) return true;
  return false;
}

// Builds the error these tests raise by hand. Only canRetry varies, and it decides whether the
// alert has two or three choices. No osCode is set here; the message test adds one itself.
xb::Rc<xb::ErrorObj> open_error(bool retry) {
  auto e = xb::make_error(xb::EG_OPEN, 1001, "DBUSEAREA");
  e->filename = "/data/x.dbf";
  e->subSystem = "DBE";
  e->canRetry = retry;
  return e;
}

// The message is a list of parts joined by ";". A part with nothing to say is left out: the second
// error has an empty operation and no file name, so only its first part remains.
TEST(ErrorAlert, MessageNamesDescriptionOperationAndFile) {
  EXPECT_EQ(error_message(*open_error(false)), "Error DBE/1001  Open error;Operation: DBUSEAREA;File: /data/x.dbf");
  auto e = xb::make_error(xb::EG_NOVAR, 1003, "");
  EXPECT_EQ(error_message(*e), "Error BASE/1003  Variable does not exist");
  // The operating system's reason, when the error carries one.
  auto missing = open_error(false);
  // Code 2 is ENOENT, whose system text "No such file or directory" becomes the last part of the
  // message.
  missing->osCode = 2;
  EXPECT_EQ(error_message(*missing),
            "Error DBE/1001  Open error;Operation: DBUSEAREA;File: /data/x.dbf;No such file or directory");
}

TEST(ErrorAlert, Choices) {
  {
    Session s;
    // No keys are queued, so the picture taken is of the alert still waiting for a choice.
    term::Screen shot = test::screen_when_keys_end(s.h, [] { default_error_handler(open_error(true)); });
    EXPECT_TRUE(screen_has(shot, "Error DBE/1001  Open error"));
    EXPECT_TRUE(screen_has(shot, "Operation: DBUSEAREA"));
    EXPECT_TRUE(screen_has(shot, "File: /data/x.dbf"));
    EXPECT_TRUE(screen_has(shot, "Quit"));
    EXPECT_TRUE(screen_has(shot, "Retry"));
    EXPECT_TRUE(screen_has(shot, "Continue"));
  }
  {
    Session s;
    term::Screen shot = test::screen_when_keys_end(s.h, [] { default_error_handler(open_error(false)); });
    EXPECT_FALSE(screen_has(shot, "Retry"));
  }
  {
    Session s;
    // Quit is selected at first, so with three choices one step right lands on Retry. The handler
    // then returns true, which asks for the failed operation to be tried again.
    s.h.type("{Right}{Enter}");
    EXPECT_TRUE(as_bool(default_error_handler(open_error(true))));
  }
  // Without Retry the same two keys land on Continue, which leaves by throwing CommandAbandoned
  // instead of returning. Esc has the same effect as Continue.
  for (const char* keys : {"{Right}{Enter}", "{Esc}"}) {
    Session s;
    s.h.type(keys);
    EXPECT_THROW(default_error_handler(open_error(false)), CommandAbandoned) << keys;
  }
  {
    Session s;
    s.h.type("{Enter}");
    // The start value of -1 makes the check at the end fail if the handler returns without
    // throwing ProgramQuit.
    int code = -1;
    try {
      default_error_handler(open_error(false));
    } catch (const ProgramQuit& q) {
      code = q.code;
    }
    EXPECT_EQ(code, 1);
  }
}

TEST(ErrorAlert, InstalledAsErrorBlock) {
  Session s;
  // The error block outlives the test, so the previous one is kept and put back below.
  // EXPECT_THROW catches whatever the evaluation throws, so the restoring line is reached in
  // either case.
  Value old = xb::set_error_block(default_error_block());
  s.h.type("{Right}{Enter}");  // Continue
  EXPECT_THROW(xb::eval_text("NOSUCHVARIABLE + 1"), CommandAbandoned);
  xb::set_error_block(old);
}

// Replaces WRKDOC for one test.
struct FakeLoop : test::FakeFunction {
  explicit FakeLoop(xb::NativeFn fn) : test::FakeFunction("WRKDOC", fn) {}
};

// The first argument of each call to the fake work loop, in order. It stands at namespace level so
// that lambdas without captures can reach it, and each test that uses it must clear it first.
std::vector<std::string> g_calls;

TEST(ProgramEntry, ContinueReturnsToTheWorkLoop) {
  Session s;
  g_calls.clear();
  FakeLoop fake([](xb::Args& a) -> Value {
    g_calls.push_back(as_str(a[0]));
    // Only the first call fails. The second goes on to exit_program, which must not come back,
    // because the lambda has no value to return after it.
    if (g_calls.size() == 1) xb::fail(xb::EG_NOVAR, 1003, "BROKEN");
    exit_program(0);
  });
  s.h.type("{Right}{Enter}");  // Continue in the alert
  EXPECT_EQ(kwz_main_routine("first.dbf"), 0);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], "first.dbf");
  EXPECT_EQ(g_calls[1], "");  // the loop starts again with nothing to open
}

// Four calls in all: an XbError, a C++ exception, a BreakSignal, then a normal exit. Two Continue
// answers are typed for three faults, so the BreakSignal must restart the loop without an alert.
// The empty key queue at the end shows that both answers were used.
TEST(ProgramEntry, FaultsInsideTheLoopOfferTheSameChoice) {
  Session s;
  g_calls.clear();
  FakeLoop fake([](xb::Args& a) -> Value {
    g_calls.push_back(as_str(a[0]));
    if (g_calls.size() == 1) throw xb::XbError(xb::make_error(xb::EG_DATATYPE, 1, "X"));
    if (g_calls.size() == 2) throw std::out_of_range("index");
    if (g_calls.size() == 3) throw xb::BreakSignal(Value());
    exit_program(0);
  });
  s.h.type("{Right}{Enter}{Right}{Enter}");  // Continue, twice
  EXPECT_EQ(kwz_main_routine(""), 0);
  EXPECT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(s.h.remaining(), 0u);
}

// The fake fails on each call, so a single recorded call proves that Quit does not start the loop
// again. The result 1 is the code carried by ProgramQuit, as against 0 for a normal exit.
TEST(ProgramEntry, QuitInTheAlertEndsTheProgram) {
  Session s;
  g_calls.clear();
  FakeLoop fake([](xb::Args& a) -> Value {
    g_calls.push_back(as_str(a[0]));
    xb::fail(xb::EG_NOVAR, 1003, "BROKEN");
  });
  s.h.type("{Enter}");  // Quit
  EXPECT_EQ(kwz_main_routine(""), 1);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(term::screen().line(0), "");  // the screen cleared on the way out
}

// Gives each test a working directory of its own, since "kwz.ini" and bare table names are looked
// up there. The old directory is stored when the fixture is constructed, before SetUp changes it,
// and TearDown goes back to it before the member dir is destroyed.
class InDirectory : public ::testing::Test {
 protected:
  test::TempDir dir{"entry"};
  fs::path old_ = fs::current_path();
  void SetUp() override { fs::current_path(dir.path); }
  void TearDown() override { fs::current_path(old_); }
};

TEST_F(InDirectory, ExitThroughTheMenusClosesTheTables) {
  if (!has_function("WRKDOC")) GTEST_SKIP() << "no work loop in this build";
  test::make_table(dir.file("t.dbf"));
  Session s;
  s.h.type("{F10}{Enter}");
  EXPECT_EQ(kwz_main_routine("t.dbf"), 0);
  EXPECT_EQ(rdd::area_at(1), nullptr);
  EXPECT_EQ(term::screen().cell(10, 10).attr, term::parse_pair("W/N"));
}

TEST_F(InDirectory, BadConfigurationLineIsReportedAndTheProgramGoesOn) {
  if (!has_function("WRKDOC")) GTEST_SKIP() << "no work loop in this build";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program reads it. Its second line fails because Yes is taken as a variable name.
  std::ofstream("kwz.ini") << "NUMDRIV=2\nKLRECF=Yes\n";
  Session s;
  term::Screen shot = test::screen_when_keys_end(s.h, [] { kwz_main_routine(""); });
  EXPECT_TRUE(screen_has(shot, "kwz.ini, line 2:"));
  EXPECT_TRUE(screen_has(shot, "KLRECF=Yes"));
  Session again;
  // The first Enter dismisses the report, then F10 and Enter leave. Afterwards NUMDRIV has the
  // value from the good line, while KLRECF still has its default of 200.
  again.h.type("{Enter}{F10}{Enter}");
  EXPECT_EQ(kwz_main_routine(""), 0);
  EXPECT_EQ(session::numdriv(), 2);
  EXPECT_EQ(session::get_int("KLRECF"), 200);
}

TEST_F(InDirectory, OpenThroughTheFileMenuThenLeave) {
  if (!has_function("WRKDOC")) GTEST_SKIP() << "no work loop in this build";
  test::make_table(dir.file("t.dbf"), 2);
  Session s;
  // F2, OPEN, the chooser lists " .." and t.dbf.
  s.h.type("{F2}{Down}{Enter}{Down}{Enter}");
  term::Screen shot = test::screen_when_keys_end(s.h, [] { kwz_main_routine(""); });
  EXPECT_NE(shot.line(3).find("T.DBF"), std::string::npos) << shot.line(3);
  EXPECT_NE(shot.line(3).find("(Exclusive)"), std::string::npos) << shot.line(3);
  EXPECT_EQ(shot.chars(1, 2, 6), " File ");  // the bar repainted after the menus
  Session again;
  // The browse empties the type-ahead when it first draws: the keys after it come later.
  again.h.type("{F2}{Down}{Enter}{Down}{Enter}{wait}{F10}{Enter}");
  EXPECT_EQ(kwz_main_routine(""), 0);
  EXPECT_EQ(rdd::area_at(1), nullptr);
}

TEST_F(InDirectory, UnopenableArgumentIsReportedAndTheLoopStartsEmpty) {
  if (!has_function("WRKDOC")) GTEST_SKIP() << "no work loop in this build";
  Session s;
  term::Screen alert = test::screen_when_keys_end(s.h, [] { kwz_main_routine("nosuch.dbf"); });
  EXPECT_TRUE(screen_has(alert, "Open error"));
  EXPECT_TRUE(screen_has(alert, "Continue"));
  Session again;
  // One step right reaches Continue only if Retry is not offered for this error. The restarted
  // loop has no table, so F10 and Enter leave at once, and no key may be left over.
  again.h.type("{Right}{Enter}{F10}{Enter}");  // Continue, then leave
  EXPECT_EQ(kwz_main_routine("nosuch.dbf"), 0);
  EXPECT_EQ(session::improc(), 0);
  EXPECT_EQ(again.h.remaining(), 0u);
}

}  // namespace
}  // namespace kwz
