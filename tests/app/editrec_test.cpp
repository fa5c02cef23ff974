// The record form: its pages of sixteen fields, the paging keys, the save question, a read-only
// slot, memo growth, and the save under the record lock that writes only what the user changed
// (another process changes the same record while the form is open).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "app/browse/editrec.h"
#include "app/shell/named.h"
#include "app/slots/slots.h"
#include "rdd/workareas.h"
#include "shell_support.h"
#include "term/keys.h"
#include "ui/read.h"
#include "xbase/func.h"
#include "support/holder.h"

namespace kwz {
namespace {

using test::Session;
using test::TempDir;

Value field_def(const std::string& name, const char* type, int len, int dec = 0) {
  return Value::array(std::vector<Value>{str(name), str(type), num(len), num(dec)});
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A table of `defs` with one record whose character fields hold their own names in lower case.
void create(const std::string& file, std::vector<Value> defs) {
  call("DBCREATE", {str(file), Value::array(std::move(defs))});
  int before = rdd::current_number();
  rdd::select_area(0);
  rdd::use_area(false, "", file, "MADE", false, false);
  call("DBAPPEND");
  Value st = call("DBSTRUCT");
  for (size_t i = 0; i < st.arr().size(); ++i) {
    auto& d = st.arr().items[i].arr();
    if (as_str(d.at1(2)) == "C") call("FIELDPUT", {num(double(i + 1)), str(lower(as_str(d.at1(1))))});
  }
  rdd::close_area();
  rdd::select_area(before);
}

std::vector<Value> twenty_fields() {
  std::vector<Value> defs;
  for (int i = 1; i <= 20; ++i) defs.push_back(field_def("F" + std::string(i < 10 ? "0" : "") + std::to_string(i), "C", 8));
  return defs;
}

std::string get(int i) { return rtrim(as_str(call("FIELDGET", {num(i)}))); }

// Runs fn in a child process on its own open of the table (another user, as far as the locks
// go); true when fn answered true there.
bool in_other_process(const std::string& file, const std::function<bool()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    rdd::select_area(12);
    bool ok = rdd::use_area(false, "", file, "OTHER", true, false) && fn();
    if (ok) ok = rdd::current()->flush();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A key that, pressed in the form, runs `fn` first (as a SETKEY block does).
class OnKey {
 public:
  OnKey(int key, std::function<void()> fn) : key_(key) {
    ui::set_key(key, xb::make_block([fn](std::span<const Value>) {
      fn();
      return Value();
    }));
  }
  ~OnKey() { ui::set_key(key_, Value()); }

 private:
  int key_;
};

class RecordForm : public ::testing::Test {
 protected:
  Session s;
  TempDir dir{"editrec"};
  std::string file = dir.file("form.dbf");

  void open(bool shared = false, bool readonly = false) {
    xb::settings().exclusive = !shared;
    session::put("PRRDONLY", lgc(readonly));
    ASSERT_TRUE(FIOPEN(file));
  }
  term::Screen form_after(std::string_view keys) {
    s.h.type(keys);
    return test::screen_when_keys_end(s.h, [] { EDITREC(); });
  }
  // Runs the form with keys that close it.
  void run(std::string_view keys) {
    s.h.type(keys);
    EDITREC();
    EXPECT_EQ(s.h.remaining(), 0u);
  }
};

TEST_F(RecordForm, FirstAndSecondPageOfTwentyFields) {
  create(file, twenty_fields());
  open();
  term::Screen p1 = form_after("");
  EXPECT_EQ(p1.text(4, 3, 4, 3), "┌");
  EXPECT_EQ(p1.text(22, 76, 22, 76), "┘");
  for (int i = 1; i <= 16; ++i) {
    std::string name = "F" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    EXPECT_EQ(p1.text(5 + i, 5, 5 + i, 7), name) << i;
    EXPECT_EQ(p1.text(5 + i, 15, 5 + i, 22), lower(name) + "     ") << i;
  }
  EXPECT_EQ(p1.text(22, 6, 22, 18), " Page Down ↓ ");
  EXPECT_EQ(p1.text(22, 19, 22, 31), "─────────────");
  EXPECT_EQ(p1.cell(6, 15).attr, term::parse_pair("N+/W"));  // the field being edited
  EXPECT_EQ(p1.cell(7, 15).attr, term::parse_pair("+W/RB"));
  EXPECT_EQ(p1.cell(7, 5).attr, term::parse_pair("+GR/RB"));

  term::Screen p2 = form_after("{PgDn}");
  EXPECT_EQ(p2.text(6, 5, 6, 7), "F17");
  EXPECT_EQ(p2.text(9, 5, 9, 7), "F20");
  EXPECT_EQ(p2.text(10, 4, 10, 75), std::string(72, ' '));
  EXPECT_EQ(p2.text(22, 6, 22, 18), "─────────────");
  EXPECT_EQ(p2.text(22, 21, 22, 31), " Page Up ↑ ");

  // PgDn on the last page and PgUp on the first show the same page again.
  EXPECT_EQ(form_after("{PgDn}{PgDn}").text(6, 5, 6, 7), "F17");
  EXPECT_EQ(form_after("{PgDn}{PgUp}").text(6, 5, 6, 7), "F01");
  EXPECT_EQ(form_after("{PgUp}").text(6, 5, 6, 7), "F01");
}

TEST_F(RecordForm, SaveYesWritesEveryPageAndNoDiscards) {
  create(file, twenty_fields());
  open();
  // A change on page 1, paging down, a change on page 2, Esc: the question, then yes.
  run("A{Enter}{PgDn}{Down}B{Enter}{Esc}Y");
  EXPECT_EQ(get(1), "A01");
  EXPECT_EQ(get(18), "B18");
  EXPECT_EQ(get(2), "f02");

  run("X{Enter}{Esc}N");
  EXPECT_EQ(get(1), "A01");
  // Esc without a change asks nothing.
  run("{Esc}");
}

TEST_F(RecordForm, ReadOnlySlotNeverAsks) {
  create(file, twenty_fields());
  open(false, true);
  EXPECT_EQ(form_after("").text(4, 6, 4, 15), "(ReadOnly)");
  run("X{Enter}{Esc}");
  EXPECT_EQ(get(1), "f01");
}

TEST_F(RecordForm, WindowsCharacterSetIsShownConvertedAndStoredBack) {
  create(file, {field_def("A", "C", 4), field_def("B", "C", 4)});
  open();
  call("FIELDPUT", {num(1), str("\xC0\xC1  ")});  // two Cyrillic letters in Windows-1251
  call("DBCOMMIT");
  session::put("LWINCHAR", lgc(true));
  term::Screen shot = form_after("");
  EXPECT_EQ(shot.text(6, 15, 6, 16), "АБ");
  // A Cyrillic letter typed (code page 866) into B is stored in Windows-1251; A keeps its bytes.
  run("{Down}В{Enter}{Esc}Y");
  EXPECT_EQ(as_str(call("FIELDGET", {num(1)})), "\xC0\xC1  ");
  EXPECT_EQ(as_str(call("FIELDGET", {num(2)})), "\xC2   ");
}

TEST_F(RecordForm, MemoGrowsAndAnEmptyMemoCanBeFilled) {
  create(file, {field_def("NAME", "C", 10), field_def("NOTES", "M", 10), field_def("MORE", "M", 10)});
  open();
  call("FIELDPUT", {num(2), str("two\r\nlines")});
  call("DBCOMMIT");
  run("{Down}{End} and more{Enter}Filled{Enter}{Esc}Y");
  EXPECT_EQ(as_str(call("FIELDGET", {num(2)})), "two\r\nlines and more");
  EXPECT_EQ(as_str(call("FIELDGET", {num(3)})), "Filled");
  // A memo the user leaves alone keeps its bytes, trailing blanks included.
  call("FIELDPUT", {num(3), str("  keep  ")});
  call("DBCOMMIT");
  run("Z{Enter}{Esc}Y");
  EXPECT_EQ(as_str(call("FIELDGET", {num(3)})), "  keep  ");
  EXPECT_EQ(get(1), "Zame");
}

TEST_F(RecordForm, AnotherUsersChangeToAnotherFieldSurvives) {
  create(file, twenty_fields());
  open(true);
  OnKey other(term::K_F12, [&] {
    ASSERT_TRUE(in_other_process(file, [] {
      call("FIELDPUT", {num(2), str("theirs")});
      return true;
    }));
  });
  run("mine{Enter}{F12}{Esc}Y");
  call("DBGOTO", {num(1)});
  EXPECT_EQ(get(1), "mine");
  EXPECT_EQ(get(2), "theirs");
}

TEST_F(RecordForm, TheSameFieldChangedUnderneathAsksBeforeOverwriting) {
  create(file, twenty_fields());
  open(true);
  std::string theirs = "theirs";
  OnKey other(term::K_F12, [&] {
    ASSERT_TRUE(in_other_process(file, [&] {
      call("FIELDPUT", {num(1), str(theirs)});
      return true;
    }));
  });
  // No: nothing is written and the form stays open with the user's value.
  term::Screen shot = form_after("mine{Enter}{F12}{Esc}YN");
  EXPECT_EQ(shot.text(6, 5, 6, 7), "F01");
  EXPECT_EQ(shot.text(6, 15, 6, 18), "mine");
  call("DBGOTO", {num(1)});
  EXPECT_EQ(get(1), "theirs");
  // Yes overwrites.
  theirs = "again";
  run("mine{Enter}{F12}{Esc}YY");
  call("DBGOTO", {num(1)});
  EXPECT_EQ(get(1), "miners");  // typed over "theirs", as loaded when the form opened
  EXPECT_EQ(get(2), "f02");
}

TEST_F(RecordForm, RefusedLockKeepsTheFormOpenAndWritesNothing) {
  create(file, twenty_fields());
  open(true);
  {
    // Another process holds the record lock until the holder goes.
    test::ChildHolder other([&] {
      rdd::select_area(12);
      return rdd::use_area(false, "", file, "OTHER", true, false) && as_bool(call("RLOCK"));
    });
    ASSERT_TRUE(other.holding());
    term::Screen shot = form_after("mine{Enter}{Esc}Y");
    EXPECT_NE(shot.line(11).find("Record locked !"), std::string::npos)
        << shot.line(11);
    // After the message the form is there again, with the user's value.
    shot = form_after("mine{Enter}{Esc}Yx");
    EXPECT_EQ(shot.text(6, 15, 6, 18), "mine");
  }
  EXPECT_EQ(get(1), "f01");
  // With the lock free again the same keys save.
  run("mine{Enter}{Esc}Y");
  EXPECT_EQ(get(1), "mine");
}

}  // namespace
}  // namespace kwz
