#include "xbase/memvar.h"

#include <cstddef>
#include <type_traits>
#include <vector>

#include "xbase/error.h"

namespace kwz::xb {
namespace {

struct FrameImpl;

// One binding of a name. Bindings of a name form a stack through `below`; the top is
// Symbol::memvar_top. A public belongs to public_frame().
struct Binding {
  Value value;
  const Symbol* sym = nullptr;
  Binding* below = nullptr;
  FrameImpl* owner = nullptr;
  size_t slot = 0;  // index in the owner's list
};

static_assert(std::is_standard_layout_v<Binding>);
static_assert(offsetof(Binding, value) == 0, "memvar_cell() reads the value at the binding");

struct FrameImpl {
  std::vector<Binding*> owned;  // in creation order; released ones are null
  FrameImpl* outer = nullptr;
  // Pops every binding it owns, newest first; the frame is empty after.
  void release_all();
  ~FrameImpl() { release_all(); }
};

// Privates made outside any PrivateFrame belong to the program's own activation; publics
// belong to a frame of their own that is never innermost. Both live as long as the process (no
// destruction at exit, when the symbols and other statics may already be gone).
FrameImpl& root_frame() {
  static FrameImpl* f = new FrameImpl;
  return *f;
}

FrameImpl& public_frame() {
  static FrameImpl* f = new FrameImpl;
  return *f;
}

FrameImpl*& innermost() {
  static FrameImpl* f = &root_frame();
  return f;
}

// Routines open a frame and declare a few privates on every call (a script on every row), so
// freed bindings and frames are kept for reuse instead of going back to the allocator. What
// they held is dropped at once, as a delete would.
constexpr size_t kKeptBindings = 4096;
constexpr size_t kKeptFrames = 64;

// Spare bindings are chained through `below`, spare frames through `outer`.
struct Spares {
  Binding* bindings = nullptr;
  size_t binding_count = 0;
  FrameImpl* frames = nullptr;
  size_t frame_count = 0;
};

constinit Spares g_spares{};

Spares& spares() { return g_spares; }

Binding* new_binding() {
  Spares& sp = spares();
  Binding* b = sp.bindings;
  if (!b) return new Binding;
  sp.bindings = b->below;
  --sp.binding_count;
  b->below = nullptr;
  return b;
}

void free_binding(Binding* b) {
  Spares& sp = spares();
  if (sp.binding_count >= kKeptBindings) {
    delete b;
    return;
  }
  Value old = std::move(b->value);  // released once the binding is back in a clean state
  b->sym = nullptr;
  b->owner = nullptr;
  b->slot = 0;
  b->below = sp.bindings;
  sp.bindings = b;
  ++sp.binding_count;
}

// memvar_top holds the address of the top binding's value, which is also the binding's (its
// first member of a standard-layout struct).
Binding* top(const Symbol* s) {
  return reinterpret_cast<Binding*>(static_cast<Value*>(s->memvar_top));
}
void set_top(const Symbol* s, Binding* b) { s->memvar_top = b ? &b->value : nullptr; }

void unlink(Binding* b) {
  const Symbol* s = b->sym;
  if (top(s) == b) {
    set_top(s, b->below);
  } else {
    // Not the visible one (only after unusual release orders): take it out of the stack.
    for (Binding* p = top(s); p; p = p->below)
      if (p->below == b) {
        p->below = b->below;
        break;
      }
  }
  b->owner->owned[b->slot] = nullptr;
  free_binding(b);
}

Binding* push(const Symbol* s, Value init, FrameImpl* owner) {
  Binding* b = new_binding();
  b->value = std::move(init);
  b->sym = s;
  b->below = top(s);
  b->owner = owner;
  b->slot = owner->owned.size();
  owner->owned.push_back(b);
  set_top(s, b);
  return b;
}

void FrameImpl::release_all() {
  for (size_t i = owned.size(); i-- > 0;)
    if (Binding* b = owned[i]) unlink(b);
  owned.clear();
}

}  // namespace

Value* memvar_find(const Symbol* name) {
  Binding* b = top(name);
  return b ? &b->value : nullptr;
}

Value* memvar_find(std::string_view name) { return memvar_find(intern(name)); }

Value memvar_get(std::string_view name) {
  const Symbol* s = intern(name);
  if (Value* v = memvar_find(s)) return *v;
  fail(EG_NOVAR, 1003, s->name);
}

void memvar_put(const Symbol* name, Value v) {
  if (Binding* b = top(name)) b->value = std::move(v);
  else push(name, std::move(v), innermost());
}

void memvar_put(std::string_view name, Value v) { memvar_put(intern(name), std::move(v)); }

Value& memvar_private_cell(const Symbol* name) {
  if (Binding* b = top(name)) return b->value;
  return push(name, Value(), innermost())->value;
}

bool memvar_exists(std::string_view name) { return top(intern(name)) != nullptr; }

Value& memvar_public(std::string_view name) {
  const Symbol* s = intern(name);
  if (Binding* b = top(s)) return b->value;
  return push(s, Value::logical(false), &public_frame())->value;
}

void memvar_release(std::string_view name) {
  if (Binding* b = top(intern(name))) unlink(b);
}

PrivateFrame::PrivateFrame() {
  Spares& sp = spares();
  FrameImpl* f = sp.frames;
  if (f) {
    sp.frames = f->outer;
    --sp.frame_count;
  } else {
    f = new FrameImpl;
  }
  f->outer = innermost();
  innermost() = f;
  impl_ = f;
}

PrivateFrame::~PrivateFrame() {
  FrameImpl* f = static_cast<FrameImpl*>(impl_);
  // Frames end in reverse order of creation; if one outlives an inner one, skip over it.
  if (innermost() == f) innermost() = f->outer;
  else
    for (FrameImpl* p = innermost(); p; p = p->outer)
      if (p->outer == f) {
        p->outer = f->outer;
        break;
      }
  Spares& sp = spares();
  if (sp.frame_count >= kKeptFrames) {
    delete f;
    return;
  }
  f->release_all();
  f->outer = sp.frames;
  sp.frames = f;
  ++sp.frame_count;
}

namespace {
// PRIVATE in frame f: re-created when f already owns the visible binding.
Value& declare_in(FrameImpl* f, const Symbol* name, Value init) {
  Binding* b = top(name);
  if (b && b->owner == f) {
    b->value = std::move(init);
    return b->value;
  }
  return push(name, std::move(init), f)->value;
}
}  // namespace

Value& PrivateFrame::declare(const Symbol* name, Value init) {
  return declare_in(static_cast<FrameImpl*>(impl_), name, std::move(init));
}

Value& PrivateFrame::declare(std::string_view name, Value init) {
  return declare(intern(name), std::move(init));
}

}  // namespace kwz::xb

namespace kwz::xb {

Value& memvar_private(std::string_view name, Value init) {
  return declare_in(innermost(), intern(name), std::move(init));
}

Value MemRef::get() const {
  if (Value* v = memvar_find(sym_)) return *v;
  fail(EG_NOVAR, 1003, sym_->name);
}

double MemRef::num() const {
  Value v = get();
  return v.is_num() ? v.num() : 0;
}

std::string MemRef::str() const {
  Value v = get();
  return v.is_char() ? v.str() : std::string();
}

bool MemRef::logical() const {
  Value v = get();
  return v.is_logical() && v.logical();
}

Value MemRef::item(size_t i) const {
  Value* v = memvar_find(sym_);
  if (!v || !v->is_array() || i < 1 || i > v->arr().size()) return Value();
  return v->arr().items[i - 1];
}

double memvar_num(std::string_view name) { return MemRef(name).num(); }
std::string memvar_str(std::string_view name) { return MemRef(name).str(); }
bool memvar_bool(std::string_view name) { return MemRef(name).logical(); }

}  // namespace kwz::xb
