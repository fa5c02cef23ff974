// The configuration reader: value rules, sections, continuation, temporary names, arrays,
// collect mode and the report of a bad line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/named.h"
#include "app/shell/rdini.h"
#include "shell_support.h"
#include "xbase/compile.h"

namespace kwz {
namespace {

namespace fs = std::filesystem;
using test::check;

// The arguments of one call to the reporter, copied so that they can be examined after RDINI has
// returned.
struct Report {
  std::string file;
  int line;
  std::string text;
  std::string problem;
};

// Sends the reader's complaints into a vector, so that a bad line can be counted and inspected.
// The directory name contains the process id, which keeps test processes running at the same time
// apart.
class RdIni : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kwz_rdini_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The reporter holds a pointer to this fixture, so TearDown has to put the old one back before
    // the fixture is destroyed.
    old_ = set_ini_reporter([this](const std::string& f, int l, const std::string& t, const std::string& p) {
      reports.push_back({f, l, t, p});
    });
  }
  void TearDown() override {
    set_ini_reporter(old_);
    fs::remove_all(dir_);
  }
  // Binary mode keeps LF and CR LF exactly as the test wrote them. Writing the same name again
  // replaces the file, and the stream is closed before the path is returned.
  std::string write(const std::string& text, const std::string& name = "kwz.ini") {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::vector<Report> reports;
  fs::path dir_;
  IniReporter old_;
};

// Each case writes a file, reads it, then evaluates an expression over the resulting variables.
// For example, "RI=2*3+NUMDRIV" gives 7 because NUMDRIV starts at 1. A line that can't be
// evaluated is reported and skipped, and reading goes on: after RL=NOSUCHVAR, RM still becomes 3.
TEST_F(RdIni, ApplyModeRules) {
  struct Case {
    const char* text;
    const char* check;  // an expression that must be true afterwards
    // How many lines the reader must report; 0 also means that an odd but accepted line passes
    // silently.
    size_t reports;
  } cases[] = {
      {"[SECT]\nNUMDRIV=3\n", "NUMDRIV == 1", 0},                 // sections not asked for
      {"NUMDRIV=2\n[X]\nNUMDRIV=3\n", "NUMDRIV == 2", 0},
      {"R1=one\nR2=office\nR3=On\nR4=OFF\nR5=\n", "R1 .AND. !R2 .AND. R3 .AND. !R4 .AND. !R5", 0},
      {"R6=oN\n", "TYPE('R6') == 'U'", 1},                         // not a logical word: an expression
      {"R7=Yes\n", "TYPE('R7') == 'U'", 1},                        // no variable YES
      {"MYPATH=\"C:\\DATA\\\"\n", "MYPATH == 'C:\\DATA\\'", 0},
      {"MYPATH='C:\\DATA\\'\n", "MYPATH == 'C:\\DATA\\'", 0},
      {"R8=\"open\n", "R8 == NIL", 0},                             // no closing quote: NIL
      {"R9=\"a\"b\"\n", "R9 == 'a'", 0},
      {"NUMDRIV=&\n3\n", "NUMDRIV == 3", 0},
      {"NUMDRIV = 2 \n", "NUMDRIV == 2", 0},                       // blanks around key and value
      {"; NUMDRIV=3\nNOTHING HERE\n", "NUMDRIV == 1 .AND. TYPE('NOTHING') == 'U'", 0},
      {"RA={1,{2,3},'a'}\n", "LEN(RA) == 3 .AND. LEN(RA[2]) == 2 .AND. RA[2][2] == 3 .AND. RA[3] == 'a'", 0},
      {"RB={1,2}\nRB+={4}\n", "LEN(RB) == 3 .AND. RB[3] == 4", 0},
      {"RC={1,2}\nRC={5}\n", "LEN(RC) == 1 .AND. RC[1] == 5", 0},
      {"RD={}\n", "VALTYPE(RD) == 'A' .AND. LEN(RD) == 0", 0},
      {"RE={1,2\n", "VALTYPE(RE) == 'A' .AND. LEN(RE) == 0", 0},     // no matching brace
      {"RF={{1},{}} trailing\n", "LEN(RF) == 2 .AND. LEN(RF[1]) == 1 .AND. LEN(RF[2]) == 0", 0},
      {"RG={|x| x + 1}\n", "EVAL(RG, 1) == 2", 0},
      {"RH=1\nRH+=5\n", "RH == 5", 0},                             // "+=" assigns a scalar
      {"RI=2*3+NUMDRIV\n", "RI == 7", 0},
      {"#RBASE='C:\\DATA\\'\nMYPATH=RBASE\n", "MYPATH == 'C:\\DATA\\' .AND. TYPE('RBASE') == 'U'", 0},
      {"#NUMDRIV=3\nRJ=NUMDRIV\n", "RJ == 3 .AND. NUMDRIV == 1", 0},  // a temporary hides the global
      {"RK=1\nRL=NOSUCHVAR\nRM=3\n", "RK == 1 .AND. TYPE('RL') == 'U' .AND. RM == 3", 1},
      {"NUMDRIV=NOSUCHVAR\n", "NUMDRIV == 1", 1},                    // the default stands
      {"KLRECF={1}\n", "KLRECF == 200", 1},                          // an array for a number
      {"1ABC=5\n", "NUMDRIV == 1", 1},
      {"RN=(1\n", "TYPE('RN') == 'U'", 1},                          // syntax error
      {"RO={1,NOSUCH,3}\n", "TYPE('RO') == 'U'", 1},
      {"RP=1\r\nRQ=2\r\n", "RP == 1 .AND. RQ == 2", 0},             // CR LF line ends
      {"RS=4", "RS == 4", 0},                                       // a last line without LF
  };
  for (const Case& c : cases) {
    // A new Session for each case brings back the defaults. Several cases expect NUMDRIV to be 1
    // although earlier ones set it to 2 or 3.
    test::Session s;
    reports.clear();
    std::string file = write(c.text);
    RDINI(file);
    EXPECT_TRUE(check(c.check)) << c.text << "  check: " << c.check;
    EXPECT_EQ(reports.size(), c.reports) << c.text;
  }
}

TEST_F(RdIni, ReportNamesFileLineAndText) {
  test::Session s;
  // The blank second line still counts, which puts the bad line at 3. The lines on both sides of
  // it must take effect.
  std::string file = write("NUMDRIV=2\n\nBADONE=Yes\nKLRECF=100\n");
  EXPECT_GT(RDINI(file), 4);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].file, file);
  EXPECT_EQ(reports[0].line, 3);
  EXPECT_EQ(reports[0].text, "BADONE=Yes");
  // The problem text gives the name in capitals, although the file has "Yes".
  EXPECT_NE(reports[0].problem.find("YES"), std::string::npos) << reports[0].problem;
  EXPECT_TRUE(check("NUMDRIV == 2 .AND. KLRECF == 100"));
}

