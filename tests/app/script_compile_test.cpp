// The script compiler and runner: small scripts compiled from files and run, the trace they
// leave in OUT compared; the shape of the compiled program; the compile errors with their
// lines; run-time errors naming their line; the file-handle form ending at #ENDSCRIPT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scripts/script.h"
#include "app/util/tokenizer.h"
#include "shell_support.h"
#include "support/files.h"
#include "xbase/compile.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using test::Session;

// Runs small scripts through the compiler and the runner and checks what they leave behind. The
// fixture writes each text to its own file; RDSCRIPT turns that file into an array of elements, or
// NIL with the reason in script_compile_fault(), and DOSCRIPT steps through the array. Scripts
// report through the memvar OUT, which must be declared in the fixture's frame before a run and
// read after it. Failures while running arrive as exceptions that carry the script line, so those
// tests call DOSCRIPT themselves instead of going through trace().
class Scripts : public ::testing::Test {
 protected:
  test::TempDir dir{"scripts"};
  Session s;
  // Holds OUT for the whole test, outside any run, so its value can still be read once DOSCRIPT
  // has returned. Declared after the session, it is destroyed before it.
  xb::PrivateFrame vars;
  // Raised before each use, so the files are s1.scr, s2.scr and so on, and a later script in the
  // same test never overwrites an earlier one.
  int serial = 0;

  std::string file(const std::string& text) {
    std::string f = dir.file("s" + std::to_string(++serial) + ".scr");
    test::write_file(f, text);
    return f;
  }
  // Compiles and runs the text; OUT (starting "") as the script left it.
  std::string trace(const std::string& text) {
    // Declaring OUT again puts it back to an empty string, so the cases of a table don't see each
    // other's output.
    vars.declare("OUT", str(""));
    Value program = RDSCRIPT(file(text));
    // NIL means the text was refused. The fault is read before anything else is compiled and
    // returned as text, so one string comparison serves both accepted and refused scripts.
    if (program.is_nil()) {
      const ScriptFault& f = script_compile_fault();
      return "refused at " + std::to_string(f.line) + ": " + f.what;
    }
    // A run-time error is not caught here; it leaves trace() as an exception.
    DOSCRIPT(program);
    return as_str(xb::memvar_get("OUT"));
  }
};

