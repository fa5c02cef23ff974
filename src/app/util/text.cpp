// EXECUTE, SDIV, STRINDIV, READPARAM.
#include "app/util/tokenizer.h"
#include "app/util/util.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

using xb::Value;

namespace {

bool breaks_after(char c) { return c == ' ' || c == ',' || c == '.'; }

// The next piece of at most `width` characters, cut after its last blank, comma or period
// (at the width when it has none); `rest` loses the piece.
std::string next_piece(std::string_view& rest, int width) {
  // At least one character must leave a non-empty `rest` on each call, or the callers would make
  // no progress.
  if (width < 1) width = 1;
  size_t w = static_cast<size_t>(width);
  if (rest.size() <= w) {
    std::string p(rest);
    rest = {};
    return p;
  }
  size_t cut = w;
  // Searches backwards from the width, and the separator stays with the piece: "ab cd ef" at width
  // 4 gives "ab " and leaves "cd ef".
  for (size_t i = w; i > 0; --i)
    if (breaks_after(rest[i - 1])) {
      cut = i;
      break;
    }
  std::string p(rest.substr(0, cut));
  rest.remove_prefix(cut);
  return p;
}

}  // namespace

// Evaluates the parts from left to right and returns the value of the last non-blank one. FIND_Z
// ignores separators inside brackets, so a call's own argument list stays in one part.
Value EXECUTE(std::string_view text) {
  Value last;
  std::string_view rest = text;
  while (true) {
    int64_t p = FIND_Z(rest);
    std::string_view part = p > 0 ? rest.substr(0, static_cast<size_t>(p - 1)) : rest;
    if (part.find_first_not_of(" \t") != std::string_view::npos) last = xb::eval_text(part);
    // Tested after the evaluation, so that the part behind the last separator is run too.
    if (p == 0) break;
    rest.remove_prefix(static_cast<size_t>(p));
  }
  return last;
}

// Finds piece `n` by cutting from the start again, because each cut depends on the ones before. A
// number past the end, or below 1, gives an empty string.
std::string STRINDIV(std::string_view text, int width, int n) {
  std::string_view rest = text;
  std::string piece;
  for (int i = 1; i <= n; ++i) {
    piece = next_piece(rest, width);
    if (piece.empty() && rest.empty() && i < n) return "";
  }
  return n >= 1 ? piece : std::string();
}

std::string SDIV(std::string_view text, int width) {
  static const char* const names[5] = {"PART1", "PART2", "PART3", "PART4", "PART5"};
  std::string_view rest = text;
  std::string first;
  for (int i = 0; i < 5; ++i) {
    std::string piece = next_piece(rest, width);
    if (i == 0) first = piece;
    // All five variables are written even when the text runs out, so no piece of an earlier text
    // remains; text beyond the fifth piece is dropped.
    xb::memvar_put(names[i], Value::chars(piece));
  }
  return first;
}

// The parameters may come in any order. One starting with "-t" or "-T" turns ISTICK off; any other
// text goes to MYPATH, where the last one wins.
void READPARAM(const Value& p1, const Value& p2, const Value& p3) {
  for (const Value* p : {&p1, &p2, &p3}) {
    if (!p->is_char()) continue;
    const std::string& s = p->str();
    if (s.size() >= 2 && s[0] == '-' && (s[1] == 't' || s[1] == 'T'))
      xb::memvar_put("ISTICK", Value::logical(false));
    else
      xb::memvar_put("MYPATH", *p);
  }
}

XB_FUNCTION(EXECUTE) { return args[0].is_char() ? EXECUTE(args[0].str()) : Value(); }

XB_FUNCTION(SDIV) {
  std::string t = args[0].is_char() ? args[0].str() : std::string();
  return Value::chars(SDIV(t, args[1].is_num() ? static_cast<int>(args[1].num()) : 1));
}

XB_FUNCTION(STRINDIV) {
  std::string t = args[0].is_char() ? args[0].str() : std::string();
  int w = args[1].is_num() ? static_cast<int>(args[1].num()) : 1;
  int n = args[2].is_num() ? static_cast<int>(args[2].num()) : 1;
  return Value::chars(STRINDIV(t, w, n));
}

XB_FUNCTION(READPARAM) {
  READPARAM(args[0], args[1], args[2]);
  return Value();
}

}  // namespace kwz
