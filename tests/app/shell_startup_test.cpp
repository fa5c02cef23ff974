// Start-up: the session variables with their defaults, the settings it applies, "kwz.ini",
// and the base screen cell for cell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/named.h"
#include "app/shell/pulldowns.h"
#include "app/shell/rdini.h"
#include "app/shell/startup.h"
#include "shell_support.h"
#include "xbase/compile.h"
#include "xbase/func.h"

namespace kwz {
namespace {

namespace fs = std::filesystem;
using test::check;

// Runs the test in a directory of its own (start-up reads "kwz.ini" from the working one).
class StartUp : public ::testing::Test {
 protected:
  // The old directory has to be stored before the change. The new one has the same name for each
  // test in the process, so TearDown must remove it or a "kwz.ini" would reach the next test.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("kwz_startup_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  // Leaves the directory first and removes it afterwards, so that the process never stands in a
  // deleted directory.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

// startup_settings is not called here, so these are the defaults before any configuration file has
// been read.
TEST_F(StartUp, SessionVariablesAreVisibleByName) {
  test::Session s;
  EXPECT_TRUE(check("LEN(SLKEYS) == 26 .AND. SLKEYS[1] == -1 .AND. SLKEYS[13] == 385 .AND. SLKEYS[26] == 305"));
  EXPECT_TRUE(check("LEN(MSANIM) == 7 .AND. MYPATH == '' .AND. IMPROC == 0 .AND. LENMSF == 0"));
  EXPECT_TRUE(check("LEN(MSMSF) == 15 .AND. LEN(MSMSF[15]) == 7 .AND. MSMSF[1][1] == NIL"));
  EXPECT_TRUE(check("LEN(MSMODE) == 15 .AND. LEN(MSMODE[3]) == 2 .AND. LEN(MSFILE) == 15"));
  EXPECT_TRUE(check("!PRRDONLY .AND. !MEMOWND .AND. DFORMAT == 'dd/mm/yy' .AND. !MODESPLIT .AND. !MODE43"));
  EXPECT_TRUE(check("!LWINCHAR .AND. NSERVERTYPE == 1 .AND. NUMDRIV == 1 .AND. KLRECF == 200"));
  EXPECT_TRUE(check("MSDRIV[1] == 'DBE_CDX' .AND. MSDRIV[2] == 'DBE_NTX' .AND. MSDRIV[3] == 'DBE_XDT'"));
  EXPECT_TRUE(check("LEN(DRAMKA) == 9 .AND. LEN(ORAMKA) == 9 .AND. TXTINF == ''"));
  EXPECT_TRUE(check("LEN(TEXTQUERY) == 7 .AND. !QUE_UPD .AND. VALTYPE(STRA1 + STRA2 + STRA3 + STRA4) == 'C'"));
  EXPECT_TRUE(check("LEN(AMMENU) == 4 .AND. AMMENU[1] == '+GR/B,N/BG,,,N/B' .AND. AMMENU[2][9][1] == ' Exit '"));
  EXPECT_TRUE(check("AMMENU[4][9][1] == ' F10' .AND. AMMENU[4][9][3] == 0 .AND. AMMENU[4][9][4] == 73"));
  EXPECT_EQ(session::oramka(), "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3 ");
  EXPECT_EQ(session::dramka(), "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA ");
  // A routine may hide a session variable with a private of its own.
  {
    // The C++ accessor finds the variable by name at the time of the call. It therefore gives the
    // private 3 inside this block, and the session's 1 again once the frame is gone.
    xb::PrivateFrame f;
    f.declare("NUMDRIV", num(3));
    EXPECT_EQ(session::numdriv(), 3);
  }
  EXPECT_EQ(session::numdriv(), 1);
}

TEST_F(StartUp, SettingsAndConfiguration) {
  std::ofstream("kwz.ini") << "NUMDRIV=2\nDFORMAT='dd.mm.yyyy'\nNEWNAME=42\n";
  test::Session s;
  // Set to the opposite of what start-up should leave, so the check below can't pass on a value
  // that was already there.
  xb::settings().exclusive = false;
  startup_settings();
  EXPECT_TRUE(xb::settings().exclusive);
  EXPECT_EQ(xb::settings().epoch, 1960);
  EXPECT_EQ(xb::settings().date_format, "dd.mm.yyyy");
  EXPECT_TRUE(xb::settings().wrap);
  EXPECT_FALSE(xb::settings().scoreboard);
  // NEWNAME is not among the session variables; an assignment in the file is enough to create it.
  EXPECT_TRUE(check("NUMDRIV == 2 .AND. NEWNAME == 42"));
  if (has_function("DBESETFILETYPE")) {
    // The engine's type number for DBE_NTX is 1.
    EXPECT_EQ(as_int(call("DBESETFILETYPE")), 1);
  }
  // Two-digit years: 59 is 2059, 60 is 1960.
  xb::settings().date_format = "dd/mm/yy";
  EXPECT_TRUE(check("YEAR(CTOD('01/01/59')) == 2059 .AND. YEAR(CTOD('01/01/60')) == 1960"));
}

// The file is written in capitals, so on a file system that tells case apart start-up has to look
// beyond the exact name "kwz.ini".
TEST_F(StartUp, ConfigurationFileNameInAnyCase) {
  std::ofstream("KWZ.INI") << "KLRECF=77\n";
  test::Session s;
  startup_settings();
  EXPECT_TRUE(check("KLRECF == 77"));
}

// Counts the calls to the fake DBECONNECT, which is a lambda without captures and needs a variable
// at namespace level.
int g_connects = 0;

// The fake refuses each connection. Start-up then shows an alert, sets NSERVERTYPE back to 1 and
// leaves MYPATH empty. It is run twice: once without keys to photograph the alert, and once with
// Enter to get past it.
TEST_F(StartUp, RemoteWithoutServerFallsBackToLocal) {
  test::FakeFunction refuse("DBECONNECT", [](xb::Args&) -> Value {
    ++g_connects;
    return lgc(false);
  });
  g_connects = 0;
  std::ofstream("kwz.ini") << "NSERVERTYPE=2\n";
  test::Session s;
  term::Screen alert = test::screen_when_keys_end(s.h, [] { startup_settings(); });
  bool shown = false;
  for (int r = 0; r < 25; ++r) shown = shown || alert.line(r).find("Can't establish connection") != std::string::npos;
  EXPECT_TRUE(shown);
  test::Session again;
  again.h.type("{Enter}");  // the alert, once
  startup_settings();
  EXPECT_EQ(again.h.remaining(), 0u);
  // One attempt for each of the two runs, so a refused connection is not tried again.
  EXPECT_EQ(g_connects, 2);
  EXPECT_EQ(session::get_int("NSERVERTYPE"), 1);
  EXPECT_EQ(session::mypath(), "");
  term::Screen menu = test::screen_when_keys_end(again.h, [] { FPGM(1); });
  EXPECT_EQ(menu.chars(16, 2, 17), " SERVER:    LOCAL");
}

// The recorded calls in order, each as NAME(argument). The test clears it just before start-up
// runs.
std::vector<std::string> g_steps;

// Writes a recorded argument as text, so that calls with numbers, logicals and strings can be
// compared in a single list: 1960 as "1960", false as ".F.".
std::string shown(const Value& v) {
  if (v.is_num()) return std::to_string(as_int(v));
  if (v.is_logical()) return v.logical() ? ".T." : ".F.";
  return as_str(v);
}

// The name is a template argument, so each instance is a plain function that knows which routine
// it stands for without captured state. It reads a[0], so it suits only routines called with at
// least one argument.
template <const char* Name>
Value record_step(xb::Args& a) {
  std::string step = Name;
  step += "(" + shown(a[0]) + ")";
  g_steps.push_back(step);
  // Compares the characters, not the pointers. Only the connection is given a real answer, false,
  // which sends start-up down its fallback path; the others return NIL.
  return std::string_view(Name) == "DBECONNECT" ? lgc(false) : Value();
}

// A string literal can't be a template argument, but a named array with static storage can, so
// each routine name has one.
constexpr char kEpoch[] = "DBESETEPOCH", kConnect[] = "DBECONNECT", kServer[] = "DBESETSERVERTYPE",
               kRights[] = "DBERIGHTSCHECK", kFileType[] = "DBESETFILETYPE",
               kDateFormat[] = "DBESETDATEFORMAT", kAlert[] = "ALERT", kIni[] = "DESHF";

// Replaces the engine's routines with recorders to pin down the order of start-up. DESHF is called
// from the configuration file itself, so its place in the list shows when the file is read: after
// the epoch is set and before the connection is tried.
TEST_F(StartUp, EngineSetUpInOrder) {
  test::FakeFunction epoch(kEpoch, record_step<kEpoch>), connect(kConnect, record_step<kConnect>),
      server(kServer, record_step<kServer>), rights(kRights, record_step<kRights>),
      type(kFileType, record_step<kFileType>), format(kDateFormat, record_step<kDateFormat>),
      alert(kAlert, record_step<kAlert>), ini(kIni, record_step<kIni>);
  // The file is read after EXCLUSIVE and EPOCH are set, and its values are what the engine gets.
  std::ofstream("kwz.ini") << "SEEN=DESHF('ini')\nEXCL=SET(8)\nEP=SET(5)\nNSERVERTYPE=2\nNUMDRIV=3\n"
                              "DFORMAT='mm-dd-yyyy'\n";
  test::Session s;
  // Both settings start out wrong. EXCL and EP are evaluated while the file is being read, so they
  // come out as true and 1960 only if start-up has set them by then.
  xb::settings().exclusive = false;
  xb::settings().epoch = 1900;
  g_steps.clear();
  startup_settings();
  // The connection is given the working directory with a slash at the end. After the refusal
  // MYPATH must be empty again, which is checked below.
  std::string mypath = fs::current_path().string() + "/";
  std::vector<std::string> expected = {"DBESETEPOCH(1960)",
                                       "DESHF(ini)",
                                       "DBECONNECT(" + mypath + ")",
                                       "ALERT(Can't establish connection)",
                                       "DBESETSERVERTYPE(1)",
                                       "DBERIGHTSCHECK(.F.)",
                                       "DBESETFILETYPE(3)",
                                       "DBESETDATEFORMAT(mm-dd-yyyy)"};
  // Comparing whole lists also catches a call that is extra, absent or out of place.
  EXPECT_EQ(g_steps, expected);
  EXPECT_TRUE(check("EXCL .AND. EP == 1960 .AND. MYPATH == '' .AND. NSERVERTYPE == 1"));
  EXPECT_EQ(xb::settings().date_format, "mm-dd-yyyy");
}

// The opposite of the refused case, using the real driver: the connection succeeds, so NSERVERTYPE
// stays 2 and MYPATH keeps the directory.
TEST_F(StartUp, RemoteConnectsToTheWorkingDirectory) {
  if (!has_function("DBECONNECT")) GTEST_SKIP() << "no table driver in this build";
  std::ofstream("kwz.ini") << "NSERVERTYPE=2\n";
  test::Session s;
  startup_settings();
  EXPECT_EQ(session::get_int("NSERVERTYPE"), 2);
  EXPECT_EQ(session::mypath(), fs::current_path().string() + "/");
}

// NUMDRIV counts from 1 and also picks the menu's label: 2 selects MSDRIV[2], DBE_NTX, while the
// engine's own number for that driver is 1.
TEST_F(StartUp, ConfiguredDriverShowsInTheFileMenu) {
  std::ofstream("kwz.ini") << "NUMDRIV=2\n";
  test::Session s;
  startup_settings();
  if (has_function("DBESETFILETYPE")) {
    EXPECT_EQ(as_int(call("DBESETFILETYPE")), 1);
  }
  term::Screen menu = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  EXPECT_EQ(menu.chars(15, 2, 16), " DRIVER: DBE_NTX");
}

TEST_F(StartUp, BaseScreenCellForCell) {
  test::Session s;
  term::Screen& scr = term::screen();
  // Fills the whole screen with a foreign character and colour first, so that a cell the painting
  // misses shows up in the checks.
  scr.fill(0, 0, 24, 79, 'x', 0x1F);
  paint_base_screen();
  EXPECT_EQ(scr.chars(0, 0, 80), "    F2       F3       F4      F5      F6        F7       F8       F9      F10   ");
  EXPECT_EQ(scr.chars(1, 0, 80), "   File    Index    Fields   Move   Commands   View     Query   Others    Exit  ");
  EXPECT_EQ(scr.chars(2, 0, 80), std::string(80, ' '));
  term::Attr yellow = term::parse_pair("+GR/B"), blue = term::parse_pair("N/B");
  // attr_mask gives one character for each column, "Y" where the cell has the given attribute and
  // "." elsewhere. In row 0 the yellow and blue masks are exact complements, so no third colour
  // can occur there.
  EXPECT_EQ(test::attr_mask(scr, 0, yellow),
            "...YYYY.....YYYY.....YYYY....YYYY....YYYY......YYYY.....YYYY.....YYYY....YYYY...");
  EXPECT_EQ(test::attr_mask(scr, 1, yellow),
            "..YYYYYY..YYYYYYYY.YYYYYYYY.YYYYYY.YYYYYYYYYY.YYYYYY...YYYYYYYYYYYYYYYY..YYYYYY.");
  EXPECT_EQ(test::attr_mask(scr, 0, blue),
            "YYY....YYYYY....YYYYY....YYYY....YYYY....YYYYYY....YYYYY....YYYYY....YYYY....YYY");
  EXPECT_EQ(test::attr_mask(scr, 2, term::parse_pair("N/W")), std::string(80, 'Y'));
  for (int r = 3; r <= 24; ++r) {
    EXPECT_EQ(scr.chars(r, 0, 80), std::string(80, ' ')) << r;
    EXPECT_EQ(test::attr_mask(scr, r, blue), std::string(80, 'Y')) << r;
  }
  // Only the first two colour pairs are compared; the rest of the colour string is left open.
  EXPECT_EQ(scr.color().substr(0, 10), "N/W,W+/RB,");
  // The labels are written last: the cursor stands after " F10".
  EXPECT_EQ(scr.row(), 0);
  // The label " F10" starts at column 73 and is four characters long: 73 + 4 = 77.
  EXPECT_EQ(scr.col(), 77);
}

// The description alternates a colour with a list of {text, NIL, row, column} items painted in it.
// Two groups are used, the second with two items, to show that a colour holds for its whole list
// and changes with the next.
TEST_F(StartUp, OutCtrlsPaintsAndRestoresTheColour) {
  test::Session s;
  term::Screen& scr = term::screen();
  scr.set_color("W/N");
  Value desc = xb::eval_text("{'R/W', {{'ab', NIL, 5, 7}}, 'B/W', {{'cd', NIL, 6, 1}, {'ef', NIL, 6, 40}}}");
  EXPECT_TRUE(as_bool(call("OUTCTRLS", {desc})));
  EXPECT_EQ(scr.chars(5, 7, 2), "ab");
  EXPECT_EQ(scr.cell(5, 7).attr, term::parse_pair("R/W"));
  EXPECT_EQ(scr.chars(6, 40, 2), "ef");
  EXPECT_EQ(scr.cell(6, 1).attr, term::parse_pair("B/W"));
  // OUTCTRLS must put back the colour it found, or whatever is written next would come out in B/W,
  // the last group's colour.
  EXPECT_EQ(scr.color().substr(0, 4), "W/N,");
}

}  // namespace
}  // namespace kwz
