/*
 * Evaluates xBase expressions as a tree: each node computes its result by calling eval() on its
 * children, with an Env carrying the parameter slots, the captured slots of outer blocks and the
 * running program. Assignments, compound operators and ++/-- hand the work to the target node
 * through assign_from() or update(), so the target decides when the right side runs. Code blocks
 * enter through run_block(), which binds the arguments and holds a DepthGuard against runaway
 * recursion. Macros compile their text at run time and run the result with a fresh Env. The
 * factories at the end build the nodes and store the height of each tree they compose in `depth`.
 */
#include "xbase/nodes.h"

#include <array>
#include <cmath>

#include "xbase/error.h"
#include "xbase/memvar.h"
#include "xbase/resolver.h"

namespace kwz::xb::ast {

Rc<Program> compile_program(std::string_view text);  // parser.cpp

namespace {

[[noreturn]] void no_var(const Symbol* s) { fail(EG_NOVAR, 1003, s->name); }

// Stands in when arith_fn() gets a value outside the Arith cases; the operation then yields NIL.
Value nil_fn(const Value&, const Value&) { return Value(); }

// Null children (an omitted operand) are skipped. Children of depth 2 and 5 give 6; no children at
// all give 1.
int depth_of(std::initializer_list<const Node*> kids) {
  int d = 0;
  for (const Node* k : kids)
    if (k && k->depth > d) d = k->depth;
  return d + 1;
}

// The children are passed as raw pointers because `n` already owns them. Moving a unique_ptr
// leaves the node itself where it was, so the pointers are still good here.
template <class T>
std::unique_ptr<T> with_depth(std::unique_ptr<T> n, std::initializer_list<const Node*> kids) {
  n->depth = depth_of(kids);
  return n;
}

// ---- blocks ----

Value run_body(const BlockProto& proto, const Env& env);

// A block value that can outlive the evaluation that made it. proto_ is a plain pointer into the
// tree of prog_, so the program reference keeps it valid; captured_ does the same for the
// parameters of the enclosing blocks.
class CompiledBlock final : public Block {
 public:
  CompiledBlock(Rc<Program> prog, const BlockProto* proto, Rc<HeapEnv> captured)
      : prog_(std::move(prog)), proto_(proto), captured_(std::move(captured)) {}
  Value call(std::span<const Value> params) override {
    // Arguments passed to such a block are dropped. Env::slots is left unset, which holds as long
    // as a block without parameters has no parameter reference of level 0.
    if (proto_->params.empty() && !proto_->heap_env) {
      // The common block of a compiled text or a script line: nothing to bind.
      DepthGuard guard;
      Env env;
      env.captured = captured_.get();
      env.prog = prog_.get();
      // Most such blocks hold one expression (a script line): no loop to set up.
      if (proto_->body.size() == 1) return proto_->body[0]->eval(env);
      return run_body(*proto_, env);
    }
    return run_block(*proto_, prog_.get(), captured_.get(), params);
  }
  std::string source() const override { return proto_->source; }

 private:
  Rc<Program> prog_;
  const BlockProto* proto_;
  Rc<HeapEnv> captured_;
};

// All expressions but the last run for their side effects; the last one gives the result. An empty
// body gives NIL.
Value run_body(const BlockProto& proto, const Env& env) {
  size_t n = proto.body.size();
  if (n == 0) return Value();
  for (size_t i = 0; i + 1 < n; ++i) proto.body[i]->eval(env);
  return proto.body[n - 1]->eval(env);
}

}  // namespace

// Estimates the stack in use as the distance between a local variable here and the address
// recorded by the outermost DepthGuard. This relies on a stack that grows towards lower addresses.
// With no guard active there is no base to measure from, so the answer is false.
bool stack_exhausted() noexcept {
  char probe = 0;
  if (DepthGuard::level == 0 || !DepthGuard::stack_base) return false;
  return DepthGuard::stack_base - &probe > DepthGuard::kStackBudget;
}

// The outermost entry records the stack base and is not checked; nested ones fail on either the
// level count or the stack budget. The failure comes before the increment, so a refused entry
// leaves `level` as it was.
void DepthGuard::enter(const char& probe) {
  if (level == 0) stack_base = here(probe);
  else if (level >= kMaxLevel || stack_exhausted())
    fail(EG_COMPLEXITY, 0, "EVAL", "Operation too complex");
  ++level;
}

// Binds the arguments to parameter slots and runs the body. Missing arguments stay NIL and surplus
// ones are ignored: a block with 3 parameters called with 2 values sees NIL in the third. The
// slots live on the heap when proto.heap_env is set, otherwise in a local array for up to 8
// parameters or a vector beyond that.
Value run_block(const BlockProto& proto, Program* prog, HeapEnv* captured,
                std::span<const Value> params) {
  DepthGuard guard;
  Env env;
  env.captured = captured;
  env.prog = prog;
  size_t n = proto.params.size();
  if (proto.heap_env) {
    // The new environment takes its own reference to the captured one as its parent, forming the
    // chain that ParamRef::cell() climbs. Blocks created in the body keep this environment alive
    // after the call returns.
    Rc<HeapEnv> h = make<HeapEnv>(n, Rc<HeapEnv>(captured));
    for (size_t i = 0; i < n && i < params.size(); ++i) h->slots[i] = params[i];
    env.slots = h->slots.data();
    // BlockLit reads `self` to capture these slots. In the two non-heap cases below it is not set,
    // because their slots vanish when this function returns.
    env.self = h.get();
    return run_body(proto, env);
  }
  if (n == 0) return run_body(proto, env);
  if (n <= 8) {
    std::array<Value, 8> slots;
    for (size_t i = 0; i < n && i < params.size(); ++i) slots[i] = params[i];
    env.slots = slots.data();
    return run_body(proto, env);
  }
  std::vector<Value> slots(n);
  for (size_t i = 0; i < n && i < params.size(); ++i) slots[i] = params[i];
  env.slots = slots.data();
  return run_body(proto, env);
}

// Default for nodes that cannot be a target, such as literals or calls: assigning to them is a
// syntax error raised at run time.
void Node::assign(const Env&, const Value&) const {
  fail(EG_SYNTAX, 1449, "assignment", "Syntax error");
}

// Runs the right side first, then assigns. Targets with operands of their own (alias, subscript,
// object) override this to evaluate those operands before the right side.
Value Node::assign_from(const Env& env, const Node& rhs) const {
  Value v = rhs.eval(env);
  assign(env, v);
  return v;
}

Value Node::update(const Env&, BinFn, const Node*, bool) const {
  fail(EG_SYNTAX, 1449, "assignment", "Syntax error");
}

namespace {

// The new value of a read-modify-write.
Value apply(BinFn fn, const Value& old, const Node* rhs, const Env& env) {
  // ++ and -- come without a right side; their functions ignore the second operand, so NIL fills
  // the place.
  if (!rhs) return fn(old, Value());
  Value r = rhs->eval(env);
  return fn(old, r);
}

// ---- literals and names ----

class Literal final : public Node {
 public:
  explicit Literal(Value v) : v_(std::move(v)) {}
  Value eval(const Env&) const override { return v_; }