TEST_F(RdIni, LinesOfAnyLength) {
  test::Session s;
  // A first line longer than the reader's buffer, and later ones of several buffers, each whole.
  std::string first = "RLA='" + std::string(600, 'a') + "'";
  std::string later = "RLB='" + std::string(1500, 'b') + "'";
  // The "&" at the end of the line joins the next one to it, so the value is one expression adding
  // two strings of 700, hence the length of 1400 below.
  std::string joined = "RLC='" + std::string(700, 'c') + "' + &\n'" + std::string(700, 'd') + "'";
  RDINI(write(first + "\n" + later + "\nRLD=4\n" + joined + "\n"));
  // The text after << is evaluated only when the check fails, so reports[0] is not touched while
  // the vector is empty.
  EXPECT_TRUE(reports.empty()) << reports[0].problem;
  EXPECT_TRUE(check("LEN(RLA) == 600 .AND. RIGHT(RLA, 1) == 'a'"));
  EXPECT_TRUE(check("LEN(RLB) == 1500 .AND. RIGHT(RLB, 1) == 'b'"));
  EXPECT_TRUE(check("RLD == 4"));
  EXPECT_TRUE(check("LEN(RLC) == 1400 .AND. RIGHT(RLC, 1) == 'd'"));

  // Collect mode reads them whole too.
  Value into = Value::array(std::vector<Value>{});
  // An array as the second argument selects collect mode. It is filled with one {section, {{key,
  // value}, ...}} entry for each header, and at1 counts from 1.
  call("RDINI", {str(write("[S]\n" + later + "\nK=v\n", "c.ini")), into});
  ASSERT_EQ(into.arr().size(), 1u);
  Value& list = into.arr().at1(1).arr().at1(2);
  ASSERT_EQ(list.arr().size(), 2u);
  // 1502 is the 1500 letters plus the two quotes: collect mode stores the text as written and does
  // not evaluate it.
  EXPECT_EQ(list.arr().at1(1).arr().at1(2).str().size(), 1502u);
}

// A Value taken before the second read must see the new contents. It does so only if the reader
// empties and refills the same array; a new array assigned to RT would leave held with three
// elements.
TEST_F(RdIni, ArrayIsEmptiedInPlace) {
  test::Session s;
  RDINI(write("RT={1,2,3}\n"));
  Value held = session::get("RT");
  RDINI(write("RT={9}\n"));
  ASSERT_TRUE(held.is_array());
  ASSERT_EQ(held.arr().size(), 1u);
  EXPECT_EQ(held.arr().at1(1).num(), 9);
}

