// The expression parser: tokens to a tree of nodes (see nodes.h), precedence climbing by hand.
#include <algorithm>

#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/lexer.h"
#include "xbase/nodes.h"

namespace kwz::xb {
namespace ast {
namespace {

using lex::SyntaxFail;
using lex::Tok;
using lex::Token;

// Counts live Nest guards, not brackets. Each "(" costs two, one in expr() and one in unary(), so
// 99 nested parentheses use 2 + 2 * 99 = 200 and a hundredth is refused.
constexpr int kMaxNesting = 200;     // parser recursion
// Needed besides kMaxNesting because the left-associative loops deepen the tree without recursing:
// a long a + a + a + ... stays at the same parser nesting while its left spine grows by one node
// per operator.
constexpr int kMaxNodeDepth = 1000;  // evaluation recursion

class Parser {
 public:
  // text_ is only a view and block() cuts block sources out of it, so the text must outlive the
  // parser; parse() passes the copy held by the Program.
  Parser(std::string_view text, CompileInfo* info)
      : text_(text), toks_(lex::tokenize(text)), info_(info) {}

  // Empty text is accepted and leaves the body empty. The root scope is pushed once and stays, so
  // a Parser serves for one program only.
  void program(BlockProto& root) {
    scopes_.push_back(&root);
    if (peek().kind != Tok::End) root.body = expr_list(Tok::End);
    expect(Tok::End);
  }

 private:
  // ---- token access ----
  const Token& peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    // Looking past the end yields the last token, so callers need no bounds check.
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  bool at(Tok k) const { return peek().kind == k; }
  const Token& take() {
    const Token& t = peek();
    // The position never moves past the last token, so peek() goes on returning it. The reference
    // handed back stays good after the step because toks_ doesn't change during parsing.
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
  }
  bool accept(Tok k) {
    if (!at(k)) return false;
    take();
    return true;
  }
  void expect(Tok k) {
    if (!accept(k)) bad();
  }
  // Reports the token now being looked at, so a check made after an operand was parsed points just
  // behind that operand.
  [[noreturn]] void bad() const { throw SyntaxFail{peek().pos}; }

  struct Nest {
    explicit Nest(Parser& p) : p(p) {
      if (++p.nesting_ > kMaxNesting || stack_exhausted()) {
        // A constructor that throws gets no destructor call, so the count has to be taken back
        // here.
        --p.nesting_;
        throw lex::ComplexityFail{};
      }
    }
    ~Nest() { --p.nesting_; }
    Parser& p;
  };

  // Every loop or rule that puts a node on top of others passes the result through here, so an
  // overdeep tree is refused while it is being built and not when it is evaluated.
  static NodeP checked(NodeP n) {
    if (n->depth > kMaxNodeDepth) throw lex::ComplexityFail{};
    return n;
  }

  // ---- expressions, lowest precedence first ----

  // e1, e2, ... up to (not including) `close`.
  std::vector<NodeP> expr_list(Tok close) {
    std::vector<NodeP> items;
    items.push_back(expr());
    while (accept(Tok::Comma)) items.push_back(expr());
    // The closing token is checked but left in place, because block() still needs its end offset.
    // An empty item fails earlier, in primary(), so "a,,b" is an error here though arguments()
    // accepts it.
    if (!at(close)) bad();
    return items;
  }

  NodeP expr() {
    Nest n(*this);
    return or_expr();
  }

  NodeP or_expr() {
    NodeP l = and_expr();
    while (accept(Tok::Or)) l = checked(or_op(std::move(l), and_expr()));
    return l;
  }

  NodeP and_expr() {
    NodeP l = not_expr();
    while (accept(Tok::And)) l = checked(and_op(std::move(l), not_expr()));
    return l;
  }

  // The operand reaches down to rel_expr(), so NOT a = b means NOT (a = b). The operand recursion
  // bypasses expr(), hence the Nest of its own for long runs of NOT.
  NodeP not_expr() {
    if (accept(Tok::Not)) {
      Nest n(*this);
      return checked(not_op(not_expr()));
    }
    return rel_expr();
  }

