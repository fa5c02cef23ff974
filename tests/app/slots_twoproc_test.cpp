// A table held exclusively by another process: one shared retry, then "Can't open file ",
// and the EXCLUSIVE setting stays off (the File menu shows OFF).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/shell/errorsys.h"
#include "app/shell/named.h"
#include "app/shell/pulldowns.h"
#include "app/shell/wrkdoc.h"
#include "app/slots/slots.h"
#include "shell_support.h"
#include "xbase/compile.h"
#include "xbase/memvar.h"
#include "support/holder.h"

namespace kwz {
namespace {

// A child process that opens the table (for exclusive use unless `shared`) and holds it until
// told to stop.
class Holder : public test::ChildHolder {
 public:
  // `lock_record` > 0: the child also holds that record's lock (the table opened shared).
  explicit Holder(const std::string& file, bool shared = false, int lock_record = 0)
      : ChildHolder([&file, shared, lock_record] {
          rdd::select_area(1);
          bool ok = rdd::use_area(false, "", file, "HELD", shared, false);
          if (ok && lock_record > 0) {
            xb::Value n = xb::Value::number(lock_record);
            ok = as_bool(xb::call_function("DBRLOCK", std::span<const xb::Value>(&n, 1)));
          }
          return ok;
        }) {}
};

TEST(TwoProcesses, ExclusiveHolderGivesOneSharedRetryThenTheMessage) {
  test::TempDir dir("twoproc");
  std::string file = dir.file("held.dbf");
  {
    test::Session setup;
    test::make_table(file);
  }
  Holder holder(file);
  ASSERT_TRUE(holder.holding());

  test::Session s;
  ASSERT_TRUE(xb::settings().exclusive);
  term::Screen shot = test::screen_when_keys_end(s.h, [&] { FIOPEN(file); });
  EXPECT_NE(shot.line(11).find("Can't open file " + file), std::string::npos) << shot.line(11);
  EXPECT_FALSE(xb::settings().exclusive);  // switched off for the shared retry

  xb::settings().exclusive = true;
  s.h.type("x");
  EXPECT_FALSE(FIOPEN(file));
  EXPECT_FALSE(xb::settings().exclusive);
  EXPECT_EQ(session::improc(), 0);
  EXPECT_EQ(session::lenmsf(), 0);

  // With EXCLUSIVE already off: no retry, the same message.
  s.h.type("x");
  EXPECT_FALSE(FIOPEN(file));
  EXPECT_EQ(s.h.remaining(), 0u);

  term::Screen menu = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  EXPECT_EQ(menu.chars(12, 2, 19), " 8 EXCLUSIVE    OFF");
}

TEST(TwoProcesses, SharedHolderLetsTheSharedRetryInButNotAnExclusiveReopen) {
  test::TempDir dir("twoproc_shared");
  std::string file = dir.file("busy.dbf");
  {
    test::Session setup;
    test::make_table(file);
  }
  Holder holder(file, true);
  ASSERT_TRUE(holder.holding());

  test::Session s;
  ASSERT_TRUE(FIOPEN(file));  // exclusive refused, the shared retry opens it
  EXPECT_FALSE(xb::settings().exclusive);
  EXPECT_FALSE(as_bool(session::field("MSMODE", 1, mode::EXCLUSIVE)));
  EXPECT_EQ(s.h.remaining(), 0u);

  // Exclusive use for a maintenance command: "File locked !", the slot stays shared and open.
  term::Screen shot = test::screen_when_keys_end(s.h, [] { FILELOCK(); });
  EXPECT_NE(shot.line(11).find("File locked !"), std::string::npos) << shot.line(11);
  s.h.type("x");
  EXPECT_FALSE(FILELOCK());
  EXPECT_FALSE(as_bool(session::field("MSMODE", 1, mode::EXCLUSIVE)));
  EXPECT_EQ(as_str(call("ALIAS")), "BUSY");
  EXPECT_EQ(as_int(call("RECCOUNT")), 3);
}

// A sharing violation reaches the user's error block; chained to the program's handler it
// fails the open quietly with NETERR(). The file opener keeps its own way with it: the user's
// block is not asked and the shared retry still opens the table.
TEST(TwoProcesses, ASharingViolationGoesThroughTheUsersErrorBlock) {
  test::TempDir dir("twoproc_block");
  std::string file = dir.file("blocked.dbf");
  {
    test::Session setup;
    test::make_table(file);
  }
  Holder holder(file, true);
  ASSERT_TRUE(holder.holding());

  test::Session s;
  xb::Value saved = xb::set_error_block(default_error_block());
  xb::memvar_public("SEEN") = num(0);
  xb::memvar_public("PFILE") = str(file);
  xb::eval_text("(B := ERRORBLOCK(), ERRORBLOCK({|e| SEEN := e:osCode, EVAL(B, e)}))");
  EXPECT_FALSE(as_bool(xb::eval_text("(DBUSEAREA(.T., , PFILE, 'MINE', .F.), USED())")));
  EXPECT_EQ(as_int(xb::eval_text("SEEN")), 32);
  EXPECT_TRUE(as_bool(call("NETERR")));
  EXPECT_EQ(s.h.remaining(), 0u);  // no alert waited for a key

  xb::eval_text("SEEN := 0");
  ASSERT_TRUE(FIOPEN(file));  // exclusive refused, the shared retry opens it
  EXPECT_EQ(as_int(xb::eval_text("SEEN")), 0);
  EXPECT_FALSE(as_bool(session::field("MSMODE", 1, mode::EXCLUSIVE)));
  xb::set_error_block(saved);
}

// A table opened shared stays shared when the EXCLUSIVE toggle is switched on afterwards: Del
// and an in-place edit of a record another process holds locked say so and write nothing,
// and the records nobody holds change as usual.
TEST(TwoProcesses, WritesToASharedSlotTakeTheRecordLockWhateverTheToggleSays) {
  test::TempDir dir("twoproc_rlock");
  std::string file = dir.file("locked.dbf");
  {
    test::Session setup;
    test::make_table(file);
  }
  Holder holder(file, true, 2);
  ASSERT_TRUE(holder.holding());

  test::Session s;
  xb::settings().exclusive = false;
  ASSERT_TRUE(FIOPEN(file));
  xb::settings().exclusive = true;
  ASSERT_TRUE(slot_shared(1));

  s.h.type("{Home}{Down}{Del}");
  term::Screen del = test::screen_when_keys_end(s.h, [] { WRKDOC(""); });
  EXPECT_NE(del.line(11).find("Record locked !"), std::string::npos) << del.line(11);
  s.h.type("{Home}{Down}zz{Enter}");
  term::Screen edit = test::screen_when_keys_end(s.h, [] { WRKDOC(""); });
  EXPECT_NE(edit.line(11).find("Record locked !"), std::string::npos) << edit.line(11);
  // Record 1 is free: its mark and its value change.
  s.h.type("{Home}{Del}yy{Enter}");
  test::run_until_keys_end([] { WRKDOC(""); });

  rdd::select_area(1);
  call("DBGOTO", {num(2)});
  EXPECT_FALSE(as_bool(call("DELETED")));
  EXPECT_EQ(as_str(call("FIELDGET", {num(1)})), "name2     ");
  call("DBGOTO", {num(1)});
  EXPECT_TRUE(as_bool(call("DELETED")));
  EXPECT_EQ(as_str(call("FIELDGET", {num(1)})), "yyme1     ");
}

}  // namespace
}  // namespace kwz
