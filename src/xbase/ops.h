// Operator semantics of the expression language, shared by the evaluator and the library
// (ASCAN compares with `=`, ASORT orders with `<`, MIN/MAX, DESCEND...).
//
// Type errors raise EG_ARG (subsystem BASE, canSubstitute) with the operator's subcode, the
// operator text as operation and the operands as args; the Value-returning functions give back
// the handler's substituted value. / and % by zero raise EG_ZERODIV (subcodes 1340, 1341),
// which the default handler substitutes with 0.
#pragma once

#include <initializer_list>
#include <string_view>

#include "xbase/value.h"

namespace kwz::xb {

// ---- comparisons ----

// `=` with the SET EXACT rules: strings as the relational operators compare them, NIL = NIL,
// NIL = x is false, numbers/dates/logicals by value. Mixed types and arrays/blocks/objects raise
// EG_ARG 1071; a substituted logical is the answer, anything else is false.
bool xb_equal(const Value& a, const Value& b);
// `==`: strings equal only with the same bytes and length (never SET EXACT); arrays, blocks and
// objects by identity; NIL == NIL. Mixed types (other than with NIL) raise EG_ARG 1070.
bool xb_exact_equal(const Value& a, const Value& b);
// Ordering of two values of one type, <0 / 0 / >0. Strings follow the `=` rule under SET EXACT
// (so "ABC" vs "AB" is 0 with EXACT OFF), dates by day number (the empty date first), logicals
// .F. before .T. Mixed types, NIL, arrays, blocks and objects raise EG_ARG with the subcode of
// `op` ("<", "<=", ">", ">=", "=", "==", "!=", ...); when the handler substitutes, 0 is returned.
int xb_compare(const Value& a, const Value& b, const char* op);
// Whether two values can be ordered by xb_compare without an error.
bool xb_comparable(const Value& a, const Value& b) noexcept;
// The string rule of the relational operators: <0 / 0 / >0; `exact` is SET EXACT.
int xb_str_compare(std::string_view l, std::string_view r, bool exact) noexcept;

// `$`: a occurs in b (both character/memo; "" $ x is false). Other types raise EG_ARG 1109.
bool xb_contains(const Value& a, const Value& b);

// The relational operators as values (what the evaluator uses; a substituted error value can
// be of any type).
enum class RelOp : unsigned char { Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains };
Value xb_relation(RelOp op, const Value& a, const Value& b);

// ---- arithmetic, with the width/decimals of the result ----
// + and - : decimals the larger of the two; * : their sum; / and ** : SET DECIMALS.
// Results carry the default width (an integer part of at least 10 positions).
Value xb_add(const Value& a, const Value& b);  // N+N, C+C, D+N, N+D
Value xb_sub(const Value& a, const Value& b);  // N-N, C-C (blanks moved), D-N, D-D
Value xb_mul(const Value& a, const Value& b);
Value xb_div(const Value& a, const Value& b);
Value xb_mod(const Value& a, const Value& b);  // sign of the dividend
Value xb_pow(const Value& a, const Value& b);
Value xb_neg(const Value& a);
Value xb_plus(const Value& a);  // unary +
Value xb_inc(const Value& a);   // ++ (N and D)
Value xb_dec(const Value& a);   // --

// A numeric result with `dec` decimals and the default width.
inline Value num_result(double v, int dec) noexcept { return Value::number(v, dec, 0); }

// ---- logical ----
// The value as a logical operand of `op` (subcode given); a non-logical raises EG_ARG, and a
// substituted value must be logical (otherwise XbError is thrown).
bool xb_logical_operand(const Value& v, int subcode, const char* op);

// ---- arrays ----
// a[i] for reading: non-array raises EG_ARG 1068, index out of 1..LEN raises EG_BOUND 1132.
// The fraction of i is dropped.
Value xb_subscript(const Value& a, const Value& i);
// a[i] := v : EG_ARG 1069, EG_BOUND 1133.
void xb_subscript_assign(const Value& a, const Value& i, const Value& v);

// ---- other ----
// EMPTY(): "" or blanks/tabs/CR/LF, 0, empty date, .F., {}, NIL; blocks and objects never.
bool xb_empty(const Value& v) noexcept;

// The subcode of an operator's argument error ("+" 1081, "=" 1071, ...), 0 if unknown.
int op_subcode(std::string_view op) noexcept;
// Raises an operator's argument error (EG_ARG, canSubstitute) and returns the substituted value.
Value op_arg_error(int subcode, std::string_view op, std::initializer_list<Value> operands);

}  // namespace kwz::xb