  // Relations chain to the left: a < b = c compares the result of a < b with c. The default branch
  // is the only way out, so op is set whenever the code after the switch runs.
  NodeP rel_expr() {
    NodeP l = add_expr();
    for (;;) {
      RelOp op;
      switch (peek().kind) {
        case Tok::Eq: op = RelOp::Eq; break;
        case Tok::EqEq: op = RelOp::ExactEq; break;
        case Tok::Ne: op = RelOp::Ne; break;
        case Tok::Lt: op = RelOp::Lt; break;
        case Tok::Le: op = RelOp::Le; break;
        case Tok::Gt: op = RelOp::Gt; break;
        case Tok::Ge: op = RelOp::Ge; break;
        case Tok::Dollar: op = RelOp::Contains; break;
        default: return l;
      }
      take();
      l = checked(relation(op, std::move(l), add_expr()));
    }
  }

  NodeP add_expr() {
    NodeP l = mul_expr();
    for (;;) {
      if (accept(Tok::Plus)) l = checked(arith(Arith::Add, std::move(l), mul_expr()));
      else if (accept(Tok::Minus)) l = checked(arith(Arith::Sub, std::move(l), mul_expr()));
      else return l;
    }
  }

  NodeP mul_expr() {
    NodeP l = pow_expr();
    for (;;) {
      if (accept(Tok::Star)) l = checked(arith(Arith::Mul, std::move(l), pow_expr()));
      else if (accept(Tok::Slash)) l = checked(arith(Arith::Div, std::move(l), pow_expr()));
      else if (accept(Tok::Percent)) l = checked(arith(Arith::Mod, std::move(l), pow_expr()));
      else return l;
    }
  }

  // Operands come from unary(), so a sign binds tighter than the power: -2 ^ 2 is (-2) ^ 2 = 4.
  // The loop groups to the left, making 2 ^ 3 ^ 2 equal to (2 ^ 3) ^ 2 = 64.
  NodeP pow_expr() {
    NodeP l = unary();
    while (accept(Tok::Pow)) l = checked(arith(Arith::Pow, std::move(l), unary()));
    return l;
  }

  NodeP unary() {
    Nest n(*this);
    if (accept(Tok::Minus)) return checked(negate(unary()));
    if (accept(Tok::Plus)) return checked(unary_plus(unary()));
    // `!` in an operand position (1 + !x is 1 + (!x)); at the head of a condition not_expr
    // takes it with its lower precedence.
    if (accept(Tok::Not)) return checked(not_op(unary()));
    if (at(Tok::Inc) || at(Tok::Dec)) {
      bool inc = take().kind == Tok::Inc;
      NodeP t = unary();
      // Something like ++5 is refused here; the postfix form instead leaves its operator unread
      // and lets a caller fail on it.
      if (!t->assignable()) bad();
      return checked(incdec(std::move(t), inc, false));
    }
    return postfix();
  }

  // Applies suffixes from left to right, each wrapping the node so far, so a[1]:b(2)[3] indexes
  // the result of the send. Assignment is handled here too, which binds its target tighter than
  // any binary operator on its left.
  NodeP postfix() {
    NodeP p = primary();
    for (;;) {
      switch (peek().kind) {
        case Tok::LBracket: {
          take();
          // A comma inside the brackets nests another subscript, so a[1, 2] builds the same tree
          // as a[1][2].
          p = checked(subscript(std::move(p), expr()));
          while (accept(Tok::Comma)) p = checked(subscript(std::move(p), expr()));
          expect(Tok::RBracket);
          break;
        }
        case Tok::Inc:
        case Tok::Dec: {
          // The operator stays unread after an operand that can't be assigned to. No caller
          // accepts it there, so 1++ ends as a syntax error.
          if (!p->assignable()) return p;
          bool inc = take().kind == Tok::Inc;
          p = checked(incdec(std::move(p), inc, true));
          break;
        }
        case Tok::Colon: {
          take();
          if (!at(Tok::Ident)) bad();
          std::string name = take().text;
          if (accept(Tok::LParen)) {
            std::vector<bool> refs;
            std::vector<NodeP> args = arguments(refs);
            p = checked(send(std::move(p), name, std::move(args)));
          } else {
            p = checked(member(std::move(p), name));
          }
          break;
        }
        case Tok::Assign:
        case Tok::PlusAssign:
        case Tok::MinusAssign:
        case Tok::StarAssign:
        case Tok::SlashAssign:
        case Tok::PercentAssign:
        case Tok::PowAssign: {
          if (!p->assignable()) return p;
          Tok k = take().kind;
          // The right side is a whole expression, so a := b := 3 groups to the right and 1 + a :=
          // 2 + 3 stores 5 in a and yields 6. It has taken all it can, so the suffix loop ends
          // with the assignment.
          NodeP v = expr();
          if (k == Tok::Assign) return checked(assign(std::move(p), std::move(v)));
          Arith op = k == Tok::PlusAssign    ? Arith::Add
                     : k == Tok::MinusAssign ? Arith::Sub
                     : k == Tok::StarAssign  ? Arith::Mul
                     : k == Tok::SlashAssign ? Arith::Div
                     : k == Tok::PercentAssign ? Arith::Mod
                                               : Arith::Pow;
          return checked(compound(std::move(p), arith_fn(op), std::move(v)));
        }
        default: return p;
      }
    }
  }