 private:
  Value v_;
};

// Memvar read-modify-write shared by unaliased names and M->.
Value update_memvar(const Symbol* s, const Env& env, BinFn fn, const Node* rhs, bool post) {
  // A missing variable is reported before the right side runs, so its side effects do not happen
  // in that case.
  Value* cell = memvar_cell(s);
  if (!cell) no_var(s);
  // A copy, since the right side may itself change the variable. With x at 5, x += 3 works on 5
  // and stores 8; x++ stores 6 and returns this 5.
  Value old = *cell;
  Value nv = apply(fn, old, rhs, env);
  // Looks the name up again instead of writing through `cell`: the right side may have released
  // the binding or hidden it with a newer one, and the pointer would then be stale or reach the
  // wrong variable.
  memvar_put(s, nv);
  return post ? old : nv;
}

// An unaliased name. A field hides a memvar of the same name in reads, assignments and updates;
// surely_no_field() lets the node skip the field lookup altogether.
class NameRef final : public Node {
 public:
  explicit NameRef(const Symbol* s) : s_(s) {}
  Value eval(const Env&) const override {
    FieldResolver& r = field_resolver();
    if (!r.surely_no_field(*s_)) {
      Value out;
      if (r.read_field(*s_, out)) return out;
    }
    if (const Value* cell = memvar_cell(s_)) return *cell;
    no_var(s_);
  }
  bool assignable() const override { return true; }
  void assign(const Env&, const Value& v) const override {
    FieldResolver& r = field_resolver();
    // When no field takes the value, memvar_put() assigns the visible memvar or creates a private.
    // So assigning an unknown name succeeds, while reading one raises EG_NOVAR.
    if (r.surely_no_field(*s_) || !r.write_field(*s_, v)) memvar_put(s_, v);
  }
  Value assign_from(const Env& env, const Node& rhs) const override {
    Value v = rhs.eval(env);
    // The qualified call skips virtual dispatch; the order of steps is that of the base version.
    NameRef::assign(env, v);
    return v;
  }
  Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const override {
    Value old;
    FieldResolver& r = field_resolver();
    // A successful read settles that the target is a field, and the result goes back to the field.
    // Otherwise the whole update runs on the memvar, without creating it when missing.
    if (!r.surely_no_field(*s_) && r.read_field(*s_, old)) {
      Value nv = apply(fn, old, rhs, env);
      field_resolver().write_field(*s_, nv);
      return post ? old : nv;
    }
    return update_memvar(s_, env, fn, rhs, post);
  }
  // Fields have no cell to point to, so @name reaches the memvar even where a field hides it.
  // Without a memvar the result is null, and ArgList falls back to eval(), which may read the
  // field or raise EG_NOVAR.
  Value* ref(const Env&) const override { return memvar_cell(s_); }

 private:
  const Symbol* s_;
};

// A name that skips fields entirely. AliasField also builds temporary ones for M-> and MEMVAR->,
// so both routes share the same lookup and error.
class MemvarRef final : public Node {
 public:
  explicit MemvarRef(const Symbol* s) : s_(s) {}
  Value eval(const Env&) const override {
    if (const Value* cell = memvar_cell(s_)) return *cell;
    no_var(s_);
  }
  bool assignable() const override { return true; }
  void assign(const Env&, const Value& v) const override { memvar_put(s_, v); }
  Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const override {
    return update_memvar(s_, env, fn, rhs, post);
  }
  // Raises instead of returning null, since there is no field to fall back on.
  Value* ref(const Env&) const override {
    if (Value* cell = memvar_cell(s_)) return cell;
    no_var(s_);
  }

 private:
  const Symbol* s_;
};

// A name that must be a field: reads and writes raise EG_NOVAR when the resolver finds none, even
// if a memvar of that name exists.
class FieldRef final : public Node {
 public:
  explicit FieldRef(const Symbol* s) : s_(s) {}
  Value eval(const Env&) const override {
    Value out;
    if (field_resolver().read_field(*s_, out)) return out;
    no_var(s_);
  }
  bool assignable() const override { return true; }
  void assign(const Env&, const Value& v) const override {
    if (!field_resolver().write_field(*s_, v)) no_var(s_);
  }
  Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const override {
    Value old = eval(env);
    Value nv = apply(fn, old, rhs, env);
    assign(env, nv);
    return post ? old : nv;
  }

