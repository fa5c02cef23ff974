/*
 * Turns expression text into a flat token list that ends with a Tok::End token. run() skips blanks
 * and lets scan() choose a name, number, string, dotted word or operator from the next characters;
 * each branch moves the shared cursor p_ past what it used, and run() takes the token's end from
 * there. The previous token's kind is passed along because it decides what '[' means. Text that
 * fits nothing throws SyntaxFail with the cursor position. Token::op is a view into the source, so
 * that text must outlive any use of it.
 */
#include "xbase/lexer.h"

#include <cstdlib>

#include "xbase/symbol.h"

namespace kwz::xb::lex {
namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the text at `p` (just after a '.') spells a dotted word such as "AND." or "T.".
size_t dotted_word(std::string_view t, size_t p, Tok& kind) {
  static constexpr struct {
    std::string_view w;
    Tok k;
  } words[] = {{"AND.", Tok::And}, {"OR.", Tok::Or},    {"NOT.", Tok::Not}, {"T.", Tok::True},
               {"F.", Tok::False}, {"Y.", Tok::True}, {"N.", Tok::False}};
  for (const auto& w : words) {
    // A word cut short by the end of the text cannot match, and this check keeps the comparison
    // below inside the text.
    if (p + w.w.size() > t.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < w.w.size() && ok; ++i) ok = up(t[p + i]) == w.w[i];
    if (ok) {
      kind = w.k;
      return w.w.size();
    }
  }
  // A match returns the length with its closing dot, 4 for "AND."; 0 means no match and leaves
  // `kind` unset.
  return 0;
}

// After one of these tokens '[' is an index, as in a[1]; anywhere else it opens a string, as in x
// = [text].
bool ends_operand(Tok k) {
  switch (k) {
    case Tok::Number: case Tok::String: case Tok::True: case Tok::False: case Tok::Nil:
    case Tok::Ident: case Tok::Macro: case Tok::RParen: case Tok::RBracket: case Tok::RBrace:
      return true;
    default: return false;
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view t) : t_(t) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    // End does not end an operand, so a '[' at the very start opens a string.
    Tok prev = Tok::End;
    for (;;) {
      while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\r' ||
                                t_[p_] == '\n'))
        ++p_;
      Token tk;
      tk.pos = p_;
      if (p_ >= t_.size()) {
        tk.end = p_;
        out.push_back(std::move(tk));
        return out;
      }
      scan(tk, prev);
      tk.end = p_;
      tk.op = t_.substr(tk.pos, tk.end - tk.pos);
      prev = tk.kind;
      out.push_back(std::move(tk));
    }
  }

 private:
  [[noreturn]] void bad() { throw SyntaxFail{p_}; }

  void scan(Token& tk, Tok prev) {
    char c = t_[p_];
    // '&' starts a name only when a letter or underscore follows; "&(" falls through to the
    // operators.
    if (is_alpha(c) || (c == '&' && p_ + 1 < t_.size() && is_alpha(t_[p_ + 1]))) {
      name(tk);
      return;
    }
    // Tested before the dotted words, so ".5" is a number and not a failed ".T."-style word.
    if (is_digit(c) || (c == '.' && p_ + 1 < t_.size() && is_digit(t_[p_ + 1]))) {
      number(tk);
      return;
    }
    if (c == '"' || c == '\'' || (c == '[' && !ends_operand(prev))) {
      char close = c == '[' ? ']' : c;
      // There are no escapes: the first matching closer ends the string, and line breaks before it
      // are part of the contents.
      size_t q = t_.find(close, p_ + 1);
      if (q == std::string_view::npos) bad();
      tk.kind = Tok::String;
      tk.text = std::string(t_.substr(p_ + 1, q - p_ - 1));
      p_ = q + 1;
      return;
    }
    if (c == '.') {
      Tok k;
      size_t n = dotted_word(t_, p_ + 1, k);
      if (!n) bad();
      tk.kind = k;
      // One for the leading dot, which dotted_word() does not count.
      p_ += 1 + n;
      return;
    }
    auto two = [&](char a, char b) {
      return c == a && p_ + 1 < t_.size() && t_[p_ + 1] == b;
    };
    auto three = [&](const char* s) { return t_.substr(p_, 3) == s; };
    struct Op {
      Tok k;
      int len;
    } op{Tok::End, 1};
    // Longer operators come first: "**=" tested after "**" would split into Pow and Eq.
    if (three("**=")) op = {Tok::PowAssign, 3};
    else if (two('*', '*')) op = {Tok::Pow, 2};
    else if (two(':', '=')) op = {Tok::Assign, 2};
    else if (two('+', '=')) op = {Tok::PlusAssign, 2};
    else if (two('-', '=')) op = {Tok::MinusAssign, 2};
    else if (two('*', '=')) op = {Tok::StarAssign, 2};
    else if (two('/', '=')) op = {Tok::SlashAssign, 2};
    else if (two('%', '=')) op = {Tok::PercentAssign, 2};
    else if (two('^', '=')) op = {Tok::PowAssign, 2};
    else if (two('+', '+')) op = {Tok::Inc, 2};
    else if (two('-', '-')) op = {Tok::Dec, 2};
    else if (two('-', '>')) op = {Tok::Arrow, 2};
    else if (two('=', '=')) op = {Tok::EqEq, 2};
    else if (two('!', '=')) op = {Tok::Ne, 2};
    else if (two('<', '>')) op = {Tok::Ne, 2};
    else if (two('<', '=')) op = {Tok::Le, 2};
    else if (two('>', '=')) op = {Tok::Ge, 2};
    else {
      switch (c) {
        case '(': op.k = Tok::LParen; break;
        case ')': op.k = Tok::RParen; break;
        case '[': op.k = Tok::LBracket; break;
        case ']': op.k = Tok::RBracket; break;
        case '{': op.k = Tok::LBrace; break;
        case '}': op.k = Tok::RBrace; break;
        case '|': op.k = Tok::Bar; break;
        case ',': op.k = Tok::Comma; break;
        case ':': op.k = Tok::Colon; break;
        case '@': op.k = Tok::At; break;
        case '&': op.k = Tok::Amp; break;
        case '+': op.k = Tok::Plus; break;
        case '-': op.k = Tok::Minus; break;
        case '*': op.k = Tok::Star; break;
        case '/': op.k = Tok::Slash; break;
        case '%': op.k = Tok::Percent; break;
        case '^': op.k = Tok::Pow; break;
        case '=': op.k = Tok::Eq; break;
        case '#': op.k = Tok::Ne; break;
        case '<': op.k = Tok::Lt; break;
        case '>': op.k = Tok::Gt; break;
        case '$': op.k = Tok::Dollar; break;
        case '!': op.k = Tok::Not; break;
        default: bad();
      }
    }
    // A '&' that reaches this point must stand directly before '('. The parenthesis is not
    // consumed and becomes its own token.
    if (op.k == Tok::Amp && !(p_ + 1 < t_.size() && t_[p_ + 1] == '(')) bad();
    tk.kind = op.k;
    p_ += static_cast<size_t>(op.len);
  }

  // An identifier, possibly with macro parts: ABC, &X, &X., &X.SUFFIX, ABC&X.
  void name(Token& tk) {
    // ABC&X.DEF gives three pieces: literal ABC, variable X, literal DEF. The dot only separates
    // and is dropped.
    std::vector<MacroPiece> pieces;
    bool macro = false;
    while (p_ < t_.size()) {
      if (t_[p_] == '&' && p_ + 1 < t_.size() && is_alpha(t_[p_ + 1])) {
        ++p_;
        size_t s = p_;
        while (p_ < t_.size() && is_alnum(t_[p_])) ++p_;
        pieces.push_back({upper_name(t_.substr(s, p_ - s)), true});
        macro = true;
        if (p_ < t_.size() && t_[p_] == '.') ++p_;  // the dot ends the macro name
      } else if (is_alnum(t_[p_])) {
        size_t s = p_;
        while (p_ < t_.size() && is_alnum(t_[p_])) ++p_;
        // Literal pieces keep their case here; a plain name is upper-cased below once it is known
        // to have no macro part.
        pieces.push_back({std::string(t_.substr(s, p_ - s)), false});
      } else {
        break;
      }
    }
    if (!macro) {
      // pieces[0] exists because scan() calls this only at a letter or at '&' plus a letter, and
      // without a macro the whole name is one piece.
      tk.text = upper_name(pieces[0].text);
      tk.kind = tk.text == "NIL" ? Tok::Nil : Tok::Ident;
      return;
    }
    tk.kind = Tok::Macro;
    tk.pieces = std::move(pieces);
  }

  void number(Token& tk) {
    size_t s = p_;
    while (p_ < t_.size() && is_digit(t_[p_])) ++p_;
    int dec = 0;
    if (p_ < t_.size() && t_[p_] == '.') {
      Tok k;
      // The dot has three readings: "1.50" has two decimals, "12." swallows the dot, and in
      // "1.AND.x" the dot is left for the next token.
      if (p_ + 1 < t_.size() && is_digit(t_[p_ + 1])) {
        ++p_;
        size_t d = p_;
        while (p_ < t_.size() && is_digit(t_[p_])) ++p_;
        dec = static_cast<int>(p_ - d);
      } else if (!dotted_word(t_, p_ + 1, k)) {
        ++p_;  // "12." is 12
      }
    }
    std::string digits(t_.substr(s, p_ - s));
    tk.kind = Tok::Number;
    // The count of written decimals travels with the value, so 1.50 keeps two although the double
    // is just 1.5.
    tk.num = Value::number(std::strtod(digits.c_str(), nullptr), dec);
  }

  std::string_view t_;
  size_t p_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) { return Lexer(text).run(); }

}  // namespace kwz::xb::lex
