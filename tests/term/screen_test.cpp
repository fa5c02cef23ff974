// The grid on the headless backend: frames cell for cell, colours, save/restore, scrolling,
// batching, console output and the keyboard buffer.
#include <gtest/gtest.h>

#include "term/cp866.h"
#include "term/keys.h"
#include "term/terminal.h"

namespace kwz::term {
namespace {

// Draws on a headless backend and reads the result back as cells or as text. Cells hold a CP866
// byte and a colour attribute, while text() and line() give UTF-8, so a frame can be compared with
// a literal picture. The backend also counts terminal updates and plays scripted keys: h->type()
// queues them, and keyboard() hands them out after its own buffer. Once the script is empty an
// endless wait throws NoMoreKeys, so a missing key fails a test instead of hanging it.
class ScreenTest : public testing::Test {
 protected:
  // The member s is bound while the fixture is constructed, before this switch of backend, so the
  // tests rely on screen() giving the same object before and after use_headless().
  void SetUp() override { h = &use_headless(); }
  Screen& s = screen();
  Headless* h = nullptr;
};

// An attribute is background * 16 + foreground, with 8 added for a bright foreground and 0x80 for
// the star. "+GR/B" is 1 * 16 + 6 + 8 = 0x1E, and "W/B*" is 0x17 + 0x80 = 0x97. The plus may stand
// before or after the letters, and a missing background counts as 0.
TEST(Colours, PairsBecomeAttributes) {
  struct Case {
    const char* pair;
    int attr;
  } cases[] = {
      {"W/N", 0x07},  {"N/W", 0x70},   {"W+/B", 0x1F},  {"+W/B", 0x1F},  {"+GR/B", 0x1E},
      {"GR+/N", 0x0E}, {"RG/B", 0x16}, {"BG+/RB", 0x5B}, {"15/1", 0x1F}, {"w+/b", 0x1F},
      {"W/B*", 0x97}, {"I", 0x70},     {"X/B", 0x11},   {"N", 0x00},     {"N+/W", 0x78},
      {"+W/R", 0x4F}, {" W / B ", 0x17},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pair(c.pair), c.attr) << c.pair;
  // An empty pair yields the fallback passed as the second argument.
  EXPECT_EQ(parse_pair("", 0x42), 0x42);
  EXPECT_EQ(pair_text(0x1F), "W+/B");
  EXPECT_EQ(parse_pair(pair_text(0x9E)), 0x9E);
}

TEST(Colours, SetColorKeepsEmptySlotsAndRestoresTheDefault) {
  Colours c;
  EXPECT_EQ(c.text(), "W/N,N/W,N,N,N/W");
  // set() returns the text that was in force before the call, which lets a caller put the old
  // colours back later.
  EXPECT_EQ(c.set("+GR/B,N/BG,,,N/B"), "W/N,N/W,N,N,N/W");
  EXPECT_EQ(c.text(), "+GR/B,N/BG,N,N,N/B");
  EXPECT_EQ(c.attr(STANDARD), 0x1E);
  EXPECT_EQ(c.attr(ENHANCED), 0x30);
  EXPECT_EQ(c.attr(UNSELECTED), 0x10);
  c.set("W/R");  // one slot: the others stay
  EXPECT_EQ(c.text(), "W/R,N/BG,N,N,N/B");
  c.set(",GR+/N");
  // The empty first slot left W/R in place: 4 * 16 + 7 = 0x47.
  EXPECT_EQ(c.attr(STANDARD), 0x47);
  EXPECT_EQ(c.attr(ENHANCED), 0x0E);
  c.set("");
  EXPECT_EQ(c.text(), "W/N,N/W,N,N,N/W");
  // A colour argument: slot 1 of it, or the slot in force when empty.
  EXPECT_EQ(c.of("+W/R"), 0x4F);
  EXPECT_EQ(c.of(""), 0x07);
  EXPECT_EQ(c.of(",B/W", ENHANCED), 0x71);
}

TEST_F(ScreenTest, FramesCellForCell) {
  s.box(1, 2, 4, 8, kFrameSingle, 0x1E);
  s.box(1, 10, 3, 13, kFrameDouble);
  // The first eight characters run clockwise from the top left corner: 1, 3, 5 and 7 are corners,
  // 2 and 6 the top and bottom, 4 and 8 the right and left sides. The ninth fills the inside.
  s.box(5, 0, 7, 3, "12345678*");
  EXPECT_EQ(s.text(0, 0, 7, 14),
            "               \n"
            "  ┌─────┐ ╔══╗ \n"
            "  │     │ ║  ║ \n"
            "  │     │ ╚══╝ \n"
            "  └─────┘      \n"
            "1223           \n"
            "8**4           \n"
            "7665           ");
  EXPECT_EQ(s.cell(1, 2).attr, 0x1E);
  EXPECT_EQ(s.cell(2, 5).attr, 0x1E);  // the ninth character fills in the frame's colour
  EXPECT_EQ(s.cell(2, 11).attr, 0x07);
  EXPECT_EQ(s.cell(1, 2).ch, 0xDA);
  EXPECT_EQ(s.cell(1, 10).ch, 0xC9);
}

TEST_F(ScreenTest, EightCharacterFrameLeavesTheInsideAlone) {
  s.say(2, 2, "abc");
  s.box(1, 1, 3, 5, "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3");
  EXPECT_EQ(s.text(1, 1, 3, 5), "┌───┐\n│abc│\n└───┘");
  // Degenerate boxes are a line; clipped boxes draw what is on screen.
  s.box(10, 0, 10, 4, kFrameDouble);
  EXPECT_EQ(s.line(10), "╔═══╗");
  // The box reaches past row 24 and column 79, so the right side and the bottom edge are cut off
  // rather than moved inwards.
  s.box(20, 77, 26, 85, kFrameSingle);
  EXPECT_EQ(s.text(20, 77, 24, 79), "┌──\n│  \n│  \n│  \n│  ");
}

TEST_F(ScreenTest, SayMovesTheCursorAndClips) {
  s.set_color("+W/B");
  s.say(3, 5, "Hello");
  EXPECT_EQ(s.row(), 3);
  EXPECT_EQ(s.col(), 10);
  s.out("!", 0x4F);
  EXPECT_EQ(s.line(3), "     Hello!");
  EXPECT_EQ(s.cell(3, 5).attr, 0x1F);
  EXPECT_EQ(s.cell(3, 10).attr, 0x4F);
  s.say(4, 76, "123456");
  EXPECT_EQ(s.line(4), std::string(76, ' ') + "1234");
  // Two characters fall left of column 0, so the third lands in it.
  s.say(5, -2, "xyz", "GR+/N");
  EXPECT_EQ(s.line(5), "z");
  EXPECT_EQ(s.cell(5, 0).attr, 0x0E);
  s.say(6, 0, cp866("Ждите"));
  EXPECT_EQ(s.line(6), "Ждите");
}

TEST_F(ScreenTest, SaveRestoreRoundTrips) {
  s.box(2, 2, 6, 20, kFrameDouble, 0x1F);
  s.say(4, 4, "data", "GR+/R");
  std::string before = s.save();
  std::string region = s.save(3, 3, 5, 10);
  ASSERT_EQ(region.size(), 3u * 8u * 2u);
  EXPECT_EQ(region.substr(0, 2), std::string(" \x1F"));
  // A saved region is row by row, character byte then attribute byte. "d" is in the second row,
  // second cell: 1 * 8 * 2 + 2 = offset 18.
  EXPECT_EQ(region.substr(2 * 8 + 2, 2), std::string("d\x4E"));

  s.clear(0, 0, 24, 79);
  s.restore(3, 3, 5, 10, region);
  EXPECT_EQ(s.text(4, 3, 4, 10), " data   ");
  EXPECT_EQ(s.cell(4, 4).attr, 0x4E);
  EXPECT_EQ(s.cell(2, 2).ch, ' ');
  s.restore(before);
  EXPECT_EQ(s.save(), before);
  // The same cells put elsewhere: rows wrap at the saved width.
  s.restore(10, 40, 12, 47, region);
  EXPECT_EQ(s.text(11, 40, 11, 47), " data   ");
}

TEST_F(ScreenTest, ScrollMovesAndClears) {
  for (int r = 0; r < 4; ++r) s.say(r, 0, std::string(1, static_cast<char>('a' + r)) + "1234");
  // Positive counts move the contents up or left and negative ones down or right; the cells left
  // free become blank. Two zeros, as in the last call below, clear the region in the current
  // colour.
  s.scroll(0, 0, 3, 4, 1, 0);
  EXPECT_EQ(s.text(0, 0, 3, 4), "b1234\nc1234\nd1234\n     ");
  s.scroll(0, 0, 3, 4, -2, 0);
  EXPECT_EQ(s.text(0, 0, 3, 4), "     \n     \nb1234\nc1234");
  s.scroll(2, 0, 3, 4, 0, 2);
  EXPECT_EQ(s.text(2, 0, 3, 4), "234  \n234  ");
  s.scroll(2, 0, 3, 4, 0, -1);
  EXPECT_EQ(s.text(2, 0, 3, 4), " 234 \n 234 ");
  s.set_color("W/B");
  s.scroll(2, 0, 3, 4, 0, 0);
  EXPECT_EQ(s.text(2, 0, 3, 4), "     \n     ");
  EXPECT_EQ(s.cell(2, 0).attr, 0x17);
}

TEST_F(ScreenTest, BatchedDrawingIsOneTerminalUpdate) {
  long start = h->updates();
  s.begin();
  s.begin();
  for (int r = 0; r < s.rows(); ++r) s.say(r, 0, std::string(80, 'x'));
  s.box(0, 0, 10, 10);
  s.end();
  // The inner end() lowers the count from 2 to 1, so nothing is sent yet; the outer one sends all
  // the drawing as a single update.
  EXPECT_EQ(h->updates(), start);
  EXPECT_EQ(s.dispcount(), 1);
  s.end();
  EXPECT_EQ(h->updates(), start + 1);
  EXPECT_EQ(s.dispcount(), 0);
  s.say(0, 0, "y");
  EXPECT_EQ(h->updates(), start + 2);
}

TEST_F(ScreenTest, ModesAndCursor) {
  EXPECT_EQ(s.maxrow(), 24);
  EXPECT_EQ(s.maxcol(), 79);
  s.say(3, 3, "x");
  EXPECT_TRUE(s.set_mode(43));
  EXPECT_EQ(s.maxrow(), 42);
  // A successful mode change also clears the screen, whereas a refused one leaves the size as it
  // was.
  EXPECT_EQ(s.line(3), "");
  s.box(40, 0, 42, 2);
  EXPECT_EQ(s.line(42), "└─┘");
  EXPECT_FALSE(s.set_mode(30));
  EXPECT_FALSE(s.set_mode(25, 132));
  EXPECT_EQ(s.maxrow(), 42);
  EXPECT_TRUE(s.set_mode(25));
  EXPECT_EQ(s.set_cursor(SC_NONE), SC_NORMAL);
  EXPECT_EQ(s.set_cursor(SC_INSERT), SC_NONE);
  EXPECT_EQ(s.cursor(), SC_INSERT);
  s.set_pos(7, 9);
  EXPECT_EQ(s.row(), 7);
  EXPECT_EQ(s.col(), 9);
}

TEST_F(ScreenTest, ConsoleOutputWrapsAndScrolls) {
  s.set_pos(23, 0);
  s.tty("\r\nfirst");
  EXPECT_EQ(s.line(24), "first");
  s.tty("\r\nsecond");
  EXPECT_EQ(s.line(23), "first");
  EXPECT_EQ(s.line(24), "second");
  // Unlike say(), which cuts text at the right edge, tty() carries on in the next row: two
  // characters fit in columns 78 and 79.
  s.set_pos(10, 78);
  s.tty("abcd");
  EXPECT_EQ(s.line(10), std::string(78, ' ') + "ab");
  EXPECT_EQ(s.line(11), "cd");
  EXPECT_EQ(s.col(), 2);
}

TEST_F(ScreenTest, KeyboardBufferComesBeforeTypedKeys) {
  Keyboard& k = keyboard();
  h->type("ab{F2}");
  EXPECT_EQ(k.nextkey(), 'a');
  EXPECT_EQ(k.nextkey(), 'a');  // NEXTKEY does not take it
  EXPECT_EQ(k.inkey(), 'a');
  EXPECT_EQ(k.lastkey(), 'a');
  k.keyboard("xy");
  k.keyboard("\x1b\r");  // __KEYBOARD empties the buffer first
  EXPECT_EQ(k.inkey(0.0), 27);
  EXPECT_EQ(k.inkey(0.0), 13);
  EXPECT_EQ(k.inkey(0.0), 'b');
  EXPECT_EQ(k.inkey(0.0), K_F2);
  EXPECT_EQ(k.lastkey(), K_F2);
  // Nothing left: a poll and a timed wait give 0 and leave LASTKEY; waiting for ever fails the
  // test instead of hanging.
  EXPECT_EQ(k.inkey(), 0);
  EXPECT_EQ(k.inkey(0.5), 0);
  EXPECT_EQ(k.lastkey(), K_F2);
  EXPECT_THROW(k.inkey(0.0), NoMoreKeys);
  k.keyboard("");
  EXPECT_EQ(k.pending(), 0u);
}

TEST_F(ScreenTest, ScriptTimeOutsAndRepeats) {
  Keyboard& k = keyboard();
  // {wait} lets a timed wait run out, *3 repeats a key, a Cyrillic letter arrives as its CP866
  // byte and {{ stands for one literal brace.
  h->type("{wait}{Down*3}Ж{{{Ctrl-Ins}");
  EXPECT_EQ(k.inkey(1.0), 0);       // time passes: the timed wait ends empty
  EXPECT_EQ(k.inkey(1.0), K_DOWN);
  EXPECT_EQ(k.inkey(), K_DOWN);
  EXPECT_EQ(k.inkey(), K_DOWN);
  EXPECT_EQ(k.inkey(), 0x86);
  EXPECT_EQ(k.inkey(), '{');
  EXPECT_EQ(k.inkey(), K_CTRL_INS);
  EXPECT_THROW(h->type("{NoSuchKey}"), std::invalid_argument);
  try {
    screen().say(0, 0, "on screen");
    k.wait();
    FAIL() << "no exception";
  } catch (const NoMoreKeys& e) {
    EXPECT_NE(std::string(e.what()).find("on screen"), std::string::npos);
  }
}

TEST_F(ScreenTest, EndlessWaitingFailsButPollingMayGoOn) {
  Keyboard& k = keyboard();
  for (int i = 0; i < 200000; ++i) ASSERT_EQ(k.inkey(), 0);  // a long job looking for Esc
  // Polls without a time-out may come back empty without limit, but timed waits that keep ending
  // empty are cut off by the exception; otherwise this loop would spin for ever.
  EXPECT_THROW(
      {
        while (k.inkey(0.5) == 0) {
        }
      },
      NoMoreKeys);
}

}  // namespace
}  // namespace kwz::term
