// xBase values: NIL, character, memo, numeric (with display width and decimals), date, logical,
// array (shared by reference), code block and object (error objects, GET objects).
//
// A Value is 16 bytes: a type tag, the numeric display attributes and an 8-byte payload.
// Heap payloads (strings, arrays, blocks, objects) are reference counted without atomics:
// the program runs on one thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kwz::xb {

// Day number of a date (Julian day number); 0 is the empty date.
using Jdn = int32_t;

enum class Type : uint8_t { Nil, Char, Memo, Num, Date, Logical, Array, Block, Object };

class Value;

// Base of every reference-counted payload.
class HeapObj {
 public:
  HeapObj() = default;
  HeapObj(const HeapObj&) = delete;
  HeapObj& operator=(const HeapObj&) = delete;
  virtual ~HeapObj() = default;
  void retain() noexcept { ++rc_; }
  void release() noexcept {
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
// GCC 12 at -O3 reports -Warray-bounds for this line where it inlines a release through a
// Value assignment whose old payload it cannot see: a false positive (rc_ is a member of a
// live object there).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    if (--rc_ == 0) delete this;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  }
  int refs() const noexcept { return rc_; }

 private:
  int rc_ = 0;
};

// Intrusive pointer to a HeapObj.
template <class T>
class Rc {
 public:
  Rc() noexcept = default;
  Rc(T* p) noexcept : p_(p) {  // NOLINT: implicit from a fresh object is the common case
    if (p_) p_->retain();
  }
  Rc(const Rc& o) noexcept : p_(o.p_) {
    if (p_) p_->retain();
  }
  Rc(Rc&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Rc(const Rc<U>& o) noexcept : p_(o.get()) {  // NOLINT: upcast
    if (p_) p_->retain();
  }
  ~Rc() {
    if (p_) p_->release();
  }
  Rc& operator=(Rc o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Rc& a, const Rc& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Rc<T> make(A&&... a) {
  return Rc<T>(new T(std::forward<A>(a)...));
}

class Str final : public HeapObj {
 public:
  explicit Str(std::string s) : s(std::move(s)) {}
  std::string s;
};

class Array;
class Block;
class Object;

class Value {
 public:
  Value() noexcept : type_(Type::Nil) { u_.i = 0; }
  Value(const Value& o) noexcept : type_(o.type_), width_(o.width_), dec_(o.dec_), u_(o.u_) {
    if (is_heap()) u_.h->retain();
  }
  Value(Value&& o) noexcept : type_(o.type_), width_(o.width_), dec_(o.dec_), u_(o.u_) {
    o.type_ = Type::Nil;
  }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      if (o.is_heap()) o.u_.h->retain();
      drop();
      type_ = o.type_, width_ = o.width_, dec_ = o.dec_, u_ = o.u_;
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      drop();
      type_ = o.type_, width_ = o.width_, dec_ = o.dec_, u_ = o.u_;
      o.type_ = Type::Nil;
    }
    return *this;
  }
  ~Value() { drop(); }

  // ---- construction ----
  static Value nil() noexcept { return Value(); }
  static Value logical(bool b) noexcept {
    Value v;
    v.type_ = Type::Logical;
    v.u_.b = b;
    return v;
  }
  // A number with `dec` decimals shown and a display width; width 0 means "the default width":
  // an integer part of at least 10 positions, plus the point and the decimals.
  static Value number(double d, int dec = 0, int width = 0) noexcept {
    Value v;
    v.type_ = Type::Num;
    v.u_.d = d;
    v.dec_ = static_cast<uint8_t>(dec < 0 ? 0 : dec > 255 ? 255 : dec);
    v.width_ = static_cast<uint8_t>(width < 0 ? 0 : width > 255 ? 255 : width);
    return v;
  }
  // Makes this value the number d with the default display, in place (a counter stepped on
  // every round of a loop).
  void set_number(double d) noexcept {
    drop();
    type_ = Type::Num;
    width_ = dec_ = 0;
    u_.d = d;
  }
  static Value integer(int64_t n, int width = 0) noexcept {
    return number(static_cast<double>(n), 0, width);
  }
  static Value chars(std::string s) { return heap(Type::Char, new Str(std::move(s))); }
  static Value chars(std::string_view s) { return chars(std::string(s)); }
  static Value chars(const char* s) { return chars(std::string(s)); }
  static Value memo(std::string s) { return heap(Type::Memo, new Str(std::move(s))); }
  static Value date(Jdn d) noexcept {
    Value v;
    v.type_ = Type::Date;
    v.u_.i = d;
    return v;
  }
  static Value empty_date() noexcept { return date(0); }
  static Value array(Rc<Array> a);
  static Value array(std::vector<Value> items);
  static Value block(Rc<Block> b);
  static Value object(Rc<Object> o);

  // ---- inspection ----
  Type type() const noexcept { return type_; }
  bool is_nil() const noexcept { return type_ == Type::Nil; }
  bool is_char() const noexcept { return type_ == Type::Char || type_ == Type::Memo; }
  bool is_memo() const noexcept { return type_ == Type::Memo; }
  bool is_num() const noexcept { return type_ == Type::Num; }
  bool is_date() const noexcept { return type_ == Type::Date; }
  bool is_logical() const noexcept { return type_ == Type::Logical; }
  bool is_array() const noexcept { return type_ == Type::Array; }
  bool is_block() const noexcept { return type_ == Type::Block; }
  bool is_object() const noexcept { return type_ == Type::Object; }
  // The VALTYPE() letter: C M N D L A B O U.
  char valtype() const noexcept;

  // Accessors; calling one on the wrong type is a programming error (checked in debug builds).
  const std::string& str() const noexcept { return static_cast<Str*>(u_.h)->s; }
  double num() const noexcept { return u_.d; }
  // The number as an integer of type T, fraction dropped, clamped to T's range (NaN gives 0),
  // so that a number typed by a user never overflows a conversion.
  template <class T = int>
  T num_as() const noexcept {
    return clamp_to<T>(u_.d);
  }
  template <class T>
  static T clamp_to(double d) noexcept {
    if (std::isnan(d)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (d <= lo) return std::numeric_limits<T>::min();
    if (d >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
  }
  int dec() const noexcept { return dec_; }
  int width() const noexcept { return width_; }  // 0 = default width
  Jdn date() const noexcept { return static_cast<Jdn>(u_.i); }
  bool logical() const noexcept { return u_.b; }
  Array& arr() const noexcept;
  Rc<Array> array_ref() const;
  Block& blk() const noexcept;
  Rc<Block> block_ref() const;
  Object& obj() const noexcept;
  Rc<Object> object_ref() const;

  // Identity of a heap payload (for == on arrays, blocks and objects).
  const void* identity() const noexcept { return is_heap() ? u_.h : nullptr; }

  // The same number with other display attributes.
  Value with_format(int dec, int width) const noexcept { return number(u_.d, dec, width); }

 private:
  static Value heap(Type t, HeapObj* h) {
    Value v;
    h->retain();
    v.type_ = t;
    v.u_.h = h;
    return v;
  }
  bool is_heap() const noexcept {
    return type_ == Type::Char || type_ == Type::Memo || type_ == Type::Array ||
           type_ == Type::Block || type_ == Type::Object;
  }
  void drop() noexcept {
    if (is_heap()) u_.h->release();
  }

  Type type_;
  uint8_t width_ = 0;
  uint8_t dec_ = 0;
  union U {
    double d;
    int64_t i;
    bool b;
    HeapObj* h;
  } u_;
};

static_assert(sizeof(Value) == 16);

// Arrays are shared by reference: copying a Value copies the reference.
class Array final : public HeapObj {
 public:
  Array() = default;
  explicit Array(std::vector<Value> v) : items(std::move(v)) {}
  std::vector<Value> items;
  size_t size() const noexcept { return items.size(); }
  // 1-based access without bound checks (callers check); see also subscript helpers in ops.h.
  Value& at1(size_t i) noexcept { return items[i - 1]; }
};

// Arguments of a call: missing arguments read as NIL.  An argument passed by reference (@x)
// can be written back through set_ref().
class Args;

// A code block. Blocks compiled from text carry their source; C++ code can make blocks from
// lambdas (make_block in func.h).
class Block : public HeapObj {
 public:
  // Evaluates the block with the given parameters (missing ones are NIL).
  virtual Value call(std::span<const Value> params) = 0;
  // The text the block was compiled from, "" for native blocks.
  virtual std::string source() const { return {}; }
};

// Objects: error objects, GET objects. Instance variables are read and written by name
// (the `:` send operator and C++ callers), methods are sent by name.
class Object : public HeapObj {
 public:
  virtual std::string_view class_name() const = 0;
  // Returns false when there is no such instance variable.
  virtual bool get(std::string_view name, Value& out) const = 0;
  virtual bool set(std::string_view name, const Value& v) = 0;
  // Returns false when there is no such method.
  virtual bool send(std::string_view method, std::span<const Value> args, Value& out) {
    return false;
  }
};

inline Value Value::array(Rc<Array> a) { return heap(Type::Array, a.get()); }
inline Value Value::array(std::vector<Value> items) {
  return heap(Type::Array, new Array(std::move(items)));
}
inline Value Value::block(Rc<Block> b) { return heap(Type::Block, b.get()); }
inline Value Value::object(Rc<Object> o) { return heap(Type::Object, o.get()); }
inline Array& Value::arr() const noexcept { return *static_cast<Array*>(u_.h); }
inline Rc<Array> Value::array_ref() const { return Rc<Array>(static_cast<Array*>(u_.h)); }
inline Block& Value::blk() const noexcept { return *static_cast<Block*>(u_.h); }
inline Rc<Block> Value::block_ref() const { return Rc<Block>(static_cast<Block*>(u_.h)); }
inline Object& Value::obj() const noexcept { return *static_cast<Object*>(u_.h); }
inline Rc<Object> Value::object_ref() const { return Rc<Object>(static_cast<Object*>(u_.h)); }

inline char Value::valtype() const noexcept {
  switch (type_) {
    case Type::Nil: return 'U';
    case Type::Char: return 'C';
    case Type::Memo: return 'M';
    case Type::Num: return 'N';
    case Type::Date: return 'D';
    case Type::Logical: return 'L';
    case Type::Array: return 'A';
    case Type::Block: return 'B';
    case Type::Object: return 'O';
  }
  return 'U';
}

}  // namespace kwz::xb