TEST_F(RdIni, ResultCountsLogicalLines) {
  test::Session s;
  // Joined continuation lines count once.
  int joined = RDINI(write("A1X=1\nA2X=&\n2\n[S]\nA3X=3\n"));
  // Both files have five physical lines, but the joined one has four logical lines, so its result
  // is one lower. The tests compare the two results because the number returned is above the plain
  // line count.
  int plain = RDINI(write("A1X=1\nA2X=2\nA4X=2\n[S]\nA3X=3\n"));
  EXPECT_GT(joined, 4);
  EXPECT_EQ(joined + 1, plain);
  // A file that can't be found gives 0, while an empty one gives at least 1, so the caller can
  // tell them apart.
  EXPECT_EQ(RDINI((dir_ / "missing.ini").string()), 0);
  EXPECT_GE(RDINI(write("")), 1);
}

TEST_F(RdIni, ChosenSectionsAreApplied) {
  test::Session s;
  std::string file = write("RU=1\n[one]\nRU=2\n[TWO]\nRV=3\n[three]\nRW=4\n[]\n");
  // Section names match in either case: ONE finds [one]. [TWO] is not asked for, so RV does not
  // exist until the second call names that section.
  RDINI(file, {"ONE", "THREE"});
  EXPECT_TRUE(check("RU == 2 .AND. TYPE('RV') == 'U' .AND. RW == 4"));
  // By name, with sections as further arguments.
  call("RDINI", {str(file), str("TWO")});
  EXPECT_TRUE(check("RV == 3"));
}

// Collecting changes no variable. Section names and keys come out in capitals and blanks around
// the value go. "#tmp+= 'x' " is stored under "#TMP": the "#" stays, the "+" does not. The comment
// and the line without "=" leave no entry, so [Main] has two.
TEST_F(RdIni, CollectModeGathersWithoutApplying) {
  test::Session s;
  std::string file = write("BEFORE=1\n[Main]\nNUMDRIV=3\n; note\n#tmp+= 'x' \nnothing\n[empty\nK=v\n");
  Value into = Value::array(std::vector<Value>{});
  EXPECT_GT(as_int(call("RDINI", {str(file), into})), 8);
  EXPECT_TRUE(check("NUMDRIV == 1 .AND. TYPE('BEFORE') == 'U'"));
  ASSERT_EQ(into.arr().size(), 2u);
  Value& main = into.arr().at1(1);
  EXPECT_EQ(main.arr().at1(1).str(), "MAIN");
  ASSERT_EQ(main.arr().at1(2).arr().size(), 2u);
  EXPECT_EQ(main.arr().at1(2).arr().at1(1).arr().at1(1).str(), "NUMDRIV");
  EXPECT_EQ(main.arr().at1(2).arr().at1(1).arr().at1(2).str(), "3");
  EXPECT_EQ(main.arr().at1(2).arr().at1(2).arr().at1(1).str(), "#TMP");
  EXPECT_EQ(main.arr().at1(2).arr().at1(2).arr().at1(2).str(), "'x'");
  Value& empty = into.arr().at1(2);
  EXPECT_EQ(empty.arr().at1(1).str(), "");  // a header without "]"
  // The damaged header still starts a section, and K=v is collected in it, not in MAIN.
  EXPECT_EQ(empty.arr().at1(2).arr().size(), 1u);

  // Into an array that holds entries already: the lines before the first header still go
  // nowhere, not into the caller's last entry.
  Value held = xb::eval_text("{{'OLD', {}}}");
  // BEFORE=1 comes before any header and is dropped, so OLD stays empty and NEW is added after it.
  call("RDINI", {str(write("BEFORE=1\n[NEW]\nK=v\n", "more.ini")), held});
  ASSERT_EQ(held.arr().size(), 2u);
  EXPECT_EQ(held.arr().at1(1).arr().at1(2).arr().size(), 0u);
  EXPECT_EQ(held.arr().at1(2).arr().at1(1).str(), "NEW");
  EXPECT_EQ(held.arr().at1(2).arr().at1(2).arr().size(), 1u);
}

// RDZNACH turns one value's text into a value: quoted text ends at the closing quote and the rest
// is ignored, anything else is evaluated, so " 1+2 " gives 3. RDARR receives the name of a
// variable, so RX is created as an empty array beforehand.
TEST_F(RdIni, ScalarAndArrayHelpersByName) {
  test::Session s;
  EXPECT_EQ(as_str(call("RDZNACH", {str("  \"quoted\" rest ")})), "quoted");
  EXPECT_EQ(as_int(call("RDZNACH", {str(" 1+2 ")})), 3);
  xb::eval_text("RX := {}");
  call("RDARR", {str("RX"), str("{1, {2}, 'three'}")});
  EXPECT_TRUE(check("LEN(RX) == 3 .AND. RX[2][1] == 2 .AND. RX[3] == 'three'"));
}

}  // namespace
}  // namespace kwz
