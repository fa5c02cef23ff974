// Helpers for the evaluator tests: evaluate a text and describe the outcome as a short string.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/format.h"
#include "xbase/resolver.h"
#include "xbase/symbol.h"

namespace kwz::xb::testing {

// "T:text" for a value (T its VALTYPE letter, text as `?` shows it, blanks trimmed on the left),
// "E<gencode>/<subcode>" for an error, "BREAK" for a BREAK.
inline std::string outcome(const std::string& text) {
  try {
    Value v = eval_text(text);
    std::string d = xb_display(v);
    size_t p = d.find_first_not_of(' ');
    if (v.is_num()) d = p == std::string::npos ? d : d.substr(p);
    return std::string(1, v.valtype()) + ":" + d;
  } catch (const XbError& e) {
    return "E" + std::to_string(e.error()->genCode) + "/" + std::to_string(e.error()->subCode);
  } catch (const BreakSignal&) {
    return "BREAK";
  }
}

// An expression and the outcome() it must have.
struct OutcomeCase {
  const char* text;
  const char* expect;
};

// Checks a table of cases, naming the expression of each that fails.
inline void expect_outcomes(std::initializer_list<OutcomeCase> cases) {
  for (const OutcomeCase& c : cases) EXPECT_EQ(outcome(c.text), c.expect) << c.text;
}

// Two work areas, CUST (1) and ORD (2), with a few fields each.
class FakeTables final : public FieldResolver {
 public:
  std::map<std::string, std::map<std::string, Value>> areas{
      {"CUST",
       {{"NAME", Value::chars("Smith")},
        {"AGE", Value::integer(40)},
        {"PRICE", Value::number(12.5, 2, 6)}}},
      {"ORD", {{"AMOUNT", Value::integer(700)}, {"NAME", Value::chars("order")}}},
  };
  std::string current = "CUST";

  bool read_field(const Symbol& s, Value& out) override {
    auto& a = areas[current];
    auto it = a.find(s.name);
    if (it == a.end()) return false;
    out = it->second;
    return true;
  }
  bool write_field(const Symbol& s, const Value& v) override {
    auto& a = areas[current];
    auto it = a.find(s.name);
    if (it == a.end()) return false;
    it->second = v;
    return true;
  }
  std::string area_of(const Value& alias) {
    std::string n = alias.is_char() ? upper_name(alias.str())
                    : alias.is_num() && alias.num() == 1 ? "CUST"
                    : alias.is_num() && alias.num() == 2 ? "ORD"
                                                         : "";
    if (!areas.count(n)) fail(EG_NOALIAS, 1002, n);
    return n;
  }
  Value read_alias_field(const Value& alias, const Symbol& s) override {
    auto& a = areas[area_of(alias)];
    auto it = a.find(s.name);
    if (it == a.end()) fail(EG_NOVAR, 1003, s.name);
    return it->second;
  }
  void write_alias_field(const Value& alias, const Symbol& s, const Value& v) override {
    auto& a = areas[area_of(alias)];
    auto it = a.find(s.name);
    if (it == a.end()) fail(EG_NOVAR, 1003, s.name);
    it->second = v;
  }
  Value in_area(const Value& alias, const std::function<Value()>& fn) override {
    std::string saved = current;
    current = area_of(alias);
    struct Back {
      FakeTables* t;
      std::string s;
      ~Back() { t->current = s; }
    } back{this, saved};
    return fn();
  }
};

}  // namespace kwz::xb::testing
