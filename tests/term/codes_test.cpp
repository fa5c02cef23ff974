// CP866 tables, key names and the decoding of terminal input.
#include <gtest/gtest.h>

#include <string>

#include "term/cp866.h"
#include "term/keys.h"
#include "term/xterm_input.h"

namespace kwz::term {
namespace {

// Going there and back for all 256 bytes also proves that no two bytes share a code point. The
// counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
TEST(Cp866, EveryByteRoundTripsThroughUnicode) {
  for (int b = 0; b < 256; ++b) {
    char32_t u = cp866_to_unicode(static_cast<uint8_t>(b));
    EXPECT_EQ(unicode_to_cp866(u), b) << "byte " << b;
  }
  // Byte 0 comes first in this string, so a conversion that took it for a terminator would lose
  // everything after it.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(utf8_to_cp866(cp866_to_utf8(all)), all);
}

// Lower-case letters are not one run: "п" is 0xAF but the next letter, "р", is 0xE0, with the box
// characters between them. A character with no CP866 place becomes a single "?", however many
// UTF-8 bytes it had.
TEST(Cp866, LettersBoxesAndSigns) {
  struct Case {
    const char* utf8;
    const char* cp866;
  } cases[] = {
      {"АБВ", "\x80\x81\x82"},   {"Я", "\x9F"},       {"а", "\xA0"},      {"п", "\xAF"},
      {"р", "\xE0"},             {"я", "\xEF"},       {"Ё", "\xF0"},      {"ё", "\xF1"},
      {"┌─┐│┘└", "\xDA\xC4\xBF\xB3\xD9\xC0"}, {"╔═╗║╝╚", "\xC9\xCD\xBB\xBA\xBC\xC8"},
      {"░▒▓█▄▀", "\xB0\xB1\xB2\xDB\xDC\xDF"}, {"№", "\xFC"}, {"Ждите!", "\x86\xA4\xA8\xE2\xA5!"},
      {"€", "?"},                {"é", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_cp866(c.utf8), c.cp866) << c.utf8;
  EXPECT_EQ(cp866_to_utf8("\x8A\xA2\xA7 ok"), "Квз ok");
  // Byte 1 has two readings: the picture drawn for it is a face, while text conversion keeps it as
  // control code U+0001.
  EXPECT_EQ(cp866_glyph(1), U'\u263A');
  EXPECT_EQ(cp866_to_unicode(1), U'\x01');
}

// F2 to F10 run down from -1 to -9, and Ctrl adds its own base: Ctrl-F1 is -20, so Ctrl-F3 is -22.
// F1, F11 and F12 stand outside the plain run. A bare number is also accepted as a name.
TEST(Keys, NamesAndCodes) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"Enter", 13},     {"esc", 27},        {"Up", 5},         {"PgDn", 3},
      {"F1", 28},        {"F2", -1},         {"F10", -9},       {"F11", -40},
      {"F12", -41},      {"Shift-F1", -10},  {"Ctrl-F1", -20},  {"Ctrl-F3", -22},
      {"Ctrl-F10", -29}, {"Alt-F12", -47},   {"Alt-A", 286},    {"Alt-Q", 272},
      {"Alt-M", 306},    {"Alt-X", 301},     {"Alt-1", 376},    {"Alt-0", 385},
      {"Alt-,", 307},    {"Alt-.", 308},     {"Alt--", 386},    {"Ctrl-Ins", 402},
      {"Alt-Ins", 418},  {"Alt-Del", 419},   {"Shift-Tab", 271}, {"Ctrl-W", 23},
      {"Ctrl-Left", 26}, {"-5", -5},         {"402", 402},
  };
  for (const auto& c : cases) {
    auto k = key_from_name(c.name);
    // This must stop the test, since reading an empty optional on the next line is undefined.
    ASSERT_TRUE(k.has_value()) << c.name;
    EXPECT_EQ(*k, c.code) << c.name;
    // Codes are compared, not names, because a code can have several spellings: "402" and
    // "Ctrl-Ins" are the same key.
    EXPECT_EQ(key_from_name(key_name(c.code)), c.code) << c.name;
  }
  EXPECT_FALSE(key_from_name("Hyper-Q").has_value());
  EXPECT_EQ(key_name('a'), "a");
}

