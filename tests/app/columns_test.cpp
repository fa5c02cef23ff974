// The browse's own columns: insert, delete and edit a column with their dialogs, the column
// chooser with its two lists and keys, and what each column shows afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/commands/columns.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "rdd/workareas.h"
#include "shell_support.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using test::Session;
using test::TempDir;

Value def(const char* name, const char* type, int len, int dec = 0) {
  return Value::array(std::vector<Value>{str(name), str(type), num(len), num(dec)});
}

class Columns : public ::testing::Test {
 protected:
  Session s;
  TempDir dir{"columns"};
  xb::PrivateFrame frame;

  void SetUp() override {
    std::string f = dir.file("people.dbf");
    call("DBCREATE", {str(f), Value::array(std::vector<Value>{def("NAME", "C", 10), def("CITY", "C", 8),
                                                              def("SUM", "N", 8, 2), def("NOTES", "M", 10)})});
    ASSERT_TRUE(FIOPEN(f));
    call("DBAPPEND");
    call("FIELDPUT", {num(1), str("Anna")});
    call("FIELDPUT", {num(2), str("Omsk")});
    call("FIELDPUT", {num(3), num(-12.5)});
    call("FIELDPUT", {num(4), str("a note")});
    std::vector<Value> names;
    for (const char* n : {"NAME", "CITY", "SUM", "NOTES"}) names.push_back(str(n));
    session::set_field("MSMSF", 1, slot::TITLES, Value::array(std::move(names)));
    list::Ref l(INITLIST());
    l.set(list::TITLES, session::field("MSMSF", 1, slot::TITLES));
    frame.declare("MSLIST", l.value());
  }

  Value slot_array(int f) { return session::field("MSMSF", 1, f); }
  std::string text(int i) { return rtrim(as_str(slot_array(slot::COLTEXTS).arr().at1(i))); }
  std::string title(int i) { return rtrim(as_str(slot_array(slot::TITLES).arr().at1(i))); }
  int count() { return list_columns(session::get("MSLIST")); }
  // The text of column i in the browse, as the list engine draws it.
  std::string cell(int i) { return FLDSTR(session::get("MSLIST"), i); }
  term::Screen shot(std::string_view keys, const std::function<void()>& fn) {
    s.h.type(keys);
    return test::screen_when_keys_end(s.h, fn);
  }
  void run(std::string_view keys, const std::function<void()>& fn) {
    s.h.type(keys);
    fn();
    EXPECT_EQ(s.h.remaining(), 0u);
  }
};

TEST_F(Columns, InsertBeforeTheFirstColumnShiftsEveryFieldRight) {
  term::Screen d = shot("", [] { INSFIEL(1); });
  EXPECT_EQ(d.text(9, 14, 9, 40), "Input expression for column");
  EXPECT_EQ(d.text(11, 14, 11, 18), "Name:");
  EXPECT_EQ(d.cell(10, 14).attr, term::parse_pair("B/W"));  // the expression being edited

  run("NAME+CITY{Enter}Client{Enter}", [] { EXPECT_TRUE(INSFIEL(1)); });
  ASSERT_EQ(count(), 5);
  EXPECT_EQ(as_str(slot_array(slot::COLTEXTS).arr().at1(1)).size(), 100u);
  EXPECT_EQ(as_str(slot_array(slot::TITLES).arr().at1(1)).size(), 20u);
  EXPECT_EQ(text(1), "NAME+CITY");
  EXPECT_EQ(title(1), "Client");
  const char* cells[] = {"Anna      Omsk    ", "Anna      ", "Omsk    ", "(  12.50)", "  <Memo>  "};
  const char* titles[] = {"Client", "NAME", "CITY", "SUM", "NOTES"};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(cell(i), cells[i - 1]) << i;
    EXPECT_EQ(title(i), titles[i - 1]) << i;
  }
  // The browse's list record shares the slot's arrays and works its column types out again.
  list::Ref l(session::get("MSLIST"));
  EXPECT_EQ(l[list::COLUMNS].identity(), slot_array(slot::COLUMNS).identity());
  EXPECT_TRUE(l[list::COLTYPES].is_nil());

  // Esc, or a blank expression, inserts nothing.
  run("X{Esc}", [] { EXPECT_FALSE(INSFIEL(1)); });
  run("{Enter}{Enter}", [] { EXPECT_FALSE(INSFIEL(1)); });
  EXPECT_EQ(count(), 5);
}

TEST_F(Columns, DeleteTheSecondColumnKeepsTheOthersWithTheirFieldsAndTitles) {
  DELFIEL(2);
  ASSERT_EQ(count(), 3);
  EXPECT_EQ(cell(1), "Anna      ");
  EXPECT_EQ(cell(2), "(  12.50)");
  EXPECT_EQ(cell(3), "  <Memo>  ");
  EXPECT_EQ(title(2), "SUM");
  EXPECT_EQ(title(3), "NOTES");
  EXPECT_EQ(text(3), "NOTES");
  DELFIEL(9);  // no such column
  EXPECT_EQ(count(), 3);
}

