/*
 * Runs the string functions through tables of calls, split by result type: text, numbers and
 * logicals. Later tests cover memo arguments, the error sub code of each listed function, results
 * beyond the string limit, and an error handler that supplies a replacement result. Table rows go
 * to call_function as vectors, and the shorter checks use the helper that takes a braced list.
 */
#include <gtest/gtest.h>

#include "lib_test_util.h"

namespace kwz::xb::test {
namespace {

struct StrCase {
  const char* fn;
  std::vector<Value> args;
  // Compared as a C string, so an expected text cannot contain a zero byte.
  const char* want;
};

// A negative SUBSTR start counts from the end: -3 in "hello" is position 3, so two characters give
// "ll". Start 0 acts as 1, and -10 is held at the first character. Padding to a shorter width
// keeps the left part, even for PADL.
TEST(LibString, CharacterResults) {
  // PADC puts the odd fill character on the right: three spare columns around "ab" split into one
  // and two. CHR wraps at 256, so 321 gives 65, "A". Upper and lower casing leave bytes from 0x80
  // up alone.
  const StrCase cases[] = {
      {"SUBSTR", {S("hello"), N(-3)}, "llo"},
      {"SUBSTR", {S("hello"), N(2), N(3)}, "ell"},
      {"SUBSTR", {S("hello"), N(-3), N(2)}, "ll"},
      {"SUBSTR", {S("hello"), N(0)}, "hello"},
      {"SUBSTR", {S("hi"), N(5)}, ""},
      {"SUBSTR", {S("hello"), N(-10), N(2)}, "he"},
      {"SUBSTR", {S("hello"), N(2), N(0)}, ""},
      {"SUBSTR", {S("hello"), N(4), N(99)}, "lo"},
      {"LEFT", {S("hello"), N(2)}, "he"},
      {"LEFT", {S("hello"), N(-1)}, ""},
      {"LEFT", {S("hello"), N(9)}, "hello"},
      {"RIGHT", {S("hello"), N(2)}, "lo"},
      {"RIGHT", {S("hello"), N(9)}, "hello"},
      {"UPPER", {S("abc\x80xyz")}, "ABC\x80XYZ"},
      {"LOWER", {S("ABC\xa0Z")}, "abc\xa0z"},
      {"TRIM", {S(" a \t  ")}, " a \t"},
      {"RTRIM", {S("ab  ")}, "ab"},
      {"LTRIM", {S(" \t\r\nab ")}, "ab "},
      {"ALLTRIM", {S("  ab  ")}, "ab"},
      {"PADR", {S("ab"), N(4)}, "ab  "},
      {"PADL", {N(12), N(5)}, "   12"},
      {"PADC", {S("ab"), N(5), S("*")}, "*ab**"},
      {"PADR", {S("abcdef"), N(3)}, "abc"},
      {"PADL", {S("abcdef"), N(3)}, "abc"},
      {"PADR", {S("ab"), N(0)}, ""},
      {"SPACE", {N(3)}, "   "},
      {"SPACE", {N(-1)}, ""},
      {"REPLICATE", {S("ab"), N(3)}, "ababab"},
      {"REPLICATE", {S("ab"), N(0)}, ""},
      {"STRTRAN", {S("aaa"), S("a"), S("b"), N(2)}, "abb"},
      {"STRTRAN", {S("a.b.c"), S("."), S(""), N(2)}, "a.bc"},
      {"STRTRAN", {S("a.b.c"), S(".")}, "abc"},
      {"STRTRAN", {S("abc"), S("")}, "abc"},
      {"STRTRAN", {S("aaaa"), S("a"), S("x"), N(2), N(2)}, "axxa"},
      {"STUFF", {S("ABCDEF"), N(2), N(3), S("xyz")}, "AxyzEF"},
      {"STUFF", {S("abc"), N(10), N(0), S("x")}, "abcx"},
      {"STUFF", {S("abc"), N(2), N(99), S("")}, "a"},
      {"STUFF", {S("abc"), N(2), N(0), S("-")}, "a-bc"},
      {"CHR", {N(65)}, "A"},
      {"CHR", {N(321)}, "A"},
      {"STRZERO", {N(-5), N(4)}, "-005"},
      {"STRZERO", {N(42), N(5)}, "00042"},
      {"STRZERO", {N(3.5), N(6), N(1)}, "0003.5"},
      {"HARDCR", {S("a\x8d\nb")}, "a\r\nb"},
      {"MEMOTRAN", {S("a\r\nb\x8d\nc")}, "a;b c"},
      {"MEMOLINE", {S("one two three"), N(8), N(2)}, "three   "},
      {"MEMOLINE", {S("hello world"), N(5), N(2)}, "world"},
      {"MEMOLINE", {S("hello world"), N(6), N(1)}, "hello "},
      {"MEMOLINE", {S("abcdefgh"), N(3), N(3)}, "gh "},
  };
  for (const StrCase& c : cases) {
    Value r = call_function(c.fn, c.args);
    // Ends the test at the first result of another type, so the text comparison below runs on
    // character values only.
    ASSERT_TRUE(r.is_char()) << c.fn;
    // Reads the first argument for the message, so a row needs at least one; it is printed only
    // when it is text, as SPACE takes a number.
    EXPECT_EQ(r.str(), c.want) << c.fn << "(" << (c.args[0].is_char() ? c.args[0].str() : "") << ")";
  }
}

struct NumCase {
  const char* fn;
  std::vector<Value> args;
  double want;
};

TEST(LibString, NumericAndLogicalResults) {
  Value arr = Value::array(std::vector<Value>{N(1), N(2)});
  // Positions count from 1, with 0 for not found or an empty search text. MLCOUNT wraps at words,
  // but cuts a word longer than the line: "abcdefgh" in width 3 makes abc, def and gh.
  const NumCase cases[] = {
      {"LEN", {S("abc")}, 3},         {"LEN", {arr}, 2},
      {"LEN", {S("")}, 0},            {"AT", {S("b"), S("abcb")}, 2},
      {"AT", {S(""), S("abc")}, 0},   {"AT", {S("x"), S("abc")}, 0},
      {"RAT", {S("b"), S("abcb")}, 4}, {"ASC", {S("A")}, 65},
      {"ASC", {S("")}, 0},            {"ASC", {S("\xff")}, 255},
      {"MLCOUNT", {S("one two three"), N(8)}, 2},
      {"MLCOUNT", {S("hello world"), N(5)}, 2},
      {"MLCOUNT", {S("abcdefgh"), N(3)}, 3},
  };
  for (const NumCase& c : cases) {
    Value r = call_function(c.fn, c.args);
    ASSERT_TRUE(r.is_num()) << c.fn;
    EXPECT_EQ(r.num(), c.want) << c.fn;
  }
  struct LCase {
    const char* fn;
    const char* arg;
    bool want;
  } lcases[] = {
      {"ISALPHA", "a1", true}, {"ISALPHA", "1a", false}, {"ISALPHA", "", false},
      {"ISDIGIT", "1a", true}, {"ISDIGIT", "a", false},  {"ISUPPER", "Ab", true},
      {"ISUPPER", "aB", false}, {"ISLOWER", "aB", true}, {"ISALPHA", "\x80", false},
  };
  // The first character alone decides, so "1a" is a digit but not alphabetic, and empty text is
  // never a match.
  for (const LCase& c : lcases) EXPECT_EQ(call(c.fn, {S(c.arg)}).logical(), c.want) << c.fn << c.arg;
}

TEST(LibString, MemoArgumentsGiveCharacterResults) {
  for (const char* fn : {"UPPER", "LOWER", "TRIM", "LTRIM", "ALLTRIM"}) {
    Value r = call(fn, {Value::memo("ABC")});
    // The type must change from memo to character, which the text comparison alone would not show.
    EXPECT_EQ(r.valtype(), 'C') << fn;
    EXPECT_EQ(r.str(), std::string(fn) == "LOWER" ? "abc" : "ABC") << fn;
  }
}

TEST(LibString, WrongArgumentsRaiseArgumentErrors) {
  struct Case {
    const char* fn;
    // The same list type that error_of takes, so the row can be passed on unchanged.
    std::initializer_list<Value> args;
    int sub;
  } cases[] = {
      {"LEN", {N(1)}, 1111},        {"SUBSTR", {N(1), N(1)}, 1110}, {"SUBSTR", {S("a")}, 1110},
      {"UPPER", {N(1)}, 1102},      {"LOWER", {Value()}, 1103},     {"TRIM", {N(1)}, 1100},
      {"LTRIM", {N(1)}, 1101},      {"AT", {S("a"), N(1)}, 1108},   {"SPACE", {S("a")}, 1105},
      {"REPLICATE", {N(1), N(1)}, 1106}, {"CHR", {S("a")}, 1104},   {"ASC", {N(1)}, 1107},
  };
  for (const Case& c : cases) {
    auto [gen, sub] = error_of(c.fn, c.args);
    EXPECT_EQ(gen, EG_ARG) << c.fn;
    // The sub code tells which function complained. SUBSTR gives 1110 both for a wrong type and
    // for a missing start.
    EXPECT_EQ(sub, c.sub) << c.fn;
  }
}

TEST(LibString, ResultsBeyondTheLimitAreStringOverflows) {
  std::string big(1 << 20, ' ');
  std::string crlfs;
  // Builds 100000 line ends; MEMOTRAN turns each into 200 characters, which makes 20 million bytes
  // from a 200000-byte input.
  for (int i = 0; i < 100000; ++i) crlfs += "\r\n";
  struct Case {
    const char* fn;
    std::vector<Value> args;
  } cases[] = {
      {"STRTRAN", {S(big.c_str()), S(" "), S("xxxxxxxxxxxxxxxxxxxx")}},
      {"MEMOTRAN", {S(crlfs.c_str()), S(std::string(200, 'x').c_str())}},
      {"STUFF", {S(std::string(9 << 20, 'a').c_str()), N(1), N(0), S(std::string(9 << 20, 'b').c_str())}},
  };
  // The STUFF row joins two 9 MiB texts, so the 18 MiB result is over the limit although each
  // input can be built.
  for (const Case& c : cases) {
    try {
      call_function(c.fn, c.args);
      // Reached only when the call returns normally, which is a failure here.
      ADD_FAILURE() << c.fn;
    } catch (const XbError& e) {
      EXPECT_EQ(e.error()->genCode, EG_STROVERFLOW) << c.fn;
    }
  }
  // Below the limit the same calls work.
  EXPECT_EQ(call("STRTRAN", {S(big.c_str()), S(" "), S("xx"), N(1), N(2)}).str().size(), big.size() + 2);
}

TEST(LibString, ArgumentErrorCanBeSubstituted) {
  ErrorHandlerScope h([](const Rc<ErrorObj>& e) {
    EXPECT_EQ(e->operation, "UPPER");
    EXPECT_TRUE(e->args.is_array());
    return Value::chars("subst");
  });
  // The value returned by the handler becomes the result of the failed call, and no exception
  // reaches the test.
  EXPECT_EQ(call("UPPER", {N(1)}).str(), "subst");
}

}  // namespace
}  // namespace kwz::xb::test
