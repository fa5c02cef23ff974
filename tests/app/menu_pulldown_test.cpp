// The menu driver and the nine pull-downs: boxes, item texts, enable rules and colours with
// and without a table, toggles, moving between pull-downs, the about box and Exit.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "app/shell/exitpath.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/pulldowns.h"
#include "app/slots/slots.h"
#include "shell_support.h"
#include "xbase/compile.h"

namespace kwz {
namespace {

using test::Session;

// Feeds scripted keystrokes to the pull-downs and checks the screen, session variables and
// leftover keys they produce. A table of expected layouts drives one checker for pull-downs 1 to
// 8, run under three states of the open table; the other tests create a Session, queue keys and
// call FPGM for one pull-down or FMENU for the driver around them. Snapshots are taken when the
// keys run out, whereas a direct call needs keys that carry it to its return. After such a call, a
// pending 27 means the pull-down closes the menus and 0 means it stayed until its own Esc. Command
// calls are observed through fakes that append to one shared list, which is cleared before each
// run.
enum Need { ALWAYS, TABLE, WRITABLE, SEP };

// The text is stored without padding and check_pull pads it to the menu width. For a SEP row the
// text is ignored and a full line of separator characters is expected instead.
struct Item {
  std::string text;
  Need need;
};

struct Pull {
  // This is the number handed to FPGM to draw the pull-down.
  int n;
  // The corners are inclusive screen positions, so the menu rows lie strictly between top and
  // bottom. Pull-down 1 has 14 items on rows 3 to 16 inside a box from 2 to 17.
  int top, left, bottom, right;  // the box
  // These are given separately because they don't always follow from the box. Pull-down 3 starts
  // its menu at row 6, below its information lines, and pull-down 4 is 19 wide in a box with 20
  // inner columns.
  int mtop, mleft, width;        // the menu inside it
  const char* colour;
  std::vector<Item> items;
};

// Character 16 is the right-pointing triangle of the DOS character set. It is part of the item
// text, so the padding to the menu width comes after it.
const std::string kMemo = std::string(" MEMO      ") + '\x10';

// The ON, OFF, driver and server texts are those of a fresh Session, so the table can't be checked
// after a toggle has changed one of them. Pull-down 9 is absent because its box holds centred text
// and is tested separately.
std::vector<Pull> pulls() {
  // The first, second and fifth pairs are the standard, enhanced and unselected colours that
  // check_pull reads back. Here a disabled item turns N/B; in c2 it would look like an enabled
  // one, which doesn't show because the pull-downs using c2 have only ALWAYS items.
  const char* c1 = "+GR/B,N/BG,,,N/B";
  const char* c2 = "+GR/B,N/BG,,,+GR/B";
  return {
      {1, 2, 1, 17, 22, 3, 2, 20, c1,
       {{" 1 NEW", ALWAYS}, {" 2 OPEN       Alt-O", ALWAYS}, {" 3 CLOSE", TABLE},
        {" 4 PRINT      Alt-P", TABLE}, {"", SEP}, {" 5SELECT AREA Alt-0", TABLE},
        {" 6 NEXT AREA  Alt->", TABLE}, {" 7 PREV.AREA  Alt-<", TABLE}, {"", SEP},
        {" 8 EXCLUSIVE    ON ", ALWAYS}, {" 9 READONLY     OFF", ALWAYS}, {" 0 AXS LOCK     ON ", ALWAYS},
        {" DRIVER: DBE_CDX", ALWAYS}, {" SERVER:    LOCAL", ALWAYS}}},
      {2, 2, 8, 7, 35, 3, 9, 26, c1,
       {{" 1 SELECT CURRENT INDEX", TABLE}, {" 2 CREATE NEW INDEX", TABLE}, {" 3 OPEN INDEX", TABLE},
        {" 4 CLOSE INDEXES", TABLE}}},
      {3, 2, 17, 18, 46, 6, 18, 28, c1,
       {{" 1 VIEW STRUCTURE", TABLE}, {" 2 EDIT STRUCTURE", TABLE}, {"", SEP},
        {" 3 EDIT RECORD        Alt-E", TABLE}, {"", SEP}, {" 4 SELECT COLUMNS OF BROWSE", TABLE},
        {" 5 INSERT COLUMN    Alt-Ins", TABLE}, {" 6 DELETE COLUMN    Alt-Del", TABLE},
        {" 7 EDIT COLUMN", TABLE}}},
      {4, 2, 25, 8, 46, 3, 26, 19, c1,
       {{" 1 LOCATE     Alt-L", TABLE}, {" 2 CONTINUE   Alt-N", TABLE}, {" 3 SEEK       Alt-S", TABLE},
        {" 4 SET FILTER Alt-F", TABLE}, {" 5 GO TO      Alt-G", TABLE}}},
      {5, 2, 36, 18, 52, 3, 37, 15, c1,
       {{" 1 REPLACE", WRITABLE}, {" 2 DELETE", WRITABLE}, {" 3 RECALL", WRITABLE}, {" 4 COUNT", TABLE},
        {" 5 SUM", TABLE}, {" 6 APPEND FROM", WRITABLE}, {" 7 COPY TO", TABLE}, {" 8 REINDEX", WRITABLE},
        {" 9 PACK", WRITABLE}, {" 0 ZAP", WRITABLE}, {"", SEP}, {" DO SCRIPT", TABLE}, {"", SEP},
        {kMemo, TABLE}, {" SET RELATION", TABLE}}},
      {6, 2, 44, 5, 58, 3, 45, 13, c1, {{" 1 LOAD", ALWAYS}, {" 2 SAVE", ALWAYS}}},
      {7, 2, 52, 8, 73, 3, 53, 20, c2,
       {{" 1 NEW QUERY", ALWAYS}, {" 2 OPEN QUERY", ALWAYS}, {" 3 EDIT QUERY", ALWAYS}, {" 4 SAVE", ALWAYS}}},
      {8, 2, 51, 10, 79, 3, 52, 27, c2,
       {{" SWITCH VIDEOMODE", ALWAYS}, {" SPLIT SCREEN", ALWAYS}, {" CALCULATE EXPRESSIONS", ALWAYS},
        {" DATE FORMAT", ALWAYS}, {" CHARSET: OEM ", ALWAYS}, {" MEMO WINDOW       OFF", ALWAYS},
        {" RUN SCRIPT", ALWAYS}}},
  };
}

// Checks a pull-down's box, texts and colours on a snapshot; `table` and `writable` say
// what is open.
void check_pull(const term::Screen& shot, const Pull& p, bool table, bool writable) {
  SCOPED_TRACE("pull-down " + std::to_string(p.n) + (table ? " with a table" : " without a table"));
  term::Colours colours;
  colours.set(p.colour);
  // Corners are compared as raw code page bytes of the single-line frame, not as UTF-8.
  EXPECT_EQ(shot.chars(p.top, p.left, 1), "\xDA");
  EXPECT_EQ(shot.chars(p.top, p.right, 1), "\xBF");
  EXPECT_EQ(shot.chars(p.bottom, p.left, 1), "\xC0");
  EXPECT_EQ(shot.chars(p.bottom, p.right, 1), "\xD9");
  EXPECT_EQ(shot.cell(p.top, p.left).attr, colours.attr(term::STANDARD));
  // Turns true at the first enabled row that is not a separator, so exactly one row may carry the
  // highlight. With a read-only table pull-down 5 is expected to highlight COUNT at row 6, since
  // the three items above it need a writable table. With no table pull-down 2 has no highlight at
  // all.
  bool highlighted = false;
  for (size_t i = 0; i < p.items.size(); ++i) {
    const Item& it = p.items[i];
    int row = p.mtop + static_cast<int>(i);
    // The whole menu width is compared, so leftovers to the right of a short item are caught too.
    std::string want = it.need == SEP ? std::string(static_cast<size_t>(p.width), kSeparator)
                                      : padr(it.text, static_cast<size_t>(p.width));
    EXPECT_EQ(shot.chars(row, p.mleft, p.width), want) << "row " << row;
    // A separator counts as enabled here only to make the colour check below expect the standard
    // colour for it.
    bool enabled = it.need == ALWAYS || it.need == SEP || (it.need == TABLE && table) ||
                   (it.need == WRITABLE && writable);
    // One cell stands for the row: only the colour of its first column is compared.
    term::Attr a = shot.cell(row, p.mleft).attr;
    if (!enabled) {
      EXPECT_EQ(a, colours.attr(term::UNSELECTED)) << "disabled row " << row;
    } else if (it.need != SEP && !highlighted) {
      EXPECT_EQ(a, colours.attr(term::ENHANCED)) << "first choosable row " << row;
      highlighted = true;
    } else {
      EXPECT_EQ(a, colours.attr(term::STANDARD)) << "row " << row;
    }
  }
}

// The directory belongs to the fixture and therefore outlives every Session declared in a test
// body, along with the tables opened there.
class PullDowns : public ::testing::Test {
 protected:
  test::TempDir dir{"pulls"};
  // Creates the file and returns its full path without opening it, so a test can pass the result
  // to FIOPEN or call this just to give a file chooser something to list.
  std::string table(const std::string& name) {
    std::string f = dir.file(name);
    test::make_table(f);
    return f;
  }
};

TEST_F(PullDowns, BoxesTextsAndEnableRules) {
  for (int mode = 0; mode < 3; ++mode) {  // no table, a writable one, a read-only one
    Session s;
    if (mode > 0) {
      // Set before FIOPEN because the slot takes its read-only state when it is opened. Mode 2
      // thus gives a table that enables the TABLE items but not the WRITABLE ones.
      session::put("PRRDONLY", lgc(mode == 2));
      ASSERT_TRUE(FIOPEN(table(mode == 1 ? "w.dbf" : "r.dbf")));
      session::put("PRRDONLY", lgc(false));  // read-only stays with the slot
    }
    for (const Pull& p : pulls()) {
      // No keys are queued, so the snapshot shows the pull-down as first drawn, with the highlight
      // still in its starting place.
      term::Screen shot = test::screen_when_keys_end(s.h, [&] { FPGM(p.n); });
      check_pull(shot, p, mode > 0, mode == 1);
      // Pull-down 3 shows facts about the table above its menu. These rows are outside the item
      // list, so check_pull doesn't cover them.
      if (p.n == 3) {
        if (mode > 0) {
          EXPECT_EQ(shot.chars(3, 19, 21), "Amount of fields:   3");
          EXPECT_EQ(shot.chars(4, 19, 25), "Record lenth:    20 bytes");
        } else {
          EXPECT_EQ(shot.chars(3, 19, 26), std::string(26, ' '));
        }
      }
    }
  }
}

TEST_F(PullDowns, AboutBoxAndExit) {
  Session s;
  // The four texts differ in length to exercise centring in the 33 columns between the frame sides
  // at 45 and 79.
  session::put("STRA1", str("Title"));
  session::put("STRA2", str("Version 9"));
  session::put("STRA3", str("(c) 1999"));
  session::put("STRA4", str("Fourth line of the box"));
  term::Screen shot = test::screen_when_keys_end(s.h, [] { FPGM(9); });
  EXPECT_EQ(shot.chars(5, 46, 33), std::string(33, ' '));
  // When the spare columns are odd the extra one goes to the right: 33 - 8 leaves 25, split into
  // 12 and 13. The 22 characters of the next line leave 11, split into 5 and 6.
  EXPECT_EQ(shot.chars(6, 46, 33), std::string(12, ' ') + "(c) 1999" + std::string(13, ' '));
  EXPECT_EQ(shot.chars(7, 46, 33), std::string(5, ' ') + "Fourth line of the box" + std::string(6, ' '));
  EXPECT_EQ(shot.chars(8, 46, 33), std::string(33, ' '));
  EXPECT_EQ(shot.chars(2, 45, 1), "\xDA");
  EXPECT_EQ(shot.chars(11, 79, 1), "\xD9");
  EXPECT_EQ(shot.chars(3, 46, 33), std::string(14, ' ') + "Title" + std::string(14, ' '));
  EXPECT_EQ(shot.chars(4, 46, 33), std::string(12, ' ') + "Version 9" + std::string(12, ' '));
  EXPECT_EQ(shot.chars(9, 46, 33), std::string(33, kSeparator));
  EXPECT_EQ(shot.chars(10, 58, 7), " EXIT  ");
  EXPECT_EQ(shot.cell(10, 58).attr, term::parse_pair("N/BG"));
  // Esc closes the menus.
  s.h.type("{Esc}");
  // Returning normally is the check here; a ProgramQuit would escape and fail the test.
  FPGM(9);
  // Enter leaves the program.
  s.h.type("{Enter}");
  // Starts at -1 so that a plain return from FPGM can't be mistaken for leaving with code 0.
  int code = -1;
  try {
    FPGM(9);
  } catch (const ProgramQuit& q) {
    code = q.code;
  }
  EXPECT_EQ(code, 0);
}

TEST_F(PullDowns, WithoutATableCommandsDoNothing) {
  // These are the pull-downs in which every item needs a table, so without one nothing can be
  // chosen.
  for (int n : {2, 3, 4, 5}) {
    Session s;
    // Enter, the digits and Down must all be swallowed while everything is disabled. Had one of
    // them ended the pull-down, the later keys would still be queued and the count below would not
    // be 0.
    s.h.type("{Enter}1234{Down}{Enter}{Esc}");
    FPGM(n);
    EXPECT_EQ(s.h.remaining(), 0u) << n;
    EXPECT_EQ(term::keyboard().nextkey(), 0) << n;
  }
}

TEST_F(PullDowns, DigitsChooseByPosition) {
  Session s;
  // Opening a second table makes slot 2 current, so finding slot 1 current at the end shows that
  // the area list was really answered.
  ASSERT_TRUE(FIOPEN(table("a.dbf")));
  ASSERT_TRUE(FIOPEN(table("b.dbf")));
  // 5 is the separator: ignored; 6 is SELECT AREA, which closes the menus.
  s.h.type("5" "6" "{Enter}");
  FPGM(1);
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(s.h.remaining(), 0u);
  EXPECT_EQ(term::keyboard().nextkey(), 27);  // the Esc that closes the menus
}

TEST_F(PullDowns, ToggleExclusiveTwice) {
  Session s;
  // Down skips disabled items and separators. With no table open the choosable items are NEW,
  // OPEN, EXCLUSIVE, READONLY, AXS LOCK, DRIVER and SERVER, so two steps reach EXCLUSIVE, three
  // READONLY, five DRIVER and six SERVER.
  s.h.type("{Down*2}{Enter}");
  term::Screen once = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  EXPECT_FALSE(xb::settings().exclusive);
  // Row 12 is the menu's first row, 3, plus the zero-based position 9 of the item, separators
  // included.
  EXPECT_EQ(once.chars(12, 2, 19), " 8 EXCLUSIVE    OFF");
  EXPECT_EQ(once.cell(3, 2).attr, term::parse_pair("N/BG"));  // the highlight back on item 1
  s.h.type("{Down*2}{Enter}");
  term::Screen twice = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  EXPECT_TRUE(xb::settings().exclusive);
  EXPECT_EQ(twice.chars(12, 2, 19), " 8 EXCLUSIVE    ON ");
  EXPECT_EQ(twice.cell(3, 2).attr, term::parse_pair("N/BG"));
  s.h.type("{Down*3}{Enter}");
  term::Screen ro = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  EXPECT_TRUE(session::get_bool("PRRDONLY"));
  EXPECT_EQ(ro.chars(13, 2, 19), " 9 READONLY     ON ");
}

TEST_F(PullDowns, DriverCyclesThroughTheThree) {
  Session s;
  const char* names[] = {"DBE_NTX", "DBE_XDT", "DBE_CDX"};
  // The engine numbers follow neither the order of the cycle nor NUMDRIV, hence the separate list.
  int engine[] = {1, 3, 2};
  for (int i = 0; i < 3; ++i) {
    s.h.type("{Down*5}{Enter}");
    term::Screen shot = test::screen_when_keys_end(s.h, [] { FPGM(1); });
    EXPECT_EQ(shot.chars(15, 2, 16), std::string(" DRIVER: ") + names[i]);
    // The cycle starts at driver 1, so the three rounds give 2, 3 and then 1 again.
    EXPECT_EQ(session::numdriv(), i == 2 ? 1 : i + 2);
    // The session's own driver number is checked in every build, the engine behind it only where
    // the table driver is present.
    if (has_function("DBESETFILETYPE")) {
      EXPECT_EQ(as_int(call("DBESETFILETYPE")), engine[i]);
    }
  }
}

TEST_F(PullDowns, ServerSwitch) {
  // Choosing a server needs a real connection attempt, which can't be made without this function.
  if (!has_function("DBECONNECT")) GTEST_SKIP() << "no table driver in this build";
  Session s;
  std::string path = dir.path.string();  // reachable: connecting succeeds
  s.h.type("{Down*6}{Enter}" + path + "{Enter}");
  term::Screen shot = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  // 2 is the remote setting and 1 the local one. The steps of this test share one Session, so each
  // starts from the setting the previous one left.
  EXPECT_EQ(session::get_int("NSERVERTYPE"), 2);
  EXPECT_EQ(session::mypath(), path + "/");  // a separator appended
  EXPECT_EQ(shot.chars(16, 2, 17), " SERVER:   REMOTE");
  // Back to local: MYPATH keeps the server path.
  s.h.type("{Down*6}{Enter}{Esc}");
  FPGM(1);
  EXPECT_EQ(session::get_int("NSERVERTYPE"), 1);
  EXPECT_EQ(session::mypath(), path + "/");
  // A path typed with its separator is used as typed.
  s.h.type("{Down*6}{Enter}" + path + "/{Enter}{Esc}");
  FPGM(1);
  EXPECT_EQ(session::mypath(), path + "/");
  // Esc at the prompt: local again, with the alert.
  session::put("NSERVERTYPE", num(1));
  // This time the Esc answers the path prompt, not the pull-down, and the snapshot catches the
  // alert waiting for a key.
  s.h.type("{Down*6}{Enter}{Esc}");
  term::Screen alert = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  bool shown = false;
  for (int r = 0; r < 25; ++r) shown = shown || alert.line(r).find("Can't establish connection") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_EQ(session::get_int("NSERVERTYPE"), 1);
}

TEST_F(PullDowns, MovingBetweenPullDowns) {
  // All boxes share top row 2, so the column of the upper left corner is enough to tell which
  // pull-down was drawn: 1 for File, 8 for Index, 45 for Exit.
  struct Case {
    int start;
    const char* keys;
    int left_col;  // the box corner that must be drawn
  } cases[] = {
      {1, "{Left}", 1},     // no wrap: File again
      {9, "{Right}", 45},   // no wrap: Exit again
      {2, "{Left}", 1},     // Index -> File
      {1, "{Right}", 8},    // File -> Index
      {8, "{Right}", 45},   // Others -> Exit
  };
  for (const Case& c : cases) {
    Session s;
    term::Screen shot = test::screen_when_keys_end(s.h, [&] {
      s.h.type(c.keys);
      FMENU(c.start);
    });
    EXPECT_EQ(shot.chars(2, c.left_col, 1), "\xDA") << c.start << c.keys;
  }
  // Esc in a pull-down closes the menus.
  Session s;
  s.h.type("{Esc}");
  FMENU(3);
  EXPECT_EQ(s.h.remaining(), 0u);
}

TEST_F(PullDowns, OthersToggles) {
  Session s;
  // The highlight returns to the first item after a toggle, so both counts start from the top:
  // four steps to CHARSET, then five to MEMO WINDOW.
  s.h.type("{Down*4}{Enter}{Down*5}{Enter}");
  term::Screen shot = test::screen_when_keys_end(s.h, [] { FPGM(8); });
  EXPECT_TRUE(session::get_bool("LWINCHAR"));
  EXPECT_TRUE(session::get_bool("MEMOWND"));
  EXPECT_EQ(shot.chars(7, 52, 14), " CHARSET: ANSI");
  EXPECT_EQ(shot.chars(8, 52, 22), " MEMO WINDOW       ON ");
}

TEST_F(PullDowns, SplitScreenAndVideoMode) {
  Session s;
  xb::PrivateFrame loop;  // the work loop's own variables
  // Splitting the screen stores its two slots and the active window in these variables, so they
  // are declared before the pull-down runs and stay visible until the test ends.
  for (const char* v : {"IMPR1", "IMPR2", "WNDFIRST"}) loop.declare(v);
  ASSERT_TRUE(FIOPEN(table("a.dbf")));
  ASSERT_TRUE(FIOPEN(table("b.dbf")));
  ASSERT_TRUE(FIOPEN(table("c.dbf")));
  // Slot 3 is the last one open, which forces the search for a second window to turn back.
  session::put("IMPROC", num(3));
  s.h.type("{Down}{Enter}");
  // No Esc is queued, so FMENU returning shows that splitting the screen closes the menus by
  // itself. The video mode item below relies on the same.
  FMENU(8);
  EXPECT_TRUE(session::get_bool("MODESPLIT"));
  EXPECT_EQ(session::get_int("IMPR1"), 3);
  EXPECT_EQ(session::get_int("IMPR2"), 2);  // none after slot 3: the nearest before
  EXPECT_TRUE(session::get_bool("WNDFIRST"));
  EXPECT_EQ(term::screen().chars(3, 0, 1), "\xDA");  // the browse area cleared with a frame
  EXPECT_EQ(term::screen().chars(24, 79, 1), "\xD9");

  s.h.type("{Enter}");
  FMENU(8);
  EXPECT_TRUE(session::mode43());
  EXPECT_EQ(term::screen().rows(), 43);
  // The frame must follow the new height: its lower right corner moves from row 24 to row 42.
  EXPECT_EQ(term::screen().chars(42, 79, 1), "\xD9");
  s.h.type("{Enter}");
  FMENU(8);
  EXPECT_FALSE(session::mode43());
  EXPECT_EQ(term::screen().rows(), 25);
}

TEST_F(PullDowns, CommandsNotInThisBuildSaySo) {
  struct Case {
    int n;
    const char* keys;
    const char* function;
  } cases[] = {
      {7, "{Enter}", "CREATQUERY"}, {8, "{Down*2}{Enter}", "CALC_EXP"}, {1, "{Enter}", "STRUMAN"},
      {6, "{Enter}", "RDVIEW"},
  };
  int tried = 0;
  for (const Case& c : cases) {
    // A command that is built would open its own dialogue instead of the message, so its case is
    // left out.
    if (has_function(c.function)) continue;
    Session s;
    s.h.type(c.keys);
    term::Screen shot = test::screen_when_keys_end(s.h, [&] { FPGM(c.n); });
    EXPECT_NE(shot.line(11).find(kNotAvailable), std::string::npos) << c.function;
    ++tried;
  }
  // Without the count a build with every command would pass without having checked anything.
  if (tried == 0) GTEST_SKIP() << "every command is built";
}

TEST_F(PullDowns, IndexMenuChoosesOpensAndClosesOrders) {
  Session s;
  std::string f = table("ix.dbf");
  ASSERT_TRUE(FIOPEN(f));
  std::string bag = dir.file("byname.cdx");
  // Both orders go into one file, so a single choice in the chooser later has to bring back both.
  call("ORDCREATE", {str(bag), str("NAME"), str("NAME"), xb::eval_text("{|| NAME}")});
  call("ORDCREATE", {str(bag), str("AMT"), str("AMOUNT"), xb::eval_text("{|| AMOUNT}")});
  int orders = as_int(call("ORDCOUNT"));
  if (orders < 2) GTEST_SKIP() << "orders are not available in this build";

  // The list: "0 None" and one line per order; the current order preselected.
  call("ORDSETFOCUS", {num(0)});
  term::Screen list = test::screen_when_keys_end(s.h, [] {
    // The Enter goes straight into the program's key buffer and picks the first item; the order
    // list then finds no keys and is captured.
    term::keyboard().keyboard("\r");
    FPGM(2);
  });
  EXPECT_EQ(list.chars(6, 2, 6), "0 None");
  EXPECT_EQ(list.cell(6, 2).attr, term::parse_pair("N/BG"));
  EXPECT_EQ(list.chars(7, 2, 1), "1");
  EXPECT_EQ(list.chars(5, 1, 1), "\xDA");
  EXPECT_EQ(list.chars(11, 78, 1), "\xD9");
  std::string line = list.chars(7, 2, 76);
  EXPECT_EQ(line.substr(0, 2), "1 ");
  // The key expression begins 12 characters into the line. For order 1 the six characters are NAME
  // and two blanks, trimmed before they are compared with the start of ORDKEY.
  EXPECT_EQ(rtrim(line.substr(12, 6)), as_str(call("ORDKEY", {num(1)})).substr(0, 6));

  // Enter opens the list on "0 None", Down moves to order 1 and the second Enter selects it.
  s.h.type("{Enter}{Down}{Enter}");
  FPGM(2);
  EXPECT_EQ(as_int(call("INDEXORD")), 1);
  EXPECT_EQ(term::keyboard().nextkey(), 27);  // a chosen order closes the menus
  // Looking at the next key does not consume it, and a leftover Esc would end the next pull-down
  // before its keys were read.
  term::keyboard().clear();

  // Close the index files, then open the bag again through the chooser.
  s.h.type("{Down*3}{Enter}{Esc}");
  FPGM(2);
  EXPECT_EQ(as_int(call("ORDCOUNT")), 0);
  // The chooser lists the files of MYPATH, so it has to point at the test directory.
  session::put("MYPATH", str(dir.slash()));
  s.h.type("{Down*2}{Enter}" "{Down}{Enter}" "{Esc}");  // " ..", then byname.cdx
  FPGM(2);
  EXPECT_EQ(as_int(call("ORDCOUNT")), orders);
}

TEST_F(PullDowns, ScriptsRunOncePerRowOrOnce) {
  std::ofstream(dir.file("good.scr")) << "RUNS := RUNS + 1\n";
  std::ofstream(dir.file("bad.scr")) << "RUNS := 100\nENDIF\n";
  Session s;
  ASSERT_TRUE(FIOPEN(table("rows.dbf")));
  xb::PrivateFrame loop;
  // DO SCRIPT walks the browse list, which is normally set up by the work loop, so the test
  // supplies one.
  loop.declare("MSLIST", call("INITLIST"));
  loop.declare("RUNS", num(0));
  session::put("MYPATH", str(dir.slash()));

  // DO SCRIPT (Commands): once per row of the list; the list: " ..", "bad.scr", "good.scr".
  s.h.type("{Down*10}{Enter}" "{Down*2}{Enter}" "{wait*4}" "{Esc}");  // each row polls, the closing text waits
  FPGM(5);
  EXPECT_EQ(as_int(xb::memvar_get("RUNS")), 3);
  EXPECT_EQ(s.h.remaining(), 0u);

  // RUN SCRIPT (Others): once, then "Script executed".
  session::put("RUNS", num(0));
  s.h.type("{End}{Enter}" "{Down*2}{Enter}");
  term::Screen done = test::screen_when_keys_end(s.h, [] { FPGM(8); });
  EXPECT_EQ(as_int(xb::memvar_get("RUNS")), 1);
  EXPECT_NE(done.line(11).find("Script executed"), std::string::npos) << done.line(11);

  // A script that does not compile runs no line of it.
  s.h.type("{End}{Enter}" "{Down}{Enter}");
  term::Screen bad = test::screen_when_keys_end(s.h, [] { FPGM(8); });
  EXPECT_NE(bad.line(11).find("Error in script file"), std::string::npos) << bad.line(11);
  EXPECT_NE(bad.line(12).find("Line 2: ENDIF without IF"), std::string::npos) << bad.line(12);
  // Still 1 from the good script: neither the 100 nor another increment has happened.
  EXPECT_EQ(as_int(xb::memvar_get("RUNS")), 1);
}

// Stand-ins for the commands the pull-downs call: each records its name and arguments, and
// scribbles on the screen outside every pull-down box.
std::vector<std::string> g_calls;
// The order matters: record_call picks out the five F_ search commands by their positions 9 to 13,
// so a name inserted before them shifts that range.
constexpr const char* kCommands[] = {"STRUMAN", "PECH",     "NEWINDEX", "STRUVIEW", "EDITREC",    "SELFIEL",
                                     "INSFIEL", "DELFIEL",  "CHNGFIEL", "F_LOCATE", "F_CONTIN",   "F_SEEK",
                                     "F_FILTER", "F_GO",    "C_REPL",   "C_DELE",   "C_COUN",     "C_SUM",
                                     "C_APPE",  "C_COPY",   "C_REIN",   "C_PACK",   "C_ZAP",      "MEMOFUNCS",
                                     "C_SETR",  "RDVIEW",   "WRVIEW",   "CREATQUERY", "OPENQUERY", "EDITQUERY",
                                     "WRITEQUERY", "CALC_EXP", "DATEMAN"};

// The arguments don't say under which name the function was called, so each command gets its own
// instance, with its position in kCommands as the template parameter.
template <size_t I>
Value record_call(xb::Args& a) {
  // Builds text such as DELFIEL(4), C_DELE(.T.) or DATEMAN(6,60,14,72); a call without arguments
  // is recorded as the bare name.
  std::string c = kCommands[I];
  for (size_t i = 0; i < a.size(); ++i) {
    const Value& v = a[i];
    c += i == 0 ? "(" : ",";
    c += v.is_logical() ? (v.logical() ? ".T." : ".F.") : v.is_num() ? std::to_string(as_int(v)) : as_str(v);
  }
  if (a.size() > 0) c += ")";
  // The search commands need STRFND to exist when they are called. No expected text has this
  // suffix, so a missing variable fails the comparison.
  if (I >= 9 && I <= 13 && !xb::memvar_find("STRFND")) c += " without STRFND";
  g_calls.push_back(c);
  // Row 20 is below every pull-down box, the deepest of which ends at row 18, so redrawing the box
  // alone would leave these characters visible.
  term::screen().say(20, 0, "@@@@");
  return Value();
}

// The fold creates one fake per index. The vector owns them, so the caller keeps it for as long as
// the pull-downs may call the commands.
template <size_t... I>
std::vector<std::unique_ptr<test::FakeFunction>> fake_commands(std::index_sequence<I...>) {
  std::vector<std::unique_ptr<test::FakeFunction>> v;
  (v.push_back(std::make_unique<test::FakeFunction>(kCommands[I], &record_call<I>)), ...);
  return v;
}

TEST_F(PullDowns, EveryItemCallsItsCommandAndStaysOrCloses) {
  struct Case {
    int n;
    const char* keys;  // choosing the item
    // Several calls are joined by a space, as when opening a query leads on to editing it; an
    // empty string means that no command may be called.
    std::string calls;
    // A pull-down that stays needs an Esc to return, which the loop adds to the keys. For one that
    // closes, that Esc would be left over and fail the count of remaining keys.
    bool stays;
  } cases[] = {
      {1, "1", "STRUMAN(.T.)", true},
      {1, "4", "PECH", true},
      {2, "2", "NEWINDEX", true},
      {3, "1", "STRUVIEW", false},
      {3, "2", "STRUMAN(.F.)", false},
      {3, "4", "EDITREC", false},
      {3, "6", "SELFIEL", false},
      {3, "7", "INSFIEL(4)", false},
      {3, "8", "DELFIEL(4)", false},
      {3, "9", "CHNGFIEL(4)", false},
      {4, "1", "F_LOCATE", false},
      {4, "2", "F_CONTIN", false},
      {4, "3", "F_SEEK", false},
      {4, "4", "F_FILTER", false},
      {4, "5", "F_GO", false},
      {5, "1", "C_REPL", true},
      {5, "2", "C_DELE(.T.)", true},
      {5, "3", "C_DELE(.F.)", true},
      {5, "4", "C_COUN", true},
      {5, "5", "C_SUM", true},
      {5, "6", "C_APPE", true},
      {5, "7", "C_COPY", true},
      {5, "8", "C_REIN", true},
      {5, "9", "C_PACK", true},
      {5, "{Down*9}{Enter}", "C_ZAP", true},
      {5, "{End}{Up}{Enter}", "MEMOFUNCS", true},
      {5, "{End}{Enter}", "C_SETR", true},
      {6, "1{Down}{Enter}", "RDVIEW(" + dir.slash() + "x.vew)", false},
      {6, "2{Tab}NEW{Enter}", "WRVIEW(" + dir.slash() + "NEW.VEW)", false},
      {6, "1{Esc}", "", false},  // closes also when the chooser is cancelled
      {7, "1", "CREATQUERY", true},
      {7, "2{Down}{Enter}", "OPENQUERY(" + dir.slash() + "q.que) EDITQUERY", true},
      {7, "2{Esc}", "", true},
      {7, "3", "CREATQUERY", true},
      {7, "4", "", true},
      {8, "3", "CALC_EXP", true},
      {8, "4", "DATEMAN(6,60,14,72)", true},
  };
  auto fakes = fake_commands(std::make_index_sequence<std::size(kCommands)>());
  // One file of each kind is enough: a single Down in the chooser moves from the \" ..\" line to
  // it.
  std::ofstream(dir.file("x.vew")) << "x";
  std::ofstream(dir.file("q.que")) << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + c.keys);
    Session s;
    ASSERT_TRUE(FIOPEN(table("t.dbf")));
    xb::PrivateFrame loop;
    // The column commands are passed DBFI_F + DBNUMF - 1, here 3 + 2 - 1 = 4, which is the
    // argument expected in the cases for pull-down 3.
    loop.declare("DBFI_F", num(3));
    loop.declare("DBNUMF", num(2));
    session::put("MYPATH", str(dir.slash()));
    g_calls.clear();
    s.h.type(std::string(c.keys) + (c.stays ? "{Esc}" : ""));
    FPGM(c.n);
    std::string calls;
    for (const std::string& k : g_calls) calls += (calls.empty() ? "" : " ") + k;
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(s.h.remaining(), 0u);
    // A closing pull-down leaves the Esc that closes the menus.
    EXPECT_EQ(term::keyboard().nextkey(), c.stays ? 0 : 27);
    EXPECT_NE(term::screen().chars(20, 0, 4), "@@@@");  // the screen put back after the command
  }
  // With a current query, EDIT QUERY edits it and SAVE writes it.
  Session s;
  // A non-empty text counts as the current query. The cases above ran without one, where EDIT
  // QUERY called CREATQUERY and SAVE called nothing.
  session::set_elem("TEXTQUERY", 1, str("NAME = 'x'"));
  g_calls.clear();
  s.h.type("34{Esc}");
  FPGM(7);
  // Stops the test before the two elements are read if a call is missing.
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], "EDITQUERY");
  EXPECT_EQ(g_calls[1], "WRITEQUERY");
}