TEST_F(Columns, EditAColumnToAnExpressionWithItsOwnTitle) {
  term::Screen d = shot("", [] { CHNGFIEL(1); });
  EXPECT_EQ(d.text(9, 14, 9, 17), "Имя:");
  EXPECT_EQ(d.text(9, 19, 9, 22), "NAME");
  EXPECT_EQ(d.text(10, 14, 10, 34), "Expression for column");
  EXPECT_EQ(d.text(11, 14, 11, 17), "NAME");

  run("{Esc}", [] { CHNGFIEL(1); });
  EXPECT_FALSE(slot_array(slot::COLUMNS).is_array());

  run("Client{Ctrl-Y}{Enter}NAME + CITY{Ctrl-Y}{Enter}", [] { CHNGFIEL(1); });
  EXPECT_EQ(title(1), "Client");
  EXPECT_EQ(text(1), "NAME + CITY");
  EXPECT_EQ(cell(1), "Anna      Omsk    ");
  EXPECT_EQ(cell(2), "Omsk    ");
  // A memo expression shows the memo's text.
  run("{Enter}NOTES{Ctrl-Y}{Enter}", [] { CHNGFIEL(2); });
  EXPECT_EQ(rtrim(cell(2)), "a note");
}

TEST_F(Columns, ChooserLayout) {
  term::Screen c = shot("", [] { SELFIEL(); });
  EXPECT_EQ(c.text(5, 10, 5, 10), "┌");
  EXPECT_EQ(c.text(18, 68, 18, 68), "┘");
  EXPECT_EQ(c.text(6, 12, 6, 22), "┌All fields");
  EXPECT_EQ(c.text(6, 36, 6, 53), "┌─Selected fields─");
  EXPECT_EQ(c.text(16, 56, 16, 56), "┘");
  EXPECT_EQ(c.text(7, 13, 7, 21), "NAME     ");
  EXPECT_EQ(c.text(10, 37, 10, 41), "NOTES");
  // The chooser starts in the selected list, with its keys on row 17.
  EXPECT_EQ(c.text(17, 12, 17, 23), "Ins - Insert");
  EXPECT_EQ(c.text(17, 32, 17, 43), "Del - Delete");
  EXPECT_EQ(c.text(17, 46, 17, 65), "F6 - Убрать все поля");
  EXPECT_EQ(c.cell(7, 37).attr, term::parse_pair("N/W"));
  EXPECT_EQ(c.cell(7, 13).attr, term::parse_pair("+W/N"));
  // Tab goes to the all-fields list and its keys.
  c = shot("{Tab}", [] { SELFIEL(); });
  EXPECT_EQ(c.text(17, 12, 17, 29), "Ins - Select field");
  EXPECT_EQ(c.text(17, 32, 17, 53), "F5 - Select all fields");
  EXPECT_EQ(c.cell(7, 13).attr, term::parse_pair("N/W"));
}

TEST_F(Columns, ListsWidenForLongerTexts) {
  run("UPPER(NAME)+' from '+CITY{Enter}{Enter}", [] { INSFIEL(1); });
  term::Screen c = shot("", [] { SELFIEL(); });
  EXPECT_EQ(c.text(7, 37, 7, 62), "UPPER(NAME)+' from '+CITY│");
  EXPECT_EQ(c.text(16, 62, 16, 62), "┘");
}

TEST_F(Columns, ChooserKeys) {
  // F6 empties the selection (the cursor goes to the all-fields list), then Ins on two fields.
  run("{F6}{Down}{Ins}{Up}{Ins}{Esc}", [] { SELFIEL(); });
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(text(1), "CITY");
  EXPECT_EQ(text(2), "NAME");
  EXPECT_EQ(cell(1), "Omsk    ");
  // A field chosen again is not added twice; a numeric one shows as text.
  run("{Tab}{Down}{Down}{Ins}{Ins}{Esc}", [] { SELFIEL(); });
  ASSERT_EQ(count(), 3);
  EXPECT_EQ(cell(3), "(  12.50)");
  // Del in the selected list removes the highlighted column.
  run("{Del}{Esc}", [] { SELFIEL(); });
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(text(1), "NAME");
  // F5 shows every field again, one column each.
  run("{Tab}{F5}{Esc}", [] { SELFIEL(); });
  ASSERT_EQ(count(), 4);
  EXPECT_EQ(text(4), "NOTES");
  EXPECT_EQ(title(3), "SUM");
  // Nothing selected at the end: back to every field.
  run("{F6}{Esc}", [] { SELFIEL(); });
  ASSERT_EQ(count(), 4);
  EXPECT_EQ(text(1), "NAME");
}

}  // namespace
}  // namespace kwz
