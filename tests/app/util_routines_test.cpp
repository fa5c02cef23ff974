/*
 * Checks small helpers for numbers, file names, character sets, sums, dates, text, index searches
 * and screen output against worked values. Some are called directly as C++ functions, some by name
 * through call(), which passes xBase values, and some both ways with the same result expected.
 * Several helpers take input from memvars or leave results in them, so those tests first open a
 * PrivateFrame and declare the names the helper looks up. The order and record-counting tests
 * share a small indexed table built anew for each of them, and the screen test draws on a headless
 * terminal.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <initializer_list>
#include <vector>

#include "app/util/util.h"
#include "rdd/workareas.h"
#include "term/cp866.h"
#include "xbase/compile.h"
#include "xbase/date.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"
#include "term/terminal.h"

namespace kwz {
namespace {

using xb::Value;

// The arguments are copied into a vector, but an array value still refers to the caller's array:
// ACONDADD called this way adds rows that the test then sees in its own variable.
Value call(const char* name, std::initializer_list<Value> a) {
  std::vector<Value> v(a);
  return xb::call_function(name, v);
}
Value S(const char* s) { return Value::chars(s); }
Value S(const std::string& s) { return Value::chars(s); }
Value N(double d) { return Value::number(d); }

// The fraction is dropped toward zero, then zeros fill the left up to the width. The sign counts
// as a character and the zeros go before it, so -5 at width 3 gives "0-5". A number longer than
// the width is never cut: 123 at width 2 stays "123".
TEST(UtilNames, NumStr) {
  struct Case {
    double n;
    int w;
    const char* want;
  } cases[] = {
      {7, 2, "07"}, {123, 2, "123"}, {3.9, 2, "03"}, {-5, 3, "0-5"}, {-3.9, 1, "-3"},
      {0, 4, "0000"}, {12, 0, "12"}, {-0.5, 2, "00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NUM_STR(c.n, c.w), c.want) << c.n;
    EXPECT_EQ(call("NUM_STR", {N(c.n), N(c.w)}).str(), c.want) << c.n;
  }
}

// The split is at the last dot and the dot itself belongs to neither half, so "a.b.vew" gives
// "a.b" and "vew".
TEST(UtilNames, CutExtenFileExten) {
  struct Case {
    const char* name;
    const char* cut;
    const char* ext;
  } cases[] = {
      {"clients", "clients", ""},
      {"clients.dbf", "clients", "dbf"},
      {"a.b.vew", "a.b", "vew"},
      {"name.", "name", ""},
      {"/data.v1/clients", "/data", "v1/clients"},  // a dot in a directory counts
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CUTEXTEN(c.name), c.cut) << c.name;
    EXPECT_EQ(FILEXTEN(c.name), c.ext) << c.name;
    EXPECT_EQ(call("CUTEXTEN", {S(c.name)}).str(), c.cut);
    EXPECT_EQ(call("FILEXTEN", {S(c.name)}).str(), c.ext);
  }
}

// The pairs are the ends of each run: 128..175 move up by 64, 224..239 by 16, and 240 and 241 go
// to 168 and 184 on their own.
TEST(UtilCharset, DosWinTables) {
  struct Case {
    int dos, win;
  } cases[] = {{128, 192}, {159, 223}, {160, 224}, {175, 239}, {224, 240}, {239, 255},
               {240, 168}, {241, 184}};
  for (const Case& c : cases) {
    std::string d(1, static_cast<char>(c.dos)), w(1, static_cast<char>(c.win));
    EXPECT_EQ(DOSTOWIN(d), w) << c.dos;
    EXPECT_EQ(WINTODOS(w), d) << c.win;
  }
  // Box drawing, the rest of the upper half and ASCII stay.
  for (int b : {65, 176, 196, 223, 242, 255}) {
    std::string s(1, static_cast<char>(b));
    EXPECT_EQ(DOSTOWIN(s), s) << b;
  }
  // 167, 183 and 191 sit just below the converted codes 168, 184 and 192, so a range starting one
  // too early fails here.
  for (int b : {65, 128, 167, 183, 191}) {
    std::string s(1, static_cast<char>(b));
    EXPECT_EQ(WINTODOS(s), s) << b;
  }
  // Round trip over ASCII and every Cyrillic letter of code page 866.
  std::string all;
  // Box drawing codes are left out because they cannot come back: 196 stays 196 in DOSTOWIN, but
  // WINTODOS reads 196 as a letter and gives 132.
  for (int c = 32; c < 128; ++c) all += static_cast<char>(c);
  for (int c = 128; c <= 175; ++c) all += static_cast<char>(c);
  for (int c = 224; c <= 241; ++c) all += static_cast<char>(c);
  EXPECT_EQ(WINTODOS(DOSTOWIN(all)), all);
  EXPECT_EQ(call("DOSTOWIN", {S(term::cp866("Ёж"))}).str(), "\xa8\xe6");
}

// The first argument of SUMMAS is how many items to add: 2 gives 1 + 2 = 3, while 9 runs past the
// end and stops there. The text item adds nothing, so the total is 6.
TEST(UtilSums, SumsAndPlif) {
  Value a = Value::array(std::vector<Value>{N(1), N(2), N(3), S("x")});
  EXPECT_EQ(SUMMAS(2, a).num(), 3);
  EXPECT_EQ(SUMMAS(9, a).num(), 6);
  EXPECT_EQ(SUMMAS(9, a).dec(), 0);
  Value rows = Value::array(std::vector<Value>{Value::array(std::vector<Value>{S("a"), N(5)}),
                                               Value::array(std::vector<Value>{S("b"), N(7)})});
  // With a third argument the items are rows and that column, counted from 1, is added: 5 + 7 =
  // 12.
  EXPECT_EQ(SUMMAS(2, rows, 2).num(), 12);
  EXPECT_EQ(ASUM(a).num(), 6);
  EXPECT_EQ(ASUM(Value::array(std::vector<Value>{Value::number(1.5, 1), N(2)})).dec(), 1);
  EXPECT_EQ(ASUM(a, 2, 3).num(), 5);
  EXPECT_EQ(call("ASUM", {a, N(2)}).num(), 5);
  EXPECT_EQ(PLIF(-3), 0);
  EXPECT_EQ(call("PLIF", {N(4)}).num(), 4);
  EXPECT_EQ(call("PLIF", {N(-4)}).num(), 0);
}

// SCHDIV keeps one running total per distinct key, in the order the keys first appear, and KOLSC
// counts the keys. "A" gets 10 + 5 = 15 in the first place and "B" 1 in the second.
TEST(UtilSums, Accumulators) {
  xb::PrivateFrame f;
  f.declare("MSSCH", Value::array(std::vector<Value>{}));
  f.declare("MSSUM1", Value::array(std::vector<Value>{}));
  f.declare("KOLSC", N(0));
  EXPECT_EQ(call("SCHDIV", {S("A"), N(10)}).str(), "A");
  call("SCHDIV", {S("B"), N(1)});
  call("SCHDIV", {S("A"), N(5)});
  call("SCHDIV", {S(""), N(5)});   // empty key: nothing
  call("SCHDIV", {S("C"), N(0)});  // empty amount: nothing
  EXPECT_EQ(xb::memvar_get("KOLSC").num(), 2);
  EXPECT_EQ(xb::memvar_get("MSSUM1").arr().items[0].num(), 15);
  EXPECT_EQ(xb::memvar_get("MSSUM1").arr().items[1].num(), 1);

  f.declare("MSNAIM", Value::array(std::vector<Value>{}));
  f.declare("MSSM1", Value::array(std::vector<Value>{}));
  f.declare("MSSM2", Value::array(std::vector<Value>{}));
  f.declare("KOLNAM", N(0));
  // NAMDIV keeps two totals per name, and an amount left out adds 0. FNDSCH reads the first total
  // unless told otherwise: X has 2 + 4 = 6 and 20 + 40 = 60. A name never added reads as 0.
  call("NAMDIV", {S("X"), N(2), N(20)});
  call("NAMDIV", {S("Y"), N(3)});
  call("NAMDIV", {S("X"), N(4), N(40)});
  EXPECT_EQ(call("FNDSCH", {S("X")}).num(), 6);
  EXPECT_EQ(call("FNDSCH", {S("X"), N(2)}).num(), 60);
  EXPECT_EQ(call("FNDSCH", {S("Y"), N(2)}).num(), 0);
  EXPECT_EQ(call("FNDSCH", {S("Z")}).num(), 0);

  Value rows = Value::array(std::vector<Value>{});
  auto row = [](const char* k, double a, double b) {
    return Value::array(std::vector<Value>{S(k), N(a), N(b)});
  };
  // Rows with the same key merge column by column, 1 + 10 = 11 and 2 + 20 = 22; a new key appends
  // a row. So three calls leave two rows.
  call("ACONDADD", {rows, row("k", 1, 2)});
  call("ACONDADD", {rows, row("k", 10, 20)});
  call("ACONDADD", {rows, N(1), row("j", 5, 5)});
  ASSERT_EQ(rows.arr().size(), 2u);
  EXPECT_EQ(rows.arr().items[0].arr().items[1].num(), 11);
  EXPECT_EQ(rows.arr().items[0].arr().items[2].num(), 22);
  // AFIND returns column 2 of the matching row unless the second argument names another; the
  // fourth limits how many rows are searched.
  EXPECT_EQ(call("AFIND", {S("k"), Value(), rows, N(2)}).num(), 11);
  EXPECT_EQ(call("AFIND", {S("k"), N(3), rows, N(2)}).num(), 22);
  // Keep this call just before the next two: they pass only a key and search the array and row
  // count remembered from here.
  EXPECT_EQ(call("AFIND", {Value(), Value(), rows, N(1)}).num(), 0);
  EXPECT_EQ(call("AFIND", {S("j")}).num(), 0) << "stored count 1 excludes row 2";
  EXPECT_EQ(call("AFIND", {S("k")}).num(), 11);
}

// ROU_DEC sets the number of decimals, so 1234.5 is filled out to "1 234.50". Thousands are parted
// by spaces, and the leading blanks belong to the result.
TEST(UtilSums, Transnum) {
  xb::PrivateFrame f;
  f.declare("ROU_DEC", N(0));
  EXPECT_EQ(call("TRANSNUM", {N(1234567)}).str(), "      1 234 567");
  xb::memvar_put("ROU_DEC", N(2));
  EXPECT_EQ(call("TRANSNUM", {N(1234.5)}).str(), "      1 234.50");
}

// PERIOD tells whether a date falls before (-1), in (0) or after (1) the month of TDATE, or its
// quarter once KVARTAL is true. With TDATE in May, 1 April is then 0 and 31 March still -1.
TEST(UtilDates, PeriodDc2000Addmonth) {
  xb::PrivateFrame f;
  using xb::ymd_to_jdn;
  f.declare("TDATE", Value::date(ymd_to_jdn(2024, 5, 15)));
  f.declare("KVARTAL", Value::logical(false));
  EXPECT_EQ(call("PERIOD", {Value::date(ymd_to_jdn(2024, 4, 30))}).num(), -1);
  EXPECT_EQ(call("PERIOD", {Value::date(ymd_to_jdn(2024, 5, 1))}).num(), 0);
  EXPECT_EQ(call("PERIOD", {Value::date(ymd_to_jdn(2024, 6, 1))}).num(), 1);
  xb::memvar_put("KVARTAL", Value::logical(true));
  EXPECT_EQ(call("PERIOD", {Value::date(ymd_to_jdn(2024, 4, 1))}).num(), 0);
  EXPECT_EQ(call("PERIOD", {Value::date(ymd_to_jdn(2024, 3, 31))}).num(), -1);
  // The year outweighs the month: January 2025 is later than December 2024 although 1 is less than
  // 12.
  EXPECT_EQ(PERIOD(ymd_to_jdn(2025, 1, 1), ymd_to_jdn(2024, 12, 1)), 1);

  EXPECT_EQ(DC2000(ymd_to_jdn(2001, 2, 3)), "03/02/2001");
  EXPECT_EQ(call("DC2000", {Value::date(ymd_to_jdn(2001, 2, 3)), S(".")}).str(), "03.02.2001");
  EXPECT_EQ(call("DC2000", {Value::date(ymd_to_jdn(2001, 2, 3)), S("")}).str(), "03022001");
  EXPECT_EQ(call("DC2000", {Value::date(ymd_to_jdn(2001, 2, 3)), S(" day ")}).str(),
            "03 day 02 day 2001");

  // The settings are shared by the whole process, so they are copied here and put back below. The
  // EXPECT checks do not leave the function on failure, so the restore is still reached. Epoch
  // 1960 makes a two-digit year 24 mean 2024.
  xb::Settings saved = xb::settings();
  xb::settings().epoch = 1960;
  xb::settings().date_format = "mm/dd/yy";  // ADDMONTH reads its own dd/mm/yy text
  EXPECT_EQ(ADDMONTH(ymd_to_jdn(2024, 1, 15), 1), ymd_to_jdn(2024, 2, 15));
  EXPECT_EQ(ADDMONTH(ymd_to_jdn(2024, 11, 15), 3), ymd_to_jdn(2025, 2, 15));
  EXPECT_EQ(ADDMONTH(ymd_to_jdn(2024, 3, 15), -3), ymd_to_jdn(2023, 12, 15));
  EXPECT_EQ(ADDMONTH(ymd_to_jdn(2024, 1, 31), 1), 0) << "an impossible day gives the empty date";
  xb::settings() = saved;
  EXPECT_NE(DATEY(), 0);
}

TEST(UtilText, ExecuteSdivStrindiv) {
  xb::PrivateFrame f;
  // The expressions run left to right and the last one's value is returned: X1 becomes 2, then 10,
  // and 10 + 1 is 11.
  EXPECT_EQ(call("EXECUTE", {S("X1 := 2, X1 := X1 * 5, X1 + 1")}).num(), 11);
  // Commas inside braces, brackets of a call or quotes do not separate expressions.
  EXPECT_EQ(EXECUTE("LEN({1,2,3}), SUBSTR('abc', 2, 1)").str(), "b");
  // Each part holds at most 9 characters and ends after a separator where it can. "one two, " is
  // exactly 9; "three.four" is 10, so it breaks after the dot. The first part is returned and the
  // others go to PART2 onward.
  EXPECT_EQ(call("SDIV", {S("one two, three.four"), N(9)}).str(), "one two, ");
  EXPECT_EQ(xb::memvar_get("PART2").str(), "three.");
  EXPECT_EQ(xb::memvar_get("PART3").str(), "four");
  EXPECT_EQ(xb::memvar_get("PART4").str(), "");
  EXPECT_EQ(STRINDIV("abcdefghij", 4, 2), "efgh");
  EXPECT_EQ(STRINDIV("abcdefghij", 4, 3), "ij");
  EXPECT_EQ(STRINDIV("abcdefghij", 4, 4), "");
  // Here the cut respects words: the first piece ends after the space in "aa ", so the second is
  // "bb cc", not the " cc" a plain cut at 5 would leave.
  EXPECT_EQ(call("STRINDIV", {S("aa bb cc"), N(5), N(2)}).str(), "bb cc");
}

TEST(UtilText, Readparam) {
  xb::PrivateFrame f;
  f.declare("ISTICK", Value::logical(true));
  f.declare("MYPATH", S(""));
  call("READPARAM", {S("-t"), S("/data/")});
  EXPECT_FALSE(xb::memvar_get("ISTICK").logical());
  EXPECT_EQ(xb::memvar_get("MYPATH").str(), "/data/");
}

// The cases cover the word forms: 1 and 21 take the singular, 11 the plural, and thousands are
// feminine ("две тысячи", "одна тысяча"). A single decimal digit means tens, so "21.5" is 50
// kopecks.
TEST(UtilPropis, Words) {
  struct Case {
    const char* amount;
    bool dollars;
    const char* want;  // UTF-8
  } cases[] = {
      {"123.45", false, "Сто двадцать три рубля 45 копеек"},
      {"1.01", false, "Один рубль 01 копейка"},
      {"21.5", false, "Двадцать один рубль 50 копеек"},
      {"2000", false, "Две тысячи рублей 00 копеек"},
      {"1001001.02", false, "Один миллион одна тысяча один рубль 02 копейки"},
      {"11.11", false, "Одиннадцать рублей 11 копеек"},
      {"0.99", false, "Ноль рублей 99 копеек"},
      {"5.25", true, "Пять долларов 25 центов"},
      {"1.01", true, "Один доллар 01 цент"},
  };
  for (const Case& c : cases) EXPECT_EQ(term::cp866_to_utf8(PROPIS(c.amount, c.dollars)), c.want) << c.amount;
}


// A table CODE C(3), N N(3): codes A, B, B, B, C in records 1..5 with N = 10 * record,
// indexed on CODE (order "CODE") and on N (order "NUM", current); each order in its own file
// of the same name, so the names hold for single-order and multi-order index files alike.
class UtilAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("kwz-util-areas-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    rdd::close_all();
    std::string f = (dir_ / "t.dbf").string();
    auto fld = [](const char* n, const char* t, int l) {
      return Value::array(std::vector<Value>{S(n), S(t), N(l), N(0)});
    };
    call("DBCREATE", {S(f), Value::array(std::vector<Value>{fld("CODE", "C", 3), fld("N", "N", 3)})});
    // A fatal failure here makes the test body be skipped, while TearDown still runs.
    ASSERT_TRUE(rdd::use_area(false, "", f, "T", false, false));
    const char* codes[] = {"A", "B", "B", "B", "C"};
    for (int i = 1; i <= 5; ++i) {
      call("DBAPPEND", {});
      call("FIELDPUT", {N(1), S(codes[i - 1])});
      call("FIELDPUT", {N(2), N(10 * i)});
    }
    call("DBCOMMIT", {});
    call("ORDCREATE", {S((dir_ / "code").string()), S("CODE"), S("CODE")});
    call("ORDCREATE", {S((dir_ / "num").string()), S("NUM"), S("N")});
    call("DBGOTOP", {});
  }
  void TearDown() override {
    // The areas are closed first so that no table or index file is still open when its directory
    // is removed.
    rdd::close_all();
    std::filesystem::remove_all(dir_);
  }
  static int recno() { return static_cast<int>(call("RECNO", {}).num()); }
  std::filesystem::path dir_;
};

// ORSEEK searches through the named order and then restores the previous one, whether or not the
// key was found. "B" lands on record 2, the first of its three.
TEST_F(UtilAreas, OrseekKeepsTheOrderInForce) {
  double order = call("INDEXORD", {}).num();
  EXPECT_TRUE(call("ORSEEK", {S("B"), S("CODE")}).logical());
  EXPECT_EQ(recno(), 2);
  EXPECT_EQ(call("INDEXORD", {}).num(), order);
  EXPECT_FALSE(call("ORSEEK", {S("X"), S("CODE")}).logical());
  EXPECT_EQ(call("INDEXORD", {}).num(), order);
  // The named order is the one in force: nothing to put back.
  EXPECT_TRUE(call("ORSEEK", {N(30), S("NUM")}).logical());
  EXPECT_EQ(recno(), 3);
}

TEST_F(UtilAreas, ObrsubCountsTheRecordsOfAKey) {
  xb::PrivateFrame f;
  // Starting from -1 shows that OBRSUB writes the count even when it is 0.
  f.declare("KOLZ", N(-1));
  f.declare("SEEN", N(0));
  // The fixture leaves NUM current, and the keys sought below are CODE values.
  call("ORDSETFOCUS", {S("CODE")});
  Value block = xb::eval_text("{|| SEEN := SEEN + N}");
  struct Case {
    const char* key;
    const char* cond;  // nullptr: none
    bool with_block;
    int count, seen, rec;
  } cases[] = {
      {"B", nullptr, true, 3, 90, 2},
      {"B", "N > 20", true, 2, 70, 3},
      {"B", nullptr, false, 1, 0, 2},  // without a block it stops after the first
      {"B", "N > 20", false, 1, 0, 3},
      {"A", nullptr, true, 1, 10, 1},
      {"B", "N > 100", true, 0, 0, 0},
  };
  // With "B" and N > 20, record 2 (N = 20) is passed over and records 3 and 4 count: 30 + 40 = 70,
  // ending on record 3. A rec of 0 means the final position is not checked.
  for (const Case& c : cases) {
    xb::memvar_put("SEEN", N(0));
    Value n = call("OBRSUB", {S(c.key), c.cond ? S(c.cond) : Value(), c.with_block ? block : Value()});
    EXPECT_EQ(n.num(), c.count) << c.key << " " << (c.cond ? c.cond : "");
    EXPECT_EQ(xb::memvar_get("KOLZ").num(), c.count);
    EXPECT_EQ(xb::memvar_get("SEEN").num(), c.seen);
    if (c.rec) {
      EXPECT_EQ(recno(), c.rec) << "ends on the first counted record";
    }
  }
}

// STROUT takes the row before the column and draws in the colour in force, so the colour is set
// first and the cell's attribute compared with it.
TEST(UtilScreen, Strout) {
  term::use_headless();
  term::screen().set_color("W+/B");
  EXPECT_TRUE(call("STROUT", {N(5), N(7), S("Hello")}).logical());
  EXPECT_EQ(term::screen().chars(5, 7, 5), "Hello");
  EXPECT_EQ(term::screen().cell(5, 7).attr, term::screen().attr_of("W+/B"));
}

}  // namespace
}  // namespace kwz