TEST_F(PullDowns, OpenThroughTheChooserWithAnAlias) {
  Session s;
  table("2001.dbf");
  table("plain.dbf");
  // This file must not show up while the default driver is active; it is there for the last step,
  // which switches drivers.
  std::ofstream(dir.file("other.xdt")) << "x";
  session::put("MYPATH", str(dir.slash()));
  // The chooser lists the tables of the driver: " ..", "2001.dbf", "plain.dbf".
  s.h.type("2");
  term::Screen list = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  EXPECT_EQ(list.chars(8, 23, 9), "2001.dbf ");
  EXPECT_EQ(list.chars(9, 23, 10), "plain.dbf ");
  // The row after the two tables is blank, so the .xdt file has been filtered out.
  EXPECT_EQ(list.chars(10, 23, 9), std::string(9, ' '));
  EXPECT_EQ(list.chars(15, 22, 6), "Alias:");
  // Cancelled: nothing opened, the pull-down stays.
  s.h.type("2{Esc}{Esc}");
  FPGM(1);
  EXPECT_EQ(session::lenmsf(), 0);
  EXPECT_EQ(term::keyboard().nextkey(), 0);
  // A name beginning with a digit: the alias typed in the field opens it; the menus close.
  s.h.type("2{Down}{Enter}{Ctrl-Y}NUM{Enter}");
  FPGM(1);
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(as_str(call("ALIAS")), "NUM");
  // The slot keeps the full path in upper case, whatever the case of the file on disk.
  EXPECT_EQ(as_str(session::elem("MSFILE", 1)), upper(dir.slash() + "2001.dbf"));
  EXPECT_TRUE(session::get_bool("PRKORF"));
  EXPECT_TRUE(session::get_bool("PRKORST"));
  EXPECT_EQ(term::keyboard().nextkey(), 27);
  term::keyboard().clear();
  // Another table chosen directly: its own name is the alias.
  s.h.type("2{Down*2}{Enter}");
  FPGM(1);
  EXPECT_EQ(session::improc(), 2);
  EXPECT_EQ(as_str(call("ALIAS")), "PLAIN");
  term::keyboard().clear();
  // With the third driver the chooser lists its own files.
  session::put("NUMDRIV", num(3));
  s.h.type("2");
  term::Screen xdt = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  EXPECT_EQ(xdt.chars(8, 23, 10), "other.xdt ");
  EXPECT_EQ(xdt.chars(9, 23, 9), std::string(9, ' '));
}