// The ISCR cases rest on the runner adding one to the counter after each element. With 'x', 'y'
// and 'z' as elements 3 to 5, ISCR := 3.9 in element 2 counts on from 3, so element 4 is next and
// OUT is "ayz". ISCR := 1 likewise goes on at element 2, just after the declarations.
TEST_F(Scripts, RunTheirStatementsInOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::string out;
  } cases[] = {
      {"statements", "OUT := OUT + 'a'\nOUT := OUT + 'b'\n", "ab"},
      {"an empty script", "", ""},
      {"comments, blank lines, tabs, CR LF", "// nothing\r\n\r\n\t  OUT := 'x'  \r\n   // still nothing\n", "x"},
      {"end-of-file mark", "OUT := 'x'\n\x1A", "x"},
      {"end-of-file mark after the text", "OUT := 'y'\x1A", "y"},
      {"no line end at the end", "OUT := 'a'\nOUT := OUT + 'z'", "az"},
      {"& joins lines", "OUT := 'a' + &\n   'b' + &  dropped\n 'c'\n", "abc"},
      {"IF true", "IF 1 < 2\nOUT := 'then'\nENDIF\nOUT := OUT + '.'", "then."},
      {"IF false", "IF 1 > 2\nOUT := 'then'\nENDIF\nOUT := OUT + '.'", "."},
      {"IF ELSE", "IF .F.\nOUT := 'a'\nELSE\nOUT := 'b'\nENDIF", "b"},
      {"ELSEIF chain, first", "PRIVATE a := 1\nIF a = 1\nOUT := 'one'\nELSEIF a = 2\nOUT := 'two'\nELSE\nOUT := 'other'\nENDIF", "one"},
      {"ELSEIF chain, second", "PRIVATE a := 2\nIF a = 1\nOUT := 'one'\nELSEIF a = 2\nOUT := 'two'\nELSEIF a = 2\nOUT := 'again'\nELSE\nOUT := 'other'\nENDIF", "two"},
      {"ELSEIF chain, else", "PRIVATE a := 3\nIF a = 1\nOUT := 'one'\nELSEIF a = 2\nOUT := 'two'\nELSE\nOUT := 'other'\nENDIF", "other"},
      {"empty branches", "IF .T.\nELSE\nOUT := 'no'\nENDIF\nIF .F.\nELSEIF .F.\nENDIF\nOUT := OUT + 'ok'", "ok"},
      {"DO WHILE", "PRIVATE i := 0\nDO WHILE i < 3\ni := i + 1\nOUT := OUT + STR(i, 1)\nENDDO", "123"},
      {"WHILE, lower case", "private i := 0\nwhile i < 2\ni++\nout := out + 'w'\nenddo", "ww"},
      {"a loop that never runs", "DO WHILE .F.\nOUT := 'x'\nENDDO\nOUT := OUT + 'after'", "after"},
      {"IF nested in a loop",
       "PRIVATE i := 0\nDO WHILE i < 4\ni++\nIF i % 2 = 0\nOUT += 'e'\nELSE\nIF i = 3\nOUT += 'T'\nELSE\nOUT += 'o'\nENDIF\nENDIF\nENDDO",
       "oeTe"},
      {"EXIT and two LOOPs",
       "PRIVATE i := 0\nDO WHILE .T.\ni++\nIF i = 2\nLOOP\nENDIF\nIF i = 4\nLOOP\nENDIF\nIF i > 5\nEXIT\nENDIF\nOUT += STR(i, 1)\nENDDO\nOUT += '!'",
       "135!"},
      {"EXIT and LOOP bind to the innermost loop",
       "PRIVATE i := 0, j\nDO WHILE i < 3\ni++\nj := 0\nDO WHILE .T.\nj++\nIF j = 1\nLOOP\nENDIF\nIF j > i\nEXIT\nENDIF\nOUT += STR(j, 1)\nENDDO\nOUT += '|'\nENDDO",
       "|2|23|"},
      {"PRIVATE initialisers see earlier items",
       "PRIVATE a := 2, b := a * 10, c\nPRIVATE d := b + 1\nOUT := STR(d, 2) + VALTYPE(c)", "21U"},
      {"PRIVATE with brackets in an initialiser", "PRIVATE a := SUBSTR('xyz', 2, 1), b := {1, 2}\nOUT := a + STR(LEN(b), 1)", "y2"},
      {"ISCR is the element being run", "OUT := 'a'\nOUT := STR(ISCR, 1)", "2"},
      {"ISCR after the declarations", "PRIVATE a\nOUT := STR(ISCR, 1)", "2"},
      {"a line that moves ISCR on skips lines", "OUT := 'a'\nISCR := ISCR + 1\nOUT += 'skipped'\nOUT += 'b'", "ab"},
      {"ISCR set to a fraction counts on from its whole part",
       "OUT := 'a'\nISCR := 3.9\nOUT += 'x'\nOUT += 'y'\nOUT += 'z'", "ayz"},
      {"ISCR set back runs lines again",
       "PRIVATE n := 0\nn++\nOUT += STR(n, 1)\nIIF(n < 3, ISCR := 1, NIL)", "123"},
      {"ISCR past the end ends the run", "OUT := 'a'\nISCR := 99\nOUT += 'no'", "a"},
      {"#ENDSCRIPT ends the text", "OUT := 'a'\n#ENDSCRIPT\nOUT := 'b'\nENDIF", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(trace(c.text), c.out) << c.name;
}

TEST_F(Scripts, RefuseWhatDoesNotCompileWithItsLine) {
  struct Case {
    std::string text;
    std::string refused;
  } cases[] = {
      {"OUT := 1\nENDIF", "refused at 2: ENDIF without IF"},
      {"ELSE", "refused at 1: ELSE without IF"},
      {"ELSEIF .T.", "refused at 1: ELSEIF without IF"},
      {"x := 1\nENDDO", "refused at 2: ENDDO without DO WHILE"},
      {"EXIT", "refused at 1: EXIT outside DO WHILE"},
      {"IF .T.\nLOOP\nENDIF", "refused at 2: LOOP outside DO WHILE"},
      {"x := 1\nIF x > 0\nx := 2\n", "refused at 2: IF without ENDIF"},
      {"DO WHILE .T.\nIF .T.\nENDIF\n", "refused at 1: DO WHILE without ENDDO"},
      {"DO WHILE .T.\nIF .T.\nENDIF\nIF .F.\n#ENDSCRIPT\nENDIF\nENDDO", "refused at 4: IF without ENDIF"},
      {"DO WHILE .T.\nIF .T.\nENDDO", "refused at 3: ENDDO inside the IF of line 2 (ENDIF missing)"},
      {"IF .T.\nDO WHILE .F.\nENDIF", "refused at 3: ENDIF inside the DO WHILE of line 2 (ENDDO missing)"},
      {"PRIVATE a\nx := 1\nPRIVATE b", "refused at 3: PRIVATE after a statement"},
      {"IF .T.\nENDIF\nPRIVATE b", "refused at 3: PRIVATE after a statement"},
      {"PRIVATE a, , b", "refused at 1: PRIVATE: \"\" is not a variable name"},
      {"PRIVATE a[2]", "refused at 1: PRIVATE: \"a[2]\" is not a variable name"},
      {"IF\nENDIF", "refused at 1: a condition is missing"},
      // Lines joined with & count as the lines they were in the file.
      {"x := 1 + &\n 2\nENDIF", "refused at 3: ENDIF without IF"},
  };
  // A text that compiled after all would be run, and its OUT would then fail the comparison.
  for (const Case& c : cases) EXPECT_EQ(trace(c.text), c.refused) << c.text;

  // Lines that are no valid expression: the runtime's syntax error, on their line.
  for (const char* bad : {"// ok\nx := (1 +", "IF (1\nENDIF", "PRIVATE a := )", "DO WHILE 1 +\nENDDO"}) {
    std::string r = trace(bad);
    EXPECT_EQ(r.rfind(std::string("refused at ") + (bad[0] == '/' ? "2" : "1") + ": Syntax error", 0), 0u)
        << bad << " -> " << r;
  }
}

// The compiled elements are the blocks of the program counter: a false test jumps to the
// next branch, a branch's end jumps past ENDIF, ENDDO jumps back to the head.
TEST_F(Scripts, CompileToTestsAndJumpsOnTheCounter) {
  Value p = RDSCRIPT(file("PRIVATE a := 1\nIF a = 1\nx := 1\nELSE\nx := 2\nENDIF\nDO WHILE a < 3\na++\nENDDO"));
  ASSERT_TRUE(p.is_array());
  std::vector<std::string> got;
  // Statements become code blocks, shown by their source; the declaration stays a string without
  // the word PRIVATE and is marked "text:" here.
  for (const Value& e : p.arr().items) got.push_back(e.is_block() ? e.blk().source() : "text:" + as_str(e));
  // Each jump names the element before its target, since the counter still moves on by one. A
  // false IF sets 4 and goes on at 5, the ELSE, which is itself a test that is always true. The
  // end of the first branch sets 6 and reaches 7, the loop head, as does the last element for
  // ENDDO. A false loop test sets 9, which leads past the last element and ends the run.
  std::vector<std::string> want = {"text:a := 1",
                                   "IIF(a = 1,.T.,iscr:=4)",
                                   "x := 1",
                                   "iscr:=6",
                                   "IIF(.T.,.T.,iscr:=6)",
                                   "x := 2",
                                   "IIF(a < 3,.T.,iscr:=9)",
                                   "a++",
                                   "iscr:=6"};
  // Must stop the test on a mismatch, because the loop below indexes both lists by the length of
  // the expected one.
  ASSERT_EQ(got.size(), want.size());
  // Looks for the expected text anywhere in the source, so what surrounds the expression in the
  // block doesn't matter.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NE(got[i].find(want[i]), std::string::npos) << i << ": " << got[i];
  // The compiler's own arrays are gone with it.
  EXPECT_FALSE(xb::memvar_exists("REZARRAY"));
  EXPECT_FALSE(xb::memvar_exists("TMPARRAY"));
}

TEST_F(Scripts, DeclaredVariablesAndTheCounterLiveForOneRun) {
  vars.declare("OUT", num(0));
  Value p = RDSCRIPT(file("PRIVATE n := 10\nn := n + 1\nOUT := OUT + n"));
  DOSCRIPT(p);
  DOSCRIPT(p);  // starts afresh: n is 10 again
  // Each run adds 11. Had n survived the first run, the second would have added 12 and given 23.
  EXPECT_EQ(as_int(xb::memvar_get("OUT")), 22);
  EXPECT_FALSE(xb::memvar_exists("N"));
  EXPECT_FALSE(xb::memvar_exists("ISCR"));
}

TEST_F(Scripts, RunTimeErrorsNameTheirLine) {
  struct Case {
    std::string text;
    int line;
    int gencode;
  } cases[] = {
      {"OUT := 'a'\n\n// the next line fails\nOUT := OUT + NOSUCHVAR\nOUT := 'not reached'", 4, xb::EG_NOVAR},
      {"OUT := 'a'\nIF 1 + 'x' > 0\nENDIF", 2, xb::EG_ARG},
      {"PRIVATE a := 1, b := a + .T.\nOUT := 'x'", 1, xb::EG_ARG},
      {"DO WHILE .T.\nOUT := OUT + 'a'\nIF LEN(OUT) > 2\nOUT := OUT / 2\nENDIF\nENDDO", 4, xb::EG_ARG},
      {"OUT := 'a'\nISCR := 'x'", 2, xb::EG_BOUND},
  };
  for (const Case& c : cases) {
    vars.declare("OUT", str(""));
    Value p = RDSCRIPT(file(c.text));
    ASSERT_TRUE(p.is_array()) << c.text;
    try {
      DOSCRIPT(p);
      // Reached only when DOSCRIPT returns normally, which is wrong for all of these texts.
      ADD_FAILURE() << "no error: " << c.text;
    } catch (const ScriptFailed& f) {
      EXPECT_EQ(f.line, c.line) << c.text;
      // Checked first because the next line dereferences it.
      ASSERT_TRUE(f.error) << c.text;
      EXPECT_EQ(f.error->genCode, c.gencode) << c.text << ": " << f.text();
      EXPECT_EQ(f.where(), "Error in script line " + std::to_string(c.line));
    }
    EXPECT_NE(as_str(xb::memvar_get("OUT")), "not reached");
  }
  // A zero divide answers 0, as everywhere in the program.
  EXPECT_EQ(trace("OUT := STR(1 / 0, 1)"), "0");
}

TEST_F(Scripts, EscStopsAScriptThatNeverEnds) {
  Value p = RDSCRIPT(file("OUT := 0\nDO WHILE .T.\nOUT++\nENDDO"));
  vars.declare("OUT", num(0));
  // Both keys are queued before the run: Esc brings up the question and y answers it.
  s.h.type("{Esc}y");
  try {
    DOSCRIPT(p);
    ADD_FAILURE() << "the loop ended by itself";
  } catch (const ScriptStopped& st) {
    EXPECT_TRUE(st.line == 2 || st.line == 3 || st.line == 4) << st.line;
  }
  // Esc was waiting from the start, so a count above 100 shows that the runner looks for it only
  // now and then, not at every element.
  EXPECT_GT(as_int(xb::memvar_get("OUT")), 100);

  // Answering No goes on; the script then ends by itself.
  Value q = RDSCRIPT(file("OUT := 0\nDO WHILE OUT < 5000\nOUT++\nENDDO"));
  s.h.type("{Esc}n");
  DOSCRIPT(q);
  // Exactly 5000 shows that the run goes on where the question interrupted it.
  EXPECT_EQ(as_int(xb::memvar_get("OUT")), 5000);
}

TEST_F(Scripts, ScriptLinesCallThemByName) {
  std::string f = file("OUT := 'by name'");
  vars.declare("OUT", str(""));
  // The path goes into a quoted xBase literal, so it must not contain a single quote.
  xb::eval_text("DOSCRIPT(RDSCRIPT('" + f + "'))");
  EXPECT_EQ(as_str(xb::memvar_get("OUT")), "by name");
  // A file that does not open: the message, then NIL.
  Value missing = str("x");
  // No key is queued, so the call is cut short while its message is on the screen; the call after
  // {Enter} is the one that gets to return NIL.
  term::Screen shot = test::screen_when_keys_end(s.h, [&] { missing = xb::eval_text("RDSCRIPT('" + f + ".none')"); });
  EXPECT_NE(shot.line(11).find("Не удалось открыть " + f + ".none"), std::string::npos) << shot.line(11);
  s.h.type("{Enter}");
  EXPECT_TRUE(xb::eval_text("RDSCRIPT('" + f + ".none')").is_nil());
  EXPECT_EQ(script_compile_fault().line, 0);
}

TEST_F(Scripts, FromAnOpenFileUpToEndScript) {
  std::string f = file("[report]\nOUT := 'embedded'\n  #endscript trailing words\nafter the script\n");
  vars.declare("OUT", str(""));
  Value h = call("FOPEN", {str(f), num(64)});
  ASSERT_GE(as_int(h, -1), 0);
  std::string buffer(512, ' ');
  // One past the 512 bytes of the buffer, counted from 1: nothing in it is unread yet, so the
  // first RDSTR has to fetch from the file.
  int64_t pos = 513;
  EXPECT_EQ(RDSTR(as_int(h), buffer, pos, 512), "[report]");
  // Takes over the same buffer and position, so compiling starts at the line after "[report]". The
  // end mark is found although it is indented, in lower case and followed by other words.
  Value p = RDSCRIPT(as_int(h), buffer, pos);
  ASSERT_TRUE(p.is_array());
  EXPECT_EQ(RDSTR(as_int(h), buffer, pos, 512), "after the script");  // the file stays open there
  call("FCLOSE", {h});
  // Runs after the file is closed: the compiled program no longer needs it.
  DOSCRIPT(p);
  EXPECT_EQ(as_str(xb::memvar_get("OUT")), "embedded");
  EXPECT_FALSE(wnd_is_open());
}

}  // namespace
}  // namespace kwz