  // Arguments after "(", up to and including ")". Empty positions are NIL (null).
  std::vector<NodeP> arguments(std::vector<bool>& by_ref) {
    std::vector<NodeP> args;
    if (accept(Tok::RParen)) return args;
    for (;;) {
      if (at(Tok::Comma) || at(Tok::RParen)) {
        args.push_back(nullptr);
        by_ref.push_back(false);
      } else if (accept(Tok::At)) {
        // Only a primary may follow "@", so @a works, but @a[1] fails because neither "," nor ")"
        // follows the name.
        NodeP t = primary();
        if (!t->assignable()) bad();
        args.push_back(std::move(t));
        by_ref.push_back(true);
      } else {
        args.push_back(expr());
        by_ref.push_back(false);
      }
      if (accept(Tok::RParen)) return args;
      expect(Tok::Comma);
    }
  }

  void note_function(const std::string& name) {
    if (!info_) return;
    auto& f = info_->functions;
    // Keeps each name once, in order of first use.
    if (std::find(f.begin(), f.end(), name) == f.end()) f.push_back(name);
  }

  // A name in a block body: a parameter of this or an enclosing block, else a field/memvar.
  NodeP name(const std::string& n) {
    const Symbol* s = intern(n);
    int inner = static_cast<int>(scopes_.size()) - 1;
    // The search runs outwards from the innermost block, so an inner parameter hides an outer one
    // of the same name. Within one list the first of two equal names wins.
    for (int k = inner; k >= 0; --k) {
      const auto& ps = scopes_[static_cast<size_t>(k)]->params;
      auto it = std::find(ps.begin(), ps.end(), s);
      if (it == ps.end()) continue;
      // Number of blocks to climb at run time. In {|a| {|b| {|c| a}}} the scopes are root 0, a 1,
      // b 2, c 3, so a is found at k = 1 with up = 2; scopes 1 and 2 get heap_env, scopes 2 and 3
      // get captures. For the block's own parameter up is 0 and neither loop runs.
      int up = inner - k;
      // Blocks k..inner-1 keep their parameters on the heap; literals k+1..inner capture.
      for (int j = k; j < inner; ++j) scopes_[static_cast<size_t>(j)]->heap_env = true;
      for (int j = k + 1; j <= inner; ++j) scopes_[static_cast<size_t>(j)]->captures = true;
      return param_ref(up, static_cast<int>(it - ps.begin()));
    }
    return name_ref(s);
  }

  NodeP macro_pieces(const Token& t) {
    if (info_) info_->macro = true;
    std::vector<Piece> pieces;
    for (const lex::MacroPiece& mp : t.pieces) {
      Piece p;
      // Variables inside macro text go through name() as well, so a block parameter used there is
      // found and marks the enclosing blocks as captured.
      if (mp.var) p.expr = name(mp.text);
      else p.text = mp.text;
      pieces.push_back(std::move(p));
    }
    return macro_text(std::move(pieces));
  }

  // After "->": NAME, &macro or (list); `kind` is the alias word when it was FIELD or M.
  NodeP alias_rhs(NodeP alias, const std::string& word) {
    bool field = word == "FIELD" || word == "_FIELD";
    bool mem = word == "M" || word == "MEMVAR";
    if (at(Tok::Ident)) {
      const Symbol* s = intern(take().text);
      if (field) return field_ref(s);
      if (mem) return memvar_ref(s);
      return alias_field(std::move(alias), s, nullptr);
    }
    if (at(Tok::Macro)) {
      NodeP n = macro_pieces(take());
      return checked(alias_field(std::move(alias), nullptr, std::move(n)));
    }
    if (accept(Tok::LParen)) {
      NodeP l = checked(list(expr_list(Tok::RParen)));
      expect(Tok::RParen);
      return checked(in_area(std::move(alias), std::move(l)));
    }
    bad();
  }