TEST_F(PullDowns, OpenOnAServerPathAsksForTheName) {
  Session s;
  // The remote state is set directly, so the prompt can be tested without any server to connect
  // to.
  session::put("NSERVERTYPE", num(2));
  // The typed name is appended to this as it stands, so the closing separator is needed to get
  // //srv/data/x.dbf.
  session::put("MYPATH", str("//srv/data/"));
  s.h.type("{Down}{Enter}");
  term::Screen prompt = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  EXPECT_EQ(prompt.chars(9, 14, 16), "Input file name:");
  // An empty answer opens nothing and the pull-down stays.
  s.h.type("{Down}{Enter}{Enter}{Esc}");
  // The second Enter confirmed an empty name, and the Esc then ended the pull-down, so no slot is
  // in use and no key is left.
  FPGM(1);
  EXPECT_EQ(session::improc(), 0);
  EXPECT_EQ(term::keyboard().nextkey(), 0);
  // A name: opened as MYPATH + name; here it cannot be, and the alert names the file.
  s.h.type("{Down}{Enter}x.dbf{Enter}");
  term::Screen alert = test::screen_when_keys_end(s.h, [] { FPGM(1); });
  bool named = false;
  // All 25 rows are searched, so the test does not depend on where the alert is placed.
  for (int r = 0; r < 25; ++r) named = named || alert.line(r).find("//srv/data/x.dbf") != std::string::npos;
  EXPECT_TRUE(named);
  // Right moves to the alert's second button and Enter presses it.
  s.h.type("{Down}{Enter}x.dbf{Enter}{Right}{Enter}");  // Continue: the open has failed
  FPGM(1);
  EXPECT_EQ(session::improc(), 0);
  EXPECT_TRUE(session::get_bool("PRKORF"));
  EXPECT_TRUE(session::get_bool("PRKORST"));
}

}  // namespace
}  // namespace kwz
