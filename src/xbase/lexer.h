// Tokens of the expression language. Internal to the compiler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace kwz::xb::lex {

enum class Tok : unsigned char {
  End, Number, String, True, False, Nil, Ident,
  Macro,  // a name with & parts: &name, &name.text, abc&name
  Amp,    // & directly followed by ( : &(expr)
  LParen, RParen, LBracket, RBracket, LBrace, RBrace, Bar, Comma, Colon, Arrow, At,
  Plus, Minus, Star, Slash, Percent, Pow,
  Eq, EqEq, Ne, Lt, Le, Gt, Ge, Dollar, Not, And, Or,
  Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, PowAssign,
  Inc, Dec,
};

// One piece of a macro name: literal text, or a variable whose value is substituted.
struct MacroPiece {
  std::string text;  // literal text, or the variable name (upper case)
  bool var = false;
};

struct Token {
  Tok kind = Tok::End;
  size_t pos = 0;               // offset in the text
  size_t end = 0;               // one past the last byte
  std::string text;             // identifier (upper case) or string contents
  Value num;                    // Number
  std::vector<MacroPiece> pieces;  // Macro
  std::string_view op;          // operator text as written, for error objects
};

// Thrown for text that does not tokenise or parse; the compiler turns it into EG_SYNTAX.
struct SyntaxFail {
  size_t pos;
};
// Thrown for text nested too deeply; becomes EG_COMPLEXITY.
struct ComplexityFail {};

// Splits the whole text; throws SyntaxFail.
std::vector<Token> tokenize(std::string_view text);

}  // namespace kwz::xb::lex