// Keys may share a code: byte 0x03 and PgDn both give 3. After ESC a Cyrillic letter counts as the
// Latin key in its place, so ESC "ф" is Alt-A, 286, using 1 + 2 bytes. "€" gives code 0 but still
// uses its 3 bytes, so input moves on.
TEST(XtermInput, SequencesBecomeKeyCodes) {
  struct Case {
    // A hex escape swallows every hex digit after it, hence the split literals such as ESC
    // followed by a separate "a".
    std::string bytes;
    int code;
    size_t used;
  } cases[] = {
      {"a", 'a', 1},                 {"\r", 13, 1},                 {"\x7f", 8, 1},
      {"\t", 9, 1},                  {"\x03", 3, 1},                {"\x1b[A", 5, 3},
      {"\x1b[B", 24, 3},             {"\x1b[D", 19, 3},             {"\x1b[C", 4, 3},
      {"\x1bOA", 5, 3},              {"\x1b[H", 1, 3},              {"\x1b[F", 6, 3},
      {"\x1b[1~", 1, 4},             {"\x1b[4~", 6, 4},             {"\x1b[5~", 18, 4},
      {"\x1b[6~", 3, 4},             {"\x1b[2~", 22, 4},            {"\x1b[3~", 7, 4},
      {"\x1bOP", 28, 3},             {"\x1bOQ", -1, 3},             {"\x1b[12~", -1, 5},
      {"\x1b[21~", -9, 5},           {"\x1b[23~", -40, 5},          {"\x1b[24~", -41, 5},
      {"\x1b[1;2P", -10, 6},         {"\x1b[1;5P", -20, 6},         {"\x1b[1;5Q", -21, 6},
      {"\x1b[1;5R", -22, 6},         {"\x1b[21;5~", -29, 7},        {"\x1b[15;2~", -14, 7},
      {"\x1b[24;3~", -47, 7},        {"\x1b[1;3Q", -31, 6},         {"\x1b[2;5~", 402, 6},
      {"\x1b[2;3~", 418, 6},         {"\x1b[3;3~", 419, 6},         {"\x1b[3;5~", 403, 6},
      {"\x1b[Z", 271, 3},            {"\x1b[1;5D", 26, 6},          {"\x1b[1;5C", 2, 6},
      {"\x1b[1;5A", 397, 6},         {"\x1b[1;3B", 416, 6},         {"\x1b[1;5H", 29, 6},
      {"\x1b[1;5F", 23, 6},          {"\x1b[5;5~", 31, 6},          {"\x1b[6;5~", 30, 6},
      {"\x1b[[A", 28, 4},            {"\x1b[2^", 402, 4},           {"\x1b\x1b[2~", 418, 5},
      {"\x1bx", 301, 2},             {"\x1bX", 301, 2},             {"\x1b" "a", 286, 2},
      {"\x1b" "1", 376, 2},          {"\x1b" "9", 384, 2},          {"\x1b" "0", 385, 2},
      {"\x1b,", 307, 2},             {"\x1b.", 308, 2},             {"\x1b\r", 284, 2},
      {"\x1b<", 307, 2},             {"\x1b>", 308, 2},
      {"\x1b\x7f", 270, 2},          {"\x1b[27;5;9~", 404, 9},     {"\x1b[9;5u", 404, 6},
      {"Ж", 0x86, 2},                {"я", 0xEF, 2},                {"ё", 0xF1, 2},
      {"\x1bф", 286, 3},             {"\x1bч", 301, 3},             {"\x1b" "б", 307, 3},
      {"€", 0, 3},                   {"\x1bOQrest", -1, 3},
  };
  for (const auto& c : cases) {
    auto d = decode_xterm(c.bytes, false);
    // PrintToString escapes the control bytes, so a failure message does not send them raw to the
    // terminal.
    EXPECT_EQ(d.code, c.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.used, c.used) << testing::PrintToString(c.bytes);
  }
}

TEST(XtermInput, UnfinishedInputWaitsUntilComplete) {
  // Using 0 bytes tells the caller to keep the input and add to it. 0xD0 alone is the first half
  // of a two-byte UTF-8 letter.
  for (std::string partial : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\xD0"}) {
    EXPECT_EQ(decode_xterm(partial, false).used, 0u) << testing::PrintToString(partial);
  }
  // After the escape delay a lone ESC is the Esc key and the rest is read on its own.
  EXPECT_EQ(decode_xterm("\x1b", true).code, 27);
  auto d = decode_xterm("\x1b[1;5", true);
  EXPECT_EQ(d.code, 27);
  EXPECT_EQ(d.used, 1u);
  // Two Esc presses read together stay two Esc keys.
  d = decode_xterm("\x1b\x1b", true);
  // ESC before another key otherwise means Alt, as in the doubled ESC of Alt-Ins above, so this
  // pair needs its own check.
  EXPECT_EQ(d.code, 27);
  EXPECT_EQ(d.used, 1u);
}

}  // namespace
}  // namespace kwz::term
