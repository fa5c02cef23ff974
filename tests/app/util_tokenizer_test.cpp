#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/util/tokenizer.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/lib/files.h"

namespace kwz {
namespace {

using xb::Value;

// Writes `data` to a temporary file and reads it back with RDSTR as the callers do.
std::vector<std::string> read_all(const std::string& data, int size = 512, bool whole = false) {
  char name[] = "/tmp/kwz_rdstr_XXXXXX";
  int fd = ::mkstemp(name);
  ::close(fd);
  std::ofstream(name, std::ios::binary) << data;
  int h = xb::file_open(name, 64);
  EXPECT_GE(h, 0);
  std::string buf(static_cast<size_t>(size), ' ');
  int64_t pos = size + 1;
  std::vector<std::string> lines;
  for (int guard = 0; guard < 1000; ++guard) {
    std::string l = RDSTR(h, buf, pos, size, nullptr, whole);
    if (l.empty()) break;
    lines.push_back(l);
  }
  xb::file_close(h);
  ::unlink(name);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(Rdstr, PhysicalAndLogicalLines) {
  struct Case {
    std::string data;
    int size;
    Lines want;
  } cases[] = {
      // CR LF lines. A short last buffer gets a line feed and a carriage return appended, so
      // after the real lines come a lone line feed (when the text ended with one) and a lone
      // carriage return; both are longer than 0, so they are not the end.
      {"one\r\ntwo\r\nlast", 512, {"one", "two", "last", "\r"}},
      {"abc\ndef\n", 512, {"abc", "def", "\n", "\r"}},
      // Lines of up to two characters keep their line end; empty lines are not the end.
      {"ab\n\r\nxyz\n", 512, {"ab", "\r\n", "xyz", "\n", "\r"}},
      // "&" continues the line; the text after it is dropped.
      {"first &ignored\r\nsecond\r\n", 512, {"first second", "\n", "\r"}},
      {"a&\r\nb&\r\nc\r\n", 512, {"abc", "\n", "\r"}},
      // The size an exact multiple of the read size, no line end at the end.
      {"abc\r\nxy", 7, {"abc", "xy"}},
      // A line longer than the read size comes in pieces.
      {"ab\n0123456789\nend\n", 4, {"ab", "0", "1234", "56789", "end", "\n", "\r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.data, c.size), c.want) << c.data;
}

TEST(Rdstr, LongFirstLineEndsEarly) {
  // The first buffer holds no line feed at all: nothing was collected, so the answer is "".
  EXPECT_EQ(read_all("0123456789\nx\n", 4), Lines{});
}

TEST(Rdstr, WholeLinesLongerThanTheBuffer) {
  struct Case {
    std::string data;
    Lines want;
  } cases[] = {
      {"ab\n0123456789\nend\n", {"ab", "0123456789", "end", "\n", "\r"}},
      {"0123456789\nx\n", {"0123456789", "x\n", "\n", "\r"}},  // short lines keep their end
      {"0123456789&zz\r\nmore\r\n", {"0123456789more", "\n", "\r"}},
      {"012345678901", {"012345678901"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.data, 4, true), c.want) << c.data;
}

TEST(Rdstr, ByNameWithReferences) {
  Value buf = Value::chars("a\nb\n");
  Value pos = Value::integer(1);
  Value argv[4] = {Value(), buf, pos, Value::integer(512)};
  Value* refs[4] = {nullptr, &buf, &pos, nullptr};
  xb::Args a(argv, refs);
  EXPECT_EQ(xb::find_function("RDSTR")->fn(a).str(), "a\n");
  EXPECT_EQ(pos.num(), 3);
  // Without a handle the reader stops at the end of the buffer.
  std::string b = "x";
  int64_t p = 1;
  EXPECT_EQ(RDSTR(std::nullopt, b, p, 512), "");
}

TEST(Rdstr, ThroughAnExpression) {
  xb::PrivateFrame f;
  f.declare("B", Value::chars("one\r\ntwo\r\n"));
  f.declare("P", Value::integer(1));
  EXPECT_EQ(xb::eval_text("RDSTR(NIL, @B, @P, 512)").str(), "one");
  EXPECT_EQ(xb::memvar_get("P").num(), 6);
  EXPECT_EQ(xb::eval_text("RDSTR(NIL, @B, @P, 512)").str(), "two");
  f.declare("L", Value::chars("x:=1,y"));
  f.declare("V", Value());
  EXPECT_EQ(xb::eval_text("GETNEXTVAR(@L, @V) + V").str(), "x1");
  EXPECT_EQ(xb::memvar_get("L").str(), "y");
}

TEST(FindZ, Cases) {
  struct Case {
    const char* text;
    const char* sep;
    int64_t want;
  } cases[] = {
      {"f(a,b),c", ",", 7},  {"abc", ",", 0},       {"a,b", ",", 2},
      {"{1,2},3", ",", 6},   {"a[1,2],b", ",", 7},  {"'x,y',z", ",", 3},  // quotes don't count
      {"1,{2,3},4}", "}", 10}, {"f(a:b):c", ":", 7}, {"(a,b", ",", 0},
      {"", ",", 0},          {"x:=1", ":", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FIND_Z(c.text, c.sep), c.want) << c.text;
    std::vector<Value> args{Value::chars(c.text), Value::chars(c.sep)};
    EXPECT_EQ(xb::call_function("FIND_Z", args).num(), c.want);
  }
  std::vector<Value> one{Value::chars("f(a,b),c")};
  EXPECT_EQ(xb::call_function("FIND_Z", one).num(), 7);
}

TEST(GetNextVar, List) {
  std::string list = "a:=1, b, c:=f(1,2)";
  Value v;
  EXPECT_EQ(GETNEXTVAR(list, v), "a");
  EXPECT_EQ(v.str(), "1");
  EXPECT_EQ(GETNEXTVAR(list, v), "b");
  EXPECT_TRUE(v.is_nil());
  EXPECT_EQ(GETNEXTVAR(list, v), "c");
  EXPECT_EQ(v.str(), "f(1,2)");
  v = Value::chars("kept");
  EXPECT_EQ(GETNEXTVAR(list, v), "");
  EXPECT_EQ(v.str(), "kept");

  list = "x :=2;";
  EXPECT_EQ(GETNEXTVAR(list, v), "x ") << "trailing blanks stay";
  EXPECT_EQ(v.str(), "2");
  EXPECT_EQ(list, "");

  Value l = Value::chars("p:={1,2}, q");
  Value val;
  Value argv[2] = {l, val};
  Value* refs[2] = {&l, &val};
  xb::Args a(argv, refs);
  EXPECT_EQ(xb::find_function("GETNEXTVAR")->fn(a).str(), "p");
  EXPECT_EQ(val.str(), "{1,2}");
  EXPECT_EQ(l.str(), " q");
}

}  // namespace
}  // namespace kwz