 private:
  const Symbol* s_;
};

// A block parameter, addressed by how many blocks to climb and by its slot there. Both numbers
// must match the nesting in which the node is evaluated.
class ParamRef final : public Node {
 public:
  ParamRef(int up, int index) : up_(up), index_(index) {}
  Value* cell(const Env& env) const {
    if (up_ == 0) return env.slots + index_;
    // Level 1 is the captured environment itself, so the loop climbs one step less than up_: for
    // up_ = 2 it moves once, to the parent of the captured environment.
    HeapEnv* h = env.captured;
    for (int i = 1; i < up_; ++i) h = h->parent.get();
    return h->slots.data() + index_;
  }
  Value eval(const Env& env) const override { return *cell(env); }
  bool assignable() const override { return true; }
  void assign(const Env& env, const Value& v) const override { *cell(env) = v; }
  Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const override {
    // Copied, not referenced, because the right side may assign this same parameter while the old
    // value is still needed for the operation and for a postfix result.
    Value old = *cell(env);
    Value nv = apply(fn, old, rhs, env);
    *cell(env) = nv;
    return post ? old : nv;
  }
  Value* ref(const Env& env) const override { return cell(env); }

 private:
  int up_, index_;
};

// ---- aliases ----

enum class AliasKind { Area, Memvar, Field };

// The text is `upper` in any case (an alias is evaluated on every use: no copy of it).
bool is_name(const std::string& text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Sorts an alias value by where its names live. A number, or any text other than the four reserved
// words, means a work area. Case does not matter but blanks do: "m" is Memvar, "M " is Area.
AliasKind alias_kind(const Value& a) {
  if (!a.is_char()) return AliasKind::Area;
  const std::string& t = a.str();
  if (is_name(t, "M") || is_name(t, "MEMVAR")) return AliasKind::Memvar;
  if (is_name(t, "FIELD") || is_name(t, "_FIELD")) return AliasKind::Field;
  return AliasKind::Area;
}

class AliasField final : public Node {
 public:
  AliasField(NodeP alias, const Symbol* name, NodeP name_node)
      : alias_(std::move(alias)), name_(name), name_node_(std::move(name_node)) {}
  // The name is either fixed, with its symbol known when the node is built, or computed by
  // name_node_ and interned again on each use. When name_ is null, name_node_ must be set.
  const Symbol* name(const Env& env) const {
    if (name_) return name_;
    Value t = name_node_->eval(env);
    return intern(t.str());
  }
  Value eval(const Env& env) const override {
    Value a = alias_->eval(env);
    const Symbol* s = name(env);
    switch (alias_kind(a)) {
      case AliasKind::Memvar: return MemvarRef(s).eval(env);
      case AliasKind::Field: return FieldRef(s).eval(env);
      case AliasKind::Area: break;
    }
    return field_resolver().read_alias_field(a, *s);
  }
  bool assignable() const override { return true; }
  void assign(const Env& env, const Value& v) const override {
    Value a = alias_->eval(env);
    write(env, a, name(env), v);
  }
  // Alias and name are settled before the right side runs, so a right side that changes the
  // variables they come from does not redirect the write.
  Value assign_from(const Env& env, const Node& rhs) const override {
    Value a = alias_->eval(env);
    const Symbol* s = name(env);
    Value v = rhs.eval(env);
    write(env, a, s, v);
    return v;
  }
  static void write(const Env& env, const Value& a, const Symbol* s, const Value& v) {
    switch (alias_kind(a)) {
      case AliasKind::Memvar: return MemvarRef(s).assign(env, v);
      case AliasKind::Field: return FieldRef(s).assign(env, v);
      case AliasKind::Area: break;
    }
    field_resolver().write_alias_field(a, *s, v);
  }
  Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const override {
    Value old = eval(env);
    Value nv = apply(fn, old, rhs, env);
    assign(env, nv);
    return post ? old : nv;
  }
  Value* ref(const Env& env) const override {
    Value a = alias_->eval(env);
    // Of the three kinds only a memvar has a cell. Null makes ArgList evaluate the node and pass
    // its value instead.
    if (alias_kind(a) == AliasKind::Memvar) return MemvarRef(name(env)).ref(env);
    return nullptr;
  }

 private:
  NodeP alias_;
  const Symbol* name_;
  NodeP name_node_;
};

class InArea final : public Node {
 public:
  InArea(NodeP alias, NodeP list) : alias_(std::move(alias)), list_(std::move(list)) {}
  Value eval(const Env& env) const override {
    Value a = alias_->eval(env);
    // M-> and FIELD-> name no work area, so the list simply runs in the current one. For the
    // others the resolver gets the list as a callback.
    if (alias_kind(a) != AliasKind::Area) return list_->eval(env);
    return field_resolver().in_area(a, [&] { return list_->eval(env); });
  }

 private:
  NodeP alias_, list_;
};

// ---- subscripts and members ----

class Subscript final : public Node {
 public:
  Subscript(NodeP base, NodeP index) : base_(std::move(base)), index_(std::move(index)) {}
  Value eval(const Env& env) const override {
    Value b = base_->eval(env);
    Value i = index_->eval(env);
    if (b.is_array() && i.is_num()) {
      // The bounds are compared as doubles before the cast, so negative, huge or NaN subscripts
      // never reach the conversion to size_t. With 3 elements, 3.9 passes (below 4) and truncates
      // to element 3, while 0.5 fails. What fails here goes on to xb_subscript().
      double d = i.num();
      Array& a = b.arr();
      if (d >= 1 && d < static_cast<double>(a.size()) + 1)
        return a.items[static_cast<size_t>(d) - 1];
    }
    return xb_subscript(b, i);
  }
  bool assignable() const override { return true; }
  void assign(const Env& env, const Value& v) const override {
    Value b = base_->eval(env);
    Value i = index_->eval(env);
    xb_subscript_assign(b, i, v);
  }
  Value assign_from(const Env& env, const Node& rhs) const override {
    // Base and index are fixed before the right side runs. With i at 2, a[i] := i++ stores 2 into
    // element 2, although i is 3 by the time of the store.
    Value b = base_->eval(env);
    Value i = index_->eval(env);
    Value v = rhs.eval(env);
    xb_subscript_assign(b, i, v);
    return v;
  }
  Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const override {
    // Base and index are evaluated once and serve both the read and the write, so a[i++] += 1
    // advances i by one step, not two.
    Value b = base_->eval(env);
    Value i = index_->eval(env);
    Value old = xb_subscript(b, i);
    Value nv = apply(fn, old, rhs, env);
    xb_subscript_assign(b, i, nv);
    return post ? old : nv;
  }

 private:
  NodeP base_, index_;
};

// Raises the error for a message the value does not answer, with a separate code for failed
// assignments. The receiver goes into the error's arguments.
[[noreturn]] void no_method(const Value& o, const std::string& name, bool assign) {
  Rc<ErrorObj> e = assign ? make_error(EG_NOVARMETHOD, 1005, name)
                          : make_error(EG_NOMETHOD, 1004, name);
  e->args = Value::array(std::vector<Value>{o});
  fail(e);
}

class Member final : public Node {
 public:
  Member(NodeP obj, std::string name) : obj_(std::move(obj)), name_(std::move(name)) {}
  Value eval(const Env& env) const override {
    Value o = obj_->eval(env);
    Value out;
    if (o.is_object() && o.obj().get(name_, out)) return out;
    no_method(o, name_, false);
  }
  bool assignable() const override { return true; }
  void assign(const Env& env, const Value& v) const override {
    Value o = obj_->eval(env);
    set_on(o, v);
  }
  Value assign_from(const Env& env, const Node& rhs) const override {
    Value o = obj_->eval(env);
    Value v = rhs.eval(env);
    set_on(o, v);
    return v;
  }
  // A value that is not an object and an object that refuses the name end in the same error.
  void set_on(const Value& o, const Value& v) const {
    if (!o.is_object() || !o.obj().set(name_, v)) no_method(o, name_, true);
  }
  Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const override {
    Value o = obj_->eval(env);
    Value old;
    // The member must be readable before the right side is run; a failure here is reported as a
    // read, one at the store below as an assignment.
    if (!o.is_object() || !o.obj().get(name_, old)) no_method(o, name_, false);
    Value nv = apply(fn, old, rhs, env);
    if (!o.obj().set(name_, nv)) no_method(o, name_, true);
    return post ? old : nv;
  }

 private:
  NodeP obj_;
  std::string name_;
};

// Arguments of a call, evaluated into a buffer on the stack when few.
class ArgList {
 public:
  ArgList(const std::vector<NodeP>& nodes, const std::vector<bool>& by_ref, const Env& env)
      : n_(nodes.size()) {
    // Up to 6 arguments stay in the arrays inside this object; a seventh moves all of them to the
    // vectors. values() and refs() repeat this test and must stay in step with it.
    if (n_ > vals_.size()) {
      heap_vals_.resize(n_);
      heap_refs_.resize(n_);
    }
    Value* v = values();
    Value** r = refs();
    bool any_ref = false;
    for (size_t i = 0; i < n_; ++i) {
      // The inline pointer array starts uninitialised, so each entry has to be cleared, including
      // those of omitted arguments.
      r[i] = nullptr;
      const Node* a = nodes[i].get();
      // An omitted argument, as in F(1,,3), keeps its place and reads as NIL.
      if (!a) continue;
      if (by_ref[i]) {
        if (Value* cell = a->ref(env)) {
          // A by-reference argument supplies both its current value and its cell. When ref() has
          // no cell to offer, the argument is evaluated below and passed by value.
          v[i] = *cell;
          r[i] = cell;
          any_ref = true;
          continue;
        }
      }
      v[i] = a->eval(env);
    }
    refs_used_ = any_ref;
  }
  // The result holds spans into this object, so the ArgList must outlive the Args made from it.
  // The cells are included when at least one argument really is by reference.
  Args args() {
    std::span<const Value> vs(values(), n_);
    if (!refs_used_) return Args(vs);
    return Args(vs, std::span<Value* const>(refs(), n_));
  }
  std::span<const Value> values_span() { return {values(), n_}; }

 private:
  Value* values() { return n_ > vals_.size() ? heap_vals_.data() : vals_.data(); }
  Value** refs() { return n_ > vals_.size() ? heap_refs_.data() : refs_.data(); }
  size_t n_;
  bool refs_used_ = false;
  std::array<Value, 6> vals_;
  std::array<Value*, 6> refs_;
  std::vector<Value> heap_vals_;
  std::vector<Value*> heap_refs_;
};

class Send final : public Node {
 public:
  // Message arguments go by value: the flags ArgList needs are all false.
  Send(NodeP obj, std::string name, std::vector<NodeP> args)
      : obj_(std::move(obj)), name_(std::move(name)), args_(std::move(args)),
        by_ref_(args_.size(), false) {}
  Value eval(const Env& env) const override {
    Value o = obj_->eval(env);
    ArgList al(args_, by_ref_, env);
    Value out;
    if (o.is_object()) {
      if (o.obj().send(name_, al.values_span(), out)) return out;
      // Without arguments, a message the object does not answer is tried as a data member, so
      // obj:name() also reads plain data.
      if (args_.empty() && o.obj().get(name_, out)) return out;
    }
    no_method(o, name_, false);
  }

 private:
  NodeP obj_;
  std::string name_;
  std::vector<NodeP> args_;
  std::vector<bool> by_ref_;
};

// ---- calls ----

[[noreturn]] void no_func(const std::string& name) { fail(EG_NOFUNC, 1001, name); }

class Call final : public Node {
 public:
  Call(FuncEntry* fn, std::vector<NodeP> args, std::vector<bool> by_ref)
      : fn_(fn), args_(std::move(args)), by_ref_(std::move(by_ref)) {}
  Value eval(const Env& env) const override {
    // The function is read from its slot at each evaluation, so it may be registered after the
    // expression was compiled. An unknown function is reported before any argument is evaluated.
    NativeFn f = fn_->fn;
    if (!f) no_func(fn_->name);
    ArgList al(args_, by_ref_, env);
    Args a = al.args();
    return f(a);
  }

 private:
  FuncEntry* fn_;
  std::vector<NodeP> args_;
  std::vector<bool> by_ref_;
};

// One-argument calls without @: the common case in filters (UPPER(NAME), DTOS(D)).
class Call1 final : public Node {
 public:
  Call1(FuncEntry* fn, NodeP arg) : fn_(fn), arg_(std::move(arg)) {}
  Value eval(const Env& env) const override {
    NativeFn f = fn_->fn;
    if (!f) no_func(fn_->name);
    Value v = arg_->eval(env);
    // The span points at the local `v`, which lives until the function has returned.
    Args a(std::span<const Value>(&v, 1));
    return f(a);
  }

 private:
  FuncEntry* fn_;
  NodeP arg_;
};

class MacroCall final : public Node {
 public:
  MacroCall(NodeP name, std::vector<NodeP> args, std::vector<bool> by_ref)
      : name_(std::move(name)), args_(std::move(args)), by_ref_(std::move(by_ref)) {}
  Value eval(const Env& env) const override {
    Value t = name_->eval(env);
    // The name is computed at each call and normalised to the form used for lookup: "upper  "
    // finds UPPER. An unknown name shows as an entry whose fn is null.
    std::string n = upper_name(t.str());
    while (!n.empty() && n.back() == ' ') n.pop_back();
    FuncEntry* e = function_slot(n);
    if (!e->fn) no_func(e->name);
    ArgList al(args_, by_ref_, env);
    Args a = al.args();
    return e->fn(a);
  }

 private:
  NodeP name_;
  std::vector<NodeP> args_;
  std::vector<bool> by_ref_;
};

// ---- control and logic ----

class Iif final : public Node {
 public:
  Iif(NodeP c, NodeP a, NodeP b) : c_(std::move(c)), a_(std::move(a)), b_(std::move(b)) {}
  Value eval(const Env& env) const override {
    // Just the chosen branch is evaluated, so the other one may hold an expression that would
    // fail. An omitted branch gives NIL.
    Value c = c_->eval(env);
    bool yes = c.is_logical() ? c.logical() : xb_logical_operand(c, 1066, "IIF");
    const Node* n = yes ? a_.get() : b_.get();
    return n ? n->eval(env) : Value();
  }

 private:
  NodeP c_, a_, b_;
};

class And final : public Node {
 public:
  And(NodeP a, NodeP b) : a_(std::move(a)), b_(std::move(b)) {}
  Value eval(const Env& env) const override {
    // A false left side ends the evaluation: the right side is not run and its type is not
    // checked, so .F. .AND. 5 is .F. without an error. Operands that are not logical go through
    // xb_logical_operand().
    Value l = a_->eval(env);
    if (!(l.is_logical() ? l.logical() : xb_logical_operand(l, 1078, ".AND.")))
      return Value::logical(false);
    Value r = b_->eval(env);
    return Value::logical(r.is_logical() ? r.logical() : xb_logical_operand(r, 1078, ".AND."));
  }

 private:
  NodeP a_, b_;
};

class Or final : public Node {
 public:
  Or(NodeP a, NodeP b) : a_(std::move(a)), b_(std::move(b)) {}
  Value eval(const Env& env) const override {
    // Mirror of And: a true left side gives .T. without running or checking the right one.
    Value l = a_->eval(env);
    if (l.is_logical() ? l.logical() : xb_logical_operand(l, 1079, ".OR."))
      return Value::logical(true);
    Value r = b_->eval(env);
    return Value::logical(r.is_logical() ? r.logical() : xb_logical_operand(r, 1079, ".OR."));
  }

 private:
  NodeP a_, b_;
};

class Not final : public Node {
 public:
  explicit Not(NodeP a) : a_(std::move(a)) {}
  Value eval(const Env& env) const override {
    Value v = a_->eval(env);
    if (v.is_logical()) return Value::logical(!v.logical());
    return Value::logical(!xb_logical_operand(v, 1077, ".NOT."));
  }

 private:
  NodeP a_;
};

class Relation final : public Node {
 public:
  Relation(RelOp op, NodeP a, NodeP b) : op_(op), a_(std::move(a)), b_(std::move(b)) {}
  Value eval(const Env& env) const override {
    Value l = a_->eval(env);
    Value r = b_->eval(env);
    // Two numbers are compared here directly, where = and == mean the same. Contains has no
    // meaning for numbers, so it leaves the switch and falls through to xb_relation() along with
    // the other type combinations.
    if (l.is_num() && r.is_num()) {
      double x = l.num(), y = r.num();
      switch (op_) {
        case RelOp::Eq:
        case RelOp::ExactEq: return Value::logical(x == y);
        case RelOp::Ne: return Value::logical(x != y);
        case RelOp::Lt: return Value::logical(x < y);
        case RelOp::Le: return Value::logical(x <= y);
        case RelOp::Gt: return Value::logical(x > y);
        case RelOp::Ge: return Value::logical(x >= y);
        case RelOp::Contains: break;
      }
    } else if (op_ == RelOp::Contains && l.is_char() && r.is_char()) {
      const std::string& a = l.str();
      // An empty text is contained in nothing. The explicit test is needed because find("")
      // succeeds at position 0.
      return Value::logical(!a.empty() && r.str().find(a) != std::string::npos);
    }
    return xb_relation(op_, l, r);
  }

 private:
  RelOp op_;
  NodeP a_, b_;
};

Value fn_add(const Value& a, const Value& b) { return xb_add(a, b); }
Value fn_sub(const Value& a, const Value& b) { return xb_sub(a, b); }
Value fn_mul(const Value& a, const Value& b) { return xb_mul(a, b); }
Value fn_div(const Value& a, const Value& b) { return xb_div(a, b); }
Value fn_mod(const Value& a, const Value& b) { return xb_mod(a, b); }
Value fn_pow(const Value& a, const Value& b) { return xb_pow(a, b); }
// The unused second operand gives these the BinFn signature, so that ++ and -- can go through the
// same update() as the compound operators.
Value fn_inc(const Value& a, const Value&) { return xb_inc(a); }
Value fn_dec(const Value& a, const Value&) { return xb_dec(a); }

class ArithNode final : public Node {
 public:
  ArithNode(Arith op, NodeP a, NodeP b) : op_(op), a_(std::move(a)), b_(std::move(b)) {}
  Value eval(const Env& env) const override {
    Value l = a_->eval(env);
    Value r = b_->eval(env);
    if (l.is_num() && r.is_num()) {
      // The number of decimals follows the operands: a sum or difference takes the larger count, a
      // product takes the total. 1.25 + 2.5 keeps 2 decimals, 1.25 * 2.5 gets 3. Division,
      // modulus, power and non-numeric operands go to the general functions.
      int d = l.dec() > r.dec() ? l.dec() : r.dec();
      if (op_ == Arith::Add) return num_result(l.num() + r.num(), d);
      if (op_ == Arith::Sub) return num_result(l.num() - r.num(), d);
      if (op_ == Arith::Mul) return num_result(l.num() * r.num(), l.dec() + r.dec());
    }
    return arith_fn(op_)(l, r);
  }

 private:
  Arith op_;
  NodeP a_, b_;
};

class Negate final : public Node {
 public:
  explicit Negate(NodeP a) : a_(std::move(a)) {}
  Value eval(const Env& env) const override { return xb_neg(a_->eval(env)); }

 private:
  NodeP a_;
};

class UnaryPlus final : public Node {
 public:
  explicit UnaryPlus(NodeP a) : a_(std::move(a)) {}
  Value eval(const Env& env) const override { return xb_plus(a_->eval(env)); }

 private:
  NodeP a_;
};

// ---- assignment ----

class Assign final : public Node {
 public:
  Assign(NodeP t, NodeP v) : t_(std::move(t)), v_(std::move(v)) {}
  // Passes the right side as a node, not a value, so the target can evaluate its own operands
  // first. The result is the value assigned, which is what makes a := b := 5 work.
  Value eval(const Env& env) const override { return t_->assign_from(env, *v_); }

 private:
  NodeP t_, v_;
};

class Compound final : public Node {
 public:
  Compound(NodeP t, BinFn fn, NodeP v) : t_(std::move(t)), fn_(fn), v_(std::move(v)) {}
  Value eval(const Env& env) const override { return t_->update(env, fn_, v_.get(), false); }

 private:
  NodeP t_;
  BinFn fn_;
  NodeP v_;
};

class IncDec final : public Node {
 public:
  IncDec(NodeP t, bool inc, bool post) : t_(std::move(t)), inc_(inc), post_(post) {}
  Value eval(const Env& env) const override {
    // A null right side marks the unary form. With x at 5, x++ returns 5 and ++x returns 6; both
    // leave 6.
    return t_->update(env, inc_ ? fn_inc : fn_dec, nullptr, post_);
  }

 private:
  NodeP t_;
  bool inc_, post_;
};

// ---- lists, arrays, blocks ----

class List final : public Node {
 public:
  explicit List(std::vector<NodeP> items) : items_(std::move(items)) {}
  Value eval(const Env& env) const override {
    // The items must not be empty, as back() is used below. Writing i + 1 < size() avoids the
    // wrap-around that size() - 1 would have at zero.
    for (size_t i = 0; i + 1 < items_.size(); ++i) items_[i]->eval(env);
    return items_.back()->eval(env);
  }

 private:
  std::vector<NodeP> items_;
};

class ArrayLit final : public Node {
 public:
  explicit ArrayLit(std::vector<NodeP> items) : items_(std::move(items)) {}
  Value eval(const Env& env) const override {
    std::vector<Value> v;
    v.reserve(items_.size());
    // An omitted item becomes a NIL element, so {1,,3} has three elements.
    for (const NodeP& n : items_) v.push_back(n ? n->eval(env) : Value());
    return Value::array(std::move(v));
  }

 private:
  std::vector<NodeP> items_;
};

class BlockLit final : public Node {
 public:
  explicit BlockLit(std::unique_ptr<BlockProto> p) : p_(std::move(p)) {}
  bool is_block_literal() const override { return true; }
  Value eval(const Env& env) const override {
    // env.self is set when the enclosing block keeps its parameters on the heap. Blocks made
    // during the same call share that environment, so an assignment to a captured parameter in one
    // is seen by the others.
    Rc<HeapEnv> captured(p_->captures ? env.self : nullptr);
    return Value::block(
        Rc<Block>(new CompiledBlock(Rc<Program>(env.prog), p_.get(), std::move(captured))));
  }

 private:
  std::unique_ptr<BlockProto> p_;
};

// ---- macros ----

class MacroText final : public Node {
 public:
  explicit MacroText(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
  Value eval(const Env& env) const override {
    // A macro made of one expression returns its text directly. Otherwise the pieces are joined in
    // order: the literal "A" followed by an expression giving "1" yields "A1".
    if (pieces_.size() == 1 && pieces_[0].expr) return text_of(pieces_[0].expr->eval(env));
    std::string s;
    for (const Piece& p : pieces_) {
      if (!p.expr) {
        s += p.text;
        continue;
      }
      Value v = text_of(p.expr->eval(env));
      s += v.str();
    }
    return Value::chars(std::move(s));
  }

 private:
  // Macro text must be a character value. For anything else an argument error is raised that a
  // handler may answer with a substitute; a character substitute is used in its place, any other
  // leads to the error being thrown.
  static Value text_of(Value v) {
    if (v.is_char()) return v;
    Rc<ErrorObj> e = make_error(EG_ARG, 1065, "&");
    e->args = Value::array(std::vector<Value>{v});
    e->canSubstitute = true;
    Value r = raise_substitute(e);
    if (r.is_char()) return r;
    throw XbError(e);
  }
  std::vector<Piece> pieces_;
};

class MacroEval final : public Node {
 public:
  explicit MacroEval(NodeP text) : text_(std::move(text)) {}
  // Each use holds its own reference to the compiled text: the text may evaluate this same
  // node again with another text (a block that runs its argument as a macro), which replaces
  // the cache while the outer program still runs.
  Value eval(const Env& env) const override {
    Rc<Program> p = program(env);
    // The text runs as a block of its own, without captured slots or arguments, so its names
    // cannot reach the parameters of the surrounding block.
    return run_block(p->root, p.get(), nullptr, {});
  }
  bool assignable() const override { return true; }
  void assign(const Env& env, const Value& v) const override {
    Rc<Program> p = program(env);
    // Assigning bypasses run_block(), so the guard is taken here to count this nesting as well.
    DepthGuard guard;
    target(p.get()).assign(root_env(p.get()), v);
  }
  Value update(const Env& env, BinFn fn, const Node* rhs, bool post) const override {
    // The right side belongs to the surrounding expression and needs its `env`, while the target
    // runs in the macro's own. It is therefore evaluated first and handed over as a literal; for
    // ++ and -- it stays null.
    Value r = rhs ? rhs->eval(env) : Value();
    Rc<Program> p = program(env);
    DepthGuard guard;
    Literal lit(r);
    return target(p.get()).update(root_env(p.get()), fn, rhs ? &lit : nullptr, post);
  }
  Value* ref(const Env& env) const override {
    Rc<Program> p = program(env);
    // Text with several expressions names no single variable; null makes the caller pass the value
    // instead.
    if (p->root.body.size() != 1) return nullptr;
    return p->root.body[0]->ref(root_env(p.get()));
  }

 private:
  // The compiled text, kept while the text stays the same.
  Rc<Program> program(const Env& env) const {
    Value t = text_->eval(env);
    // Compiles again when the text differs from the cached program's. If compilation throws, the
    // assignment does not happen and the previous program stays cached.
    if (!cache_ || t.str() != cache_->text) cache_ = compile_program(t.str());
    return cache_;
  }
  static Env root_env(Program* p) {
    Env e;
    e.prog = p;
    return e;
  }
  // A macro can be a target when its text is exactly one assignable expression: "A" or "B[2]"
  // qualifies, while "A,B" or "A+1" is a syntax error.
  static const Node& target(Program* p) {
    if (p->root.body.size() != 1 || !p->root.body[0]->assignable())
      fail(EG_SYNTAX, 1449, p->text, "Syntax error");
    return *p->root.body[0];
  }
  NodeP text_;
  mutable Rc<Program> cache_;
};

}  // namespace

// ---- constructors ----

NodeP literal(Value v) { return std::make_unique<Literal>(std::move(v)); }
NodeP name_ref(const Symbol* s) { return std::make_unique<NameRef>(s); }
NodeP memvar_ref(const Symbol* s) { return std::make_unique<MemvarRef>(s); }
NodeP field_ref(const Symbol* s) { return std::make_unique<FieldRef>(s); }
NodeP param_ref(int up, int index) { return std::make_unique<ParamRef>(up, index); }

NodeP alias_field(NodeP alias, const Symbol* name, NodeP name_node) {
  // The pointers are taken before the moves below, since the unique_ptr parameters are null once
  // moved from. The other factories follow the same pattern.
  const Node* a = alias.get();
  const Node* n = name_node.get();
  return with_depth(std::make_unique<AliasField>(std::move(alias), name, std::move(name_node)),
                    {a, n});
}
NodeP in_area(NodeP alias, NodeP list) {
  const Node* a = alias.get();
  const Node* l = list.get();
  return with_depth(std::make_unique<InArea>(std::move(alias), std::move(list)), {a, l});
}
NodeP subscript(NodeP base, NodeP index) {
  const Node* a = base.get();
  const Node* b = index.get();
  return with_depth(std::make_unique<Subscript>(std::move(base), std::move(index)), {a, b});
}
NodeP member(NodeP obj, std::string name) {
  const Node* o = obj.get();
  // Member names are stored in upper case, so lookups do not depend on how the text was written.
  return with_depth(std::make_unique<Member>(std::move(obj), upper_name(name)), {o});
}

namespace {
// Deepest of the children without the extra level for the parent; an empty list or one of omitted
// arguments gives 0.
int max_depth(const std::vector<NodeP>& v) {
  int d = 0;
  for (const NodeP& n : v)
    if (n && n->depth > d) d = n->depth;
  return d;
}
}  // namespace

NodeP send(NodeP obj, std::string name, std::vector<NodeP> args) {
  // Computed before `obj` and `args` are moved into the node. The object itself must not be null.
  int d = std::max(obj->depth, max_depth(args)) + 1;
  NodeP n = std::make_unique<Send>(std::move(obj), upper_name(name), std::move(args));
  n->depth = d;
  return n;
}
NodeP call(FuncEntry* fn, std::vector<NodeP> args, std::vector<bool> by_ref) {
  int d = max_depth(args) + 1;
  NodeP n;
  // A single omitted or by-reference argument still needs ArgList, so it takes the general node.
  // by_ref must have one flag per argument.
  if (args.size() == 1 && args[0] && !by_ref[0]) n = std::make_unique<Call1>(fn, std::move(args[0]));
  else n = std::make_unique<Call>(fn, std::move(args), std::move(by_ref));
  n->depth = d;
  return n;
}
NodeP macro_call(NodeP name_text, std::vector<NodeP> args, std::vector<bool> by_ref) {
  int d = std::max(name_text->depth, max_depth(args)) + 1;
  NodeP n = std::make_unique<MacroCall>(std::move(name_text), std::move(args), std::move(by_ref));
  n->depth = d;
  return n;
}
NodeP iif(NodeP c, NodeP a, NodeP b) {
  const Node* x = c.get();
  const Node* y = a.get();
  const Node* z = b.get();
  return with_depth(std::make_unique<Iif>(std::move(c), std::move(a), std::move(b)), {x, y, z});
}
NodeP and_op(NodeP a, NodeP b) {
  const Node* x = a.get();
  const Node* y = b.get();
  return with_depth(std::make_unique<And>(std::move(a), std::move(b)), {x, y});
}
NodeP or_op(NodeP a, NodeP b) {
  const Node* x = a.get();
  const Node* y = b.get();
  return with_depth(std::make_unique<Or>(std::move(a), std::move(b)), {x, y});
}
NodeP not_op(NodeP a) {
  const Node* x = a.get();
  return with_depth(std::make_unique<Not>(std::move(a)), {x});
}
NodeP relation(RelOp op, NodeP a, NodeP b) {
  const Node* x = a.get();
  const Node* y = b.get();
  return with_depth(std::make_unique<Relation>(op, std::move(a), std::move(b)), {x, y});
}
BinFn arith_fn(Arith op) {
  switch (op) {
    case Arith::Add: return fn_add;
    case Arith::Sub: return fn_sub;
    case Arith::Mul: return fn_mul;
    case Arith::Div: return fn_div;
    case Arith::Mod: return fn_mod;
    case Arith::Pow: return fn_pow;
  }
  return nil_fn;
}
NodeP arith(Arith op, NodeP a, NodeP b) {
  const Node* x = a.get();
  const Node* y = b.get();
  return with_depth(std::make_unique<ArithNode>(op, std::move(a), std::move(b)), {x, y});
}
NodeP negate(NodeP a) {
  const Node* x = a.get();
  return with_depth(std::make_unique<Negate>(std::move(a)), {x});
}
NodeP unary_plus(NodeP a) {
  const Node* x = a.get();
  return with_depth(std::make_unique<UnaryPlus>(std::move(a)), {x});
}
NodeP assign(NodeP target, NodeP value) {
  const Node* x = target.get();
  const Node* y = value.get();
  return with_depth(std::make_unique<Assign>(std::move(target), std::move(value)), {x, y});
}
NodeP compound(NodeP target, BinFn fn, NodeP value) {
  const Node* x = target.get();
  const Node* y = value.get();
  return with_depth(std::make_unique<Compound>(std::move(target), fn, std::move(value)), {x, y});
}
NodeP incdec(NodeP target, bool inc, bool post) {
  const Node* x = target.get();
  return with_depth(std::make_unique<IncDec>(std::move(target), inc, post), {x});
}
NodeP list(std::vector<NodeP> items) {
  // One item is returned unwrapped, so it keeps its own depth and can still serve as an assignment
  // target.
  if (items.size() == 1) return std::move(items[0]);
  int d = max_depth(items) + 1;
  NodeP n = std::make_unique<List>(std::move(items));
  n->depth = d;
  return n;
}
NodeP array_literal(std::vector<NodeP> items) {
  int d = max_depth(items) + 1;
  NodeP n = std::make_unique<ArrayLit>(std::move(items));
  n->depth = d;
  return n;
}
NodeP block_literal(std::unique_ptr<BlockProto> proto) {
  // The body counts towards the depth of the literal although it runs later, when the block is
  // called.
  int d = max_depth(proto->body) + 1;
  NodeP n = std::make_unique<BlockLit>(std::move(proto));
  n->depth = d;
  return n;
}
NodeP macro_text(std::vector<Piece> pieces) {
  int d = 0;
  for (const Piece& p : pieces)
    if (p.expr && p.expr->depth > d) d = p.expr->depth;
  NodeP n = std::make_unique<MacroText>(std::move(pieces));
  n->depth = d + 1;
  return n;
}
NodeP macro_eval(NodeP text) {
  const Node* x = text.get();
  return with_depth(std::make_unique<MacroEval>(std::move(text)), {x});
}

// Wraps a block that has no enclosing block, hence the null environment. `proto` must belong to
// `prog`, because the reference to `prog` is what keeps it alive.
Value make_compiled_block(Rc<Program> prog, const BlockProto* proto) {
  return Value::block(Rc<Block>(new CompiledBlock(std::move(prog), proto, Rc<HeapEnv>())));
}

}  // namespace kwz::xb::ast