  NodeP primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Number: return literal(take().num);
      case Tok::String: return literal(Value::chars(take().text));
      case Tok::True: take(); return literal(Value::logical(true));
      case Tok::False: take(); return literal(Value::logical(false));
      case Tok::Nil: take(); return literal(Value());
      case Tok::Ident: {
        // Copied before parsing goes on; what follows the name decides between a call, an alias
        // and a plain name.
        std::string n = take().text;
        if (accept(Tok::LParen)) return call_of(n);
        if (accept(Tok::Arrow)) return alias_rhs(literal(Value::chars(n)), n);
        return name(n);
      }
      case Tok::Macro: {
        NodeP text = macro_pieces(take());
        return macro_tail(std::move(text));
      }
      case Tok::Amp: {
        take();
        expect(Tok::LParen);
        NodeP e = checked(list(expr_list(Tok::RParen)));
        expect(Tok::RParen);
        if (info_) info_->macro = true;
        std::vector<Piece> pieces;
        // &(...) becomes macro text made of a single expression piece, so it shares macro_tail()
        // with the &name form.
        pieces.push_back(Piece{{}, std::move(e)});
        return macro_tail(checked(macro_text(std::move(pieces))));
      }
      case Tok::LParen: {
        take();
        NodeP l = checked(list(expr_list(Tok::RParen)));
        expect(Tok::RParen);
        if (accept(Tok::Arrow)) return alias_rhs(std::move(l), {});
        return l;
      }
      case Tok::LBrace: {
        // The brace's offset is kept because a block records its source text from there on.
        size_t brace = take().pos;
        if (at(Tok::Bar)) return block(brace);
        std::vector<NodeP> items;
        if (accept(Tok::RBrace)) return array_literal(std::move(items));
        for (;;) {
          // Empty positions count as items: {1,,3} has three with a null in the middle, {,} has
          // two nulls, and only {} is empty.
          if (at(Tok::Comma) || at(Tok::RBrace)) items.push_back(nullptr);
          else items.push_back(expr());
          if (accept(Tok::RBrace)) return checked(array_literal(std::move(items)));
          expect(Tok::Comma);
        }
      }
      default: bad();
    }
  }

  // Decides by the next token what the macro text stands for: a function name before "(", an alias
  // before "->", otherwise an expression to evaluate.
  NodeP macro_tail(NodeP text) {
    if (accept(Tok::LParen)) {
      std::vector<bool> refs;
      std::vector<NodeP> args = arguments(refs);
      return checked(macro_call(std::move(text), std::move(args), std::move(refs)));
    }
    if (accept(Tok::Arrow)) return alias_rhs(std::move(text), {});
    return checked(macro_eval(std::move(text)));
  }

  NodeP call_of(const std::string& n) {
    std::vector<bool> refs;
    std::vector<NodeP> args = arguments(refs);
    // IIF and IF become a node of their own, so they never reach info_->functions. They need
    // exactly three arguments, none by reference; the condition must be present, but either result
    // may be left empty and is then null.
    if (n == "IIF" || n == "IF") {
      if (args.size() != 3 || !args[0]) bad();
      for (bool r : refs)
        if (r) bad();
      return checked(iif(std::move(args[0]), std::move(args[1]), std::move(args[2])));
    }
    note_function(n);
    return checked(call(function_slot(n), std::move(args), std::move(refs)));
  }

  // After "{" (at `start` in the text): |params| body }
  NodeP block(size_t start) {
    Nest n(*this);
    expect(Tok::Bar);
    auto proto = std::make_unique<BlockProto>();
    if (!accept(Tok::Bar)) {
      for (;;) {
        if (!at(Tok::Ident)) bad();
        proto->params.push_back(intern(take().text));
        if (accept(Tok::Bar)) break;
        expect(Tok::Comma);
      }
    }
    // Pushed before the body so that name() sees the parameters, and popped before proto is moved
    // into its node, since scopes_ holds bare pointers. If the body throws, the scope is left
    // behind, which is harmless as parse() drops the whole Parser.
    scopes_.push_back(proto.get());
    if (!at(Tok::RBrace)) proto->body = expr_list(Tok::RBrace);
    scopes_.pop_back();
    // Must be read before expect() steps past the brace. In x := {|a| a+1} start is 5 and end is
    // 14, so the nine characters from "{" to "}" become the source.
    size_t end = peek().end;
    expect(Tok::RBrace);
    proto->source = std::string(text_.substr(start, end - start));
    return checked(block_literal(std::move(proto)));
  }

