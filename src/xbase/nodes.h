// The compiled form of an expression: a tree of nodes, each evaluating itself directly.
// Internal to the compiler and evaluator.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "xbase/func.h"
#include "xbase/ops.h"
#include "xbase/symbol.h"
#include "xbase/value.h"

namespace kwz::xb::ast {

class Program;

// Parameters of a running block that inner blocks capture live on the heap.
struct HeapEnv final : HeapObj {
  explicit HeapEnv(size_t n, Rc<HeapEnv> up) : slots(n), parent(std::move(up)) {}
  std::vector<Value> slots;
  Rc<HeapEnv> parent;
};

// The environment of one block activation.
struct Env {
  Value* slots = nullptr;      // this block's parameters
  HeapEnv* captured = nullptr; // the enclosing block's parameters (lexical parent)
  HeapEnv* self = nullptr;     // this activation's parameters when they live on the heap
  Program* prog = nullptr;     // the tree being run (blocks made from literals keep it alive)
};

// Binary operator function used by compound assignment and ++/--.
using BinFn = Value (*)(const Value&, const Value&);

class Node {
 public:
  virtual ~Node() = default;
  virtual Value eval(const Env& env) const = 0;

  // Assignable nodes (names, aliased names, subscripts, members, macros) override these.
  virtual bool assignable() const { return false; }
  // target := v
  virtual void assign(const Env& env, const Value& v) const;
  // target := rhs, with the target's own operands (array and index, alias, object) evaluated
  // before rhs; returns the value assigned.
  virtual Value assign_from(const Env& env, const Node& rhs) const;
  // target := fn(target, rhs) with the target evaluated once (rhs null for ++/--: fn gets NIL);
  // returns the new value, or the old one when `post`.
  virtual Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const;
  // @target: the variable's cell, or null when it is not a variable (passed by value).
  virtual Value* ref(const Env& env) const { return nullptr; }

  virtual bool is_block_literal() const { return false; }

  // Nesting depth of the subtree (bounded by the compiler).
  int depth = 1;
};

using NodeP = std::unique_ptr<Node>;

// What a block literal compiles to.
struct BlockProto {
  std::vector<const Symbol*> params;
  std::vector<NodeP> body;  // empty: the block yields NIL
  bool heap_env = false;    // inner blocks capture these parameters
  bool captures = false;    // the body reads parameters of enclosing blocks
  std::string source;
};

// The root of a compiled text; blocks made while it runs share it.
class Program final : public HeapObj {
 public:
  BlockProto root;
  std::string text;
};

// Evaluates a block's body with an activation environment.
Value run_block(const BlockProto& proto, Program* prog, HeapEnv* captured,
                std::span<const Value> params);

// A block value running `proto` of `prog` (the program's root or one of its literals).
Value make_compiled_block(Rc<Program> prog, const BlockProto* proto);

// Compiles a text into a program whose root block holds its expression list; raises EG_SYNTAX
// (1449) or EG_COMPLEXITY through the error handler.
Rc<Program> compile_program(std::string_view text);

// Guards the nesting of block evaluations and macro expansions: a count, and the stack used
// since the outermost evaluation began (each level may hold a deep tree of its own).
class DepthGuard {
 public:
  // Inline for a level well inside both limits, as for every line of a script run per row.
  DepthGuard() {
    char probe = 0;
    if (level > 0 && level < kMaxLevel && stack_base - here(probe) <= kStackBudget) ++level;
    else enter(probe);
  }
  ~DepthGuard() { --level; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  static constexpr int kMaxLevel = 256;
  // How far below the outermost evaluation's stack address evaluation may go.
  static constexpr std::ptrdiff_t kStackBudget = 3 << 20;
  static inline int level = 0;
  static inline const char* stack_base = nullptr;

 private:
  static const char* here(const char& probe) noexcept { return &probe; }
  void enter(const char& probe);
};

// True when evaluation has used up the stack it may use (the parser checks it too, as macros
// are compiled in the middle of an evaluation).
bool stack_exhausted() noexcept;

// ---- node kinds (constructed by the parser) ----

NodeP literal(Value v);
NodeP name_ref(const Symbol* s);     // unaliased: field, then memvar
NodeP memvar_ref(const Symbol* s);   // M->, MEMVAR->
NodeP field_ref(const Symbol* s);    // FIELD->
NodeP param_ref(int up, int index);  // block parameter, `up` blocks out
// alias->name; `alias` yields an alias text or area number; `name` null means a dynamic name
// given by `name_node` (macro).
NodeP alias_field(NodeP alias, const Symbol* name, NodeP name_node);
NodeP in_area(NodeP alias, NodeP list);
NodeP subscript(NodeP base, NodeP index);
NodeP member(NodeP obj, std::string name);
NodeP send(NodeP obj, std::string name, std::vector<NodeP> args);
// A call; by_ref[i] marks @ arguments; null arguments are NIL.
NodeP call(FuncEntry* fn, std::vector<NodeP> args, std::vector<bool> by_ref);
NodeP macro_call(NodeP name_text, std::vector<NodeP> args, std::vector<bool> by_ref);
NodeP iif(NodeP c, NodeP a, NodeP b);
NodeP and_op(NodeP a, NodeP b);
NodeP or_op(NodeP a, NodeP b);
NodeP not_op(NodeP a);
NodeP relation(RelOp op, NodeP a, NodeP b);
enum class Arith : unsigned char { Add, Sub, Mul, Div, Mod, Pow };
NodeP arith(Arith op, NodeP a, NodeP b);
BinFn arith_fn(Arith op);
NodeP negate(NodeP a);
NodeP unary_plus(NodeP a);
NodeP assign(NodeP target, NodeP value);
NodeP compound(NodeP target, BinFn fn, NodeP value);
NodeP incdec(NodeP target, bool inc, bool post);
NodeP list(std::vector<NodeP> items);
NodeP array_literal(std::vector<NodeP> items);
NodeP block_literal(std::unique_ptr<BlockProto> proto);
// A macro: the text of the pieces (literal texts and variable values) ...
struct Piece {
  std::string text;
  NodeP expr;  // null: literal text
};
NodeP macro_text(std::vector<Piece> pieces);
// ... compiled and evaluated (and assignable when the text is).
NodeP macro_eval(NodeP text);

}  // namespace kwz::xb::ast
