/*
 * Cuts a condition into the comparisons an index can use and puts expressions into one text form
 * so that they can be matched. Each entry point tokenises its text first and then works on token
 * indexes, mostly as half-open spans. For key_terms, Splitter peels outer brackets, splits at the
 * top-level .AND., calls itself on the parts and tries what cannot be split as a single
 * comparison. Whatever it turns down clears `whole`, which tells the caller that the terms alone
 * do not decide the condition.
 */
#include "engine/key_terms.h"

#include <cctype>

#include "xbase/lexer.h"

namespace kwz::engine {

namespace {

using xb::lex::Tok;
using xb::lex::Token;
using Span = std::pair<size_t, size_t>;  // [first, last) token indexes

bool opens(Tok k) { return k == Tok::LParen || k == Tok::LBracket || k == Tok::LBrace; }
bool closes(Tok k) { return k == Tok::RParen || k == Tok::RBracket || k == Tok::RBrace; }

// Ne and Dollar count here although they give no term: comparison() must see them to notice a
// second relation in the same span.
bool relational(Tok k) {
  switch (k) {
    case Tok::Eq: case Tok::EqEq: case Tok::Ne: case Tok::Lt: case Tok::Le: case Tok::Gt:
    case Tok::Ge: case Tok::Dollar:
      return true;
    default:
      return false;
  }
}

// Tokens that may change something or name something only known when evaluated: a term that
// holds one is left to the record-by-record test.
bool unsettled(Tok k) {
  switch (k) {
    case Tok::Macro: case Tok::Amp: case Tok::Assign: case Tok::PlusAssign:
    case Tok::MinusAssign: case Tok::StarAssign: case Tok::SlashAssign: case Tok::PercentAssign:
    case Tok::PowAssign: case Tok::Inc: case Tok::Dec:
      return true;
    default:
      return false;
  }
}

// The index just past the bracket that closes the one at i (or the end when unbalanced).
size_t past_group(const std::vector<Token>& t, size_t i, size_t end) {
  // One depth serves all three bracket kinds, so i must stand on an opening one. For the tokens (
  // A ( B ) ) C from index 0 the depth runs 1, 2, 1, 0 and the answer is 6, the index of C.
  int depth = 0;
  for (; i < end; ++i) {
    if (opens(t[i].kind)) ++depth;
    if (closes(t[i].kind) && --depth == 0) return i + 1;
  }
  return end;
}

// A constant: literals with arithmetic and brackets, and STOD() of them.
bool constant(const std::vector<Token>& t, Span s) {
  // An empty side is not a constant, so comparison() can take the first and last token of a
  // constant side without a further check.
  if (s.first >= s.second) return false;
  for (size_t i = s.first; i < s.second; ++i) {
    switch (t[i].kind) {
      case Tok::Number: case Tok::String: case Tok::True: case Tok::False: case Tok::Plus:
      case Tok::Minus: case Tok::Star: case Tok::Slash: case Tok::LParen: case Tok::RParen:
        break;
      case Tok::Ident:
        // STOD passes only as a call; a bare name, STOD included, could be a field or a variable.
        if (t[i].text != "STOD" || i + 1 >= s.second || t[i + 1].kind != Tok::LParen) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Joins the tokens with single blanks: field->name='Sm' becomes NAME = "Sm". Text inside a string
// keeps its case, since there it is part of the value.
std::string normal(std::string_view text, const std::vector<Token>& t, Span s) {
  std::string out;
  for (size_t i = s.first; i < s.second; ++i) {
    const Token& k = t[i];
    // FIELD->NAME is NAME.
    if (k.kind == Tok::Ident && (k.text == "FIELD" || k.text == "_FIELD") && i + 1 < s.second &&
        t[i + 1].kind == Tok::Arrow) {
      // Steps onto the arrow; the loop's own step then passes it.
      ++i;
      continue;
    }
    if (!out.empty()) out += ' ';
    if (k.kind == Tok::String) {
      out += '"' + k.text + '"';
    } else {
      for (char c : text.substr(k.pos, k.end - k.pos)) out += char(std::toupper(uint8_t(c)));
    }
  }
  return out;
}

// Only Eq is left for the default: comparison() has already turned Ne and Dollar away.
TermOp op_of(Tok k) {
  switch (k) {
    case Tok::EqEq: return TermOp::ExactEq;
    case Tok::Lt: return TermOp::Lt;
    case Tok::Le: return TermOp::Le;
    case Tok::Gt: return TermOp::Gt;
    case Tok::Ge: return TermOp::Ge;
    default: return TermOp::Eq;
  }
}

// Turns the relation round for swapped sides: 100 >= ID becomes ID <= 100. Both equalities stay as
// they are, and KeyTerm::flipped still tells which side was written first.
TermOp mirrored(TermOp op) {
  switch (op) {
    case TermOp::Lt: return TermOp::Gt;
    case TermOp::Le: return TermOp::Ge;
    case TermOp::Gt: return TermOp::Lt;
    case TermOp::Ge: return TermOp::Le;
    default: return op;
  }
}

class Splitter {
 public:
  Splitter(std::string_view text, const std::vector<Token>& t) : text_(text), t_(t) {}

  // The .AND. terms of a span, brackets around the whole taken off; a span whose top level
  // holds an .OR. gives nothing (none of its parts is required).
  void conjunction(Span s, std::vector<KeyTerm>* out) {
    // The bracket must close at the very end of the span. ((A = 1)) loses both pairs, but (A = 1)
    // .AND. (B = 2) keeps its brackets, as the first one closes before the .AND.
    while (s.second - s.first >= 2 && t_[s.first].kind == Tok::LParen &&
           past_group(t_, s.first, s.second) == s.second)
      s = {s.first + 1, s.second - 1};
    std::vector<Span> parts;
    size_t from = s.first;
    for (size_t i = s.first; i < s.second;) {
      Tok k = t_[i].kind;
      if (opens(k)) {
        // Bracketed groups are skipped whole, so an .OR. inside one does not spoil its neighbours:
        // A = 1 .AND. (B = 2 .OR. C = 3) still gives the term for A, with whole false.
        i = past_group(t_, i, s.second);
        continue;
      }
      if (k == Tok::Or) {
        // Parts are handed on only after the loop, so out has gained nothing from this span yet.
        whole = false;
        return;
      }
      if (k == Tok::And) {
        parts.push_back({from, i});
        from = i + 1;
      }
      ++i;
    }
    parts.push_back({from, s.second});
    if (parts.size() > 1) {
      // The recursion takes off each part's own brackets: (A = 1 .AND. B = 2) .AND. C = 3 gives
      // three terms.
      for (Span p : parts) conjunction(p, out);
      return;
    }
    size_t before = out->size();
    comparison(s, out);
    if (out->size() == before) whole = false;
  }

  bool whole = true;

 private:
  void comparison(Span s, std::vector<KeyTerm>* out) {
    // s.second stands for "no relation found yet", as no token of the span has that index.
    size_t at = s.second;
    for (size_t i = s.first; i < s.second;) {
      Tok k = t_[i].kind;
      if (unsettled(k) || k == Tok::Not || k == Tok::Comma || k == Tok::Bar) return;
      if (opens(k)) {
        // Inside brackets only unsettled tokens matter. Commas and relations there belong to the
        // arguments, so SUBSTR(NAME, 1, 2) = 'SM' is still one comparison.
        for (size_t j = i; j < past_group(t_, i, s.second); ++j)
          if (unsettled(t_[j].kind)) return;
        i = past_group(t_, i, s.second);
        continue;
      }
      if (relational(k)) {
        if (at != s.second) return;  // a = b = c: not one comparison
        at = i;
      }
      ++i;
    }
    if (at == s.second) return;
    Tok k = t_[at].kind;
    if (k == Tok::Ne || k == Tok::Dollar) return;
    Span left{s.first, at}, right{at + 1, s.second};
    const bool lc = constant(t_, left), rc = constant(t_, right);
    // Two constants say nothing about a record, and two varying sides give no fixed value to look
    // up.
    if (lc == rc) return;
    KeyTerm term;
    term.op = op_of(k);
    term.flipped = lc;
    if (lc) {
      term.op = mirrored(term.op);
      std::swap(left, right);
    }
    term.expr = normal(text_, t_, left);
    // The constant is cut from the source text, not normalised, so its quotes and letter case
    // reach the caller unchanged.
    size_t a = t_[right.first].pos, b = t_[right.second - 1].end;
    term.constant = std::string(text_.substr(a, b - a));
    // The expression is empty when a side is missing, as in "= 5".
    if (!term.expr.empty()) out->push_back(std::move(term));
  }

  std::string_view text_;
  const std::vector<Token>& t_;
};

std::vector<Token> tokens(std::string_view text, bool* ok) {
  *ok = true;
  try {
    // Whatever the tokenizer throws becomes ok = false. End tokens are dropped so that a span's
    // last index is a real token.
    std::vector<Token> t = xb::lex::tokenize(text);
    while (!t.empty() && t.back().kind == Tok::End) t.pop_back();
    return t;
  } catch (...) {
    *ok = false;
    return {};
  }
}

}  // namespace

std::vector<KeyTerm> key_terms(std::string_view condition, bool* whole) {
  bool ok = false;
  std::vector<Token> t = tokens(condition, &ok);
  std::vector<KeyTerm> out;
  // Set before the early return, so a condition that does not tokenise, or is empty, does not pass
  // as fully covered.
  if (whole) *whole = false;
  if (!ok || t.empty()) return out;
  Splitter sp(condition, t);
  sp.conjunction({0, t.size()}, &out);
  if (whole) *whole = sp.whole;
  return out;
}

std::string normal_form(std::string_view expr) {
  bool ok = false;
  std::vector<Token> t = tokens(expr, &ok);
  return ok ? normal(expr, t, {0, t.size()}) : std::string();
}

bool reads_only_fields(std::string_view expr, const std::function<bool(std::string_view)>& is_field) {
  static constexpr std::string_view kPure[] = {
      "ABS",  "ALLTRIM", "ASC",    "CHR",   "DAY",   "DESCEND", "DTOS", "EMPTY",  "IF",
      "IIF",  "INT",     "LEFT",   "LEN",   "LOWER", "LTRIM",   "MAX",  "MIN",    "MONTH",
      "PADC", "PADL",    "PADR",   "REPLICATE", "RIGHT", "ROUND", "RTRIM", "SPACE", "STOD",
      "STR",  "STRZERO", "SUBSTR", "TRIM",  "UPPER", "VAL",     "YEAR"};
  bool ok = false;
  std::vector<Token> t = tokens(expr, &ok);
  if (!ok || t.empty()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    const bool call = i + 1 < t.size() && t[i + 1].kind == Tok::LParen;
    switch (k.kind) {
      case Tok::Ident:
        if (call) {
          bool pure = false;
          for (std::string_view f : kPure) pure = pure || k.text == f;
          // A name followed by a bracket is judged as a function only; is_field is not asked about
          // it.
          if (!pure) return false;
        } else if ((k.text == "FIELD" || k.text == "_FIELD") && i + 1 < t.size() &&
                   t[i + 1].kind == Tok::Arrow) {
          ++i;  // FIELD->NAME is NAME: the name is looked at next
        } else if (!is_field(k.text)) {
          return false;
        }
        break;
      case Tok::Arrow: case Tok::Macro: case Tok::Amp: case Tok::Assign: case Tok::PlusAssign:
      case Tok::MinusAssign: case Tok::StarAssign: case Tok::SlashAssign: case Tok::PercentAssign:
      case Tok::PowAssign: case Tok::Inc: case Tok::Dec: case Tok::LBrace: case Tok::Bar:
      case Tok::Colon: case Tok::At:
        // The arrow of FIELD-> was stepped over above, so one met here follows another alias. That
        // alias is refused even if a field bears the same name.
        return false;
      default:
        break;
    }
  }
  // Literals alone pass too: for 1 + 2 no field is ever asked about.
  return true;
}

}  // namespace kwz::engine
