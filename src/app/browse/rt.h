// How the browse code reaches the runtime: the screen, the keyboard, the table layer and the
// function library are called by name through the function table, as a user expression would
// call them. Entries are looked up once and kept, so a call costs an indirect jump.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/func.h"
#include "xbase/value.h"

namespace kwz::rt {

using xb::Value;

// One function of the table, bound by name (it may be registered after the binding).
class Fn {
 public:
  explicit Fn(const char* name) : e_(xb::function_slot(name)) {}
  bool exists() const noexcept { return e_->fn != nullptr; }
  // Calls it; an unregistered name raises the runtime's "no function" error.
  Value operator()(std::initializer_list<Value> args = {}) const;
  Value call(std::span<const Value> args) const;

 private:
  xb::FuncEntry* e_;
};

// Calls a routine by name when it is registered; false (and nothing done) when it is not.
// Commands written by others reach the work loop this way before and after they exist.
bool call_if_exists(std::string_view name, std::initializer_list<Value> args = {},
                    Value* result = nullptr);

// ---- values ----
inline Value num(double d) { return Value::number(d); }
inline Value chars(std::string_view s) { return Value::chars(s); }
inline Value logical(bool b) { return Value::logical(b); }
// Number of a value, 0 for anything else.
double as_num(const Value& v);
int as_int(const Value& v);
bool as_bool(const Value& v);
std::string as_str(const Value& v);
// EMPTY(): NIL, blank text, 0, .F., empty date, empty array.
bool is_empty(const Value& v);

// ---- screen ----
std::string setcolor(std::string_view colours);  // returns the colours in force before
std::string getcolor();
void say(int row, int col, std::string_view text);                     // current colour
void say(int row, int col, std::string_view text, std::string_view colour);
void box(int top, int left, int bottom, int right, std::string_view frame);
void clear(int top, int left, int bottom, int right);  // blanks in the standard colour
void scroll(int top, int left, int bottom, int right, int rows);
std::string savescreen(int top, int left, int bottom, int right);
void restscreen(int top, int left, int bottom, int right, const std::string& image);
void dispbegin();
void dispend();
int setcursor(int shape);  // returns the shape before
void setpos(int row, int col);
int maxrow();
// Frame strings of the session (ORAMKA), with a plain single-line default.
std::string oramka();

// ---- keyboard ----
int inkey(double seconds);  // < 0: no argument (buffer only)
int inkey_wait();           // INKEY(0)
int nextkey();
// Empties the type-ahead buffer, then puts the keys in, in order.
void keyboard(std::string_view keys);
void keyboard_codes(const std::vector<int>& codes);

// ---- tables ----
int recno();
int reccount();
bool bof();
bool eof();
bool deleted();
int fcount();
void dbskip(int n);
void dbgotop();
void dbgobottom();
void dbgoto(int rec);
Value fieldget(int i);
void fieldput(int i, const Value& v);
int fieldpos(std::string_view name);
std::string fieldname(int i);
bool rlock();
void dbunlock();
bool used();
struct FieldInfo {
  std::string name;
  char type = 'C';
  int len = 0;
  int dec = 0;
};
// The structure of the current work area (DBSTRUCT), empty when no table is open.
std::vector<FieldInfo> dbstruct();
int select_area();
void select_area(int area);

// ---- library ----
std::string str(double v, int len, int dec);
std::string str(const Value& v);  // STR(v) with the number's own width
std::string dtoc(const Value& d);

}  // namespace kwz::rt