  std::string_view text_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  int nesting_ = 0;
  // May be null, when the caller wants no report on functions and macros.
  CompileInfo* info_;
  // Enclosing blocks, outermost first, with the program root at index 0; not owned.
  std::vector<BlockProto*> scopes_;
};

// A count and not a flag, so that leaving an inner NoCompileScope doesn't lift the ban of an outer
// one.
int no_compile_depth = 0;

// Compiles, throwing the lexer's SyntaxFail / ComplexityFail.
Rc<Program> parse(std::string_view text, CompileInfo* info) {
  if (no_compile_depth > 0) fail(EG_UNSUPPORTED, 0, "compiling text inside SQL: " + std::string(text));
  Rc<Program> p = make<Program>();
  // The program keeps its own copy, so the caller's text may go away once this returns.
  p->text = std::string(text);
  p->root.source = p->text;
  Parser(p->text, info).program(p->root);
  return p;
}

Rc<ErrorObj> compile_error(std::string_view text, bool complexity) {
  Rc<ErrorObj> e = complexity ? make_error(EG_COMPLEXITY, 0, std::string(text))
                              : make_error(EG_SYNTAX, 1449, std::string(text));
  e->args = Value::array(std::vector<Value>{Value::chars(text)});
  return e;
}

}  // namespace

Rc<Program> compile_program(std::string_view text, CompileInfo* info) {
  try {
    return parse(text, info);
  } catch (const lex::SyntaxFail&) {
    fail(compile_error(text, false));
  } catch (const lex::ComplexityFail&) {
    fail(compile_error(text, true));
  }
}

Rc<Program> compile_program(std::string_view text) { return compile_program(text, nullptr); }

}  // namespace ast

Rc<Block> compile_expr(std::string_view text, CompileInfo* info) {
  Rc<ast::Program> p = ast::compile_program(text, info);
  // Taken before p is moved from, as the order in which call arguments are evaluated isn't fixed.
  // The pointer stays good because the root lives inside the Program that the block now holds.
  const ast::BlockProto* root = &p->root;
  return ast::make_compiled_block(std::move(p), root).block_ref();
}

Rc<Block> compile_expr(std::string_view text) { return compile_expr(text, nullptr); }

// Accepts only text that is a single block literal, such as {|x| x + 1}. Other text that parses,
// including a literal followed by a second expression, is reported as a syntax error.
Rc<Block> compile_block(std::string_view text) {
  Rc<ast::Program> p = ast::compile_program(text);
  if (p->root.body.size() == 1 && p->root.body[0]->is_block_literal()) {
    // Evaluating a block literal has no side effects: it only makes the block.
    Value v = ast::run_block(p->root, p.get(), nullptr, {});
    if (v.is_block()) return v.block_ref();
  }
  fail(ast::compile_error(text, false));
}

Value eval_text(std::string_view text) {
  // p holds the program for the whole run; the nodes being evaluated belong to it.
  Rc<ast::Program> p = ast::compile_program(text);
  return ast::run_block(p->root, p.get(), nullptr, {});
}

// Goes to parse() directly, as compile_program() would already have raised the failure. On a
// syntax or complexity failure the result is empty and *error is filled if error isn't null; on
// success *error is left alone.
Rc<Block> try_compile(std::string_view text, Rc<ErrorObj>* error, CompileInfo* info) {
  bool complexity = false;
  try {
    Rc<ast::Program> p = ast::parse(text, info);
    const ast::BlockProto* root = &p->root;
    return ast::make_compiled_block(std::move(p), root).block_ref();
  } catch (const lex::SyntaxFail&) {
  } catch (const lex::ComplexityFail&) {
    complexity = true;
  }
  if (error) *error = ast::compile_error(text, complexity);
  return Rc<Block>();
}

bool compiles(std::string_view text) { return static_cast<bool>(try_compile(text)); }

NoCompileScope::NoCompileScope() noexcept { ++ast::no_compile_depth; }
NoCompileScope::~NoCompileScope() { --ast::no_compile_depth; }

}  // namespace kwz::xb
