// Conditions answered through an order's key range give what testing every record gives: random
// tables, orders (ascending and descending, compound tags and single-order files), conditions,
// scopes, SET EXACT and SET DELETED, and changes made while the filter is on, run both ways.
#include <gtest/gtest.h>

#include <random>

#include "engine/handles.h"
#include "engine/key_terms.h"
#include "engine/record_resolver.h"
#include "engine/table.h"
#include "engine_test_util.h"
#include "xbase/set.h"

namespace kwz::engine::test {
namespace {

TEST(KeyTerms, TopLevelComparisonsWithConstants) {
  struct Case {
    const char* cond;
    const char* terms;  // "expr op constant" per term, flipped ones marked with ~
  } cases[] = {
      {"ID <= 100", "ID <= 100"},
      {"id<=100 .and. field->Name = 'Sm'", "ID <= 100|NAME = 'Sm'"},
      {"(AMT > -5 .AND. (BORN >= STOD('20200101'))) .AND. OK", "AMT > -5|BORN >= STOD('20200101')"},
      {"100 > ID", "ID < 100 ~"},
      {"\"AB\" == UPPER(NAME)", "UPPER ( NAME ) == \"AB\" ~"},
      {"ID <= 100 .OR. NAME = 'x'", ""},
      {"(ID <= 100 .OR. OK) .AND. ID > 5", "ID > 5"},
      {".NOT. ID < 5", ""},
      {"ID < X", ""},
      {"ID = 1 = .T.", ""},
      {"ID <> 3 .AND. 'a' $ NAME .AND. ID + 1 > 2 * 3", "ID + 1 > 2 * 3"},
      {"ID < (N := 5)", ""},
      {"ID <", ""},
  };
  const char* ops[] = {"=", "==", "<", "<=", ">", ">="};
  for (const Case& c : cases) {
    std::string got;
    for (const KeyTerm& t : key_terms(c.cond)) {
      if (!got.empty()) got += "|";
      got += t.expr + " " + ops[int(t.op)] + " " + t.constant + (t.flipped ? " ~" : "");
    }
    EXPECT_EQ(got, c.terms) << c.cond;
  }
  // Whether the terms are the whole condition.
  const std::pair<const char*, bool> wholes[] = {
      {"ID <= 100", true}, {"(ID > 1 .AND. NAME = 'x') .AND. 2 < AMT", true},
      {"ID <= 100 .AND. OK", false}, {"ID <= 100 .AND. (OK .OR. ID > 5)", false},
  };
  for (auto [cond, whole] : wholes) {
    bool w = !whole;
    key_terms(cond, &w);
    EXPECT_EQ(w, whole) << cond;
  }
  EXPECT_EQ(normal_form("upper( name )"), normal_form("UPPER(FIELD->NAME)"));
  EXPECT_NE(normal_form("NAME + 'a'"), normal_form("NAME + 'A'"));
}

struct KeyDef {
  const char* expr;
  char type;  // of the value: N C D L
};
const KeyDef kKeys[] = {
    {"ID", 'N'}, {"NAME", 'C'}, {"UPPER(NAME)", 'C'}, {"AMT", 'N'},
    {"BORN", 'D'}, {"OK", 'L'}, {"LEFT(NAME,3)+STR(ID,4)", 'C'}, {"SUBSTR(NAME,1,8-ID%8)", 'C'},
    {"TRIM(NAME)+'********'", 'C'},
};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

class AssistTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    set_date_format("YYYYMMDD");
    rng.seed(1234 + GetParam());
  }
  void TearDown() override {
    set_show_deleted(true);
    xb::settings().exact = false;
    settings().assist_conditions = true;
    application_exit();
  }
  // kXdiBags: a DBF table whose tags are in an XDI file beside it.
  static constexpr int kXdiBags = 100;
  int type() const { return GetParam() == kXdiBags ? kTypeCdx : GetParam(); }
  // The file of tags of a table: its structural CDX file, or an XDI file named after it.
  std::string tags_bag(const std::string& table) const {
    return GetParam() == kXdiBags ? table.substr(0, table.size() - 4) + ".xdi" : "";
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  std::string name_text() {
    static const char letters[] = "ABab ";
    std::string s;
    for (int n = pick(9); n > 0; --n) s += letters[pick(5)];
    return s;
  }
  std::string date_text() { return chance(0.1) ? "" : "2020" + two(1 + pick(12)) + two(1 + pick(28)); }
  static std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }
  std::string amount_text() {
    char b[32];
    snprintf(b, sizeof b, "%.2f", (pick(2001) - 1000) / 20.0);
    return b;
  }
  void fill(Handle h) {
    EXPECT_OK(write_field_text(h, "ID", std::to_string(pick(40))));
    names.push_back(name_text());
    EXPECT_OK(write_field_string(h, "NAME", names.back()));
    EXPECT_OK(write_field_text(h, "AMT", amount_text()));
    EXPECT_OK(write_field_date(h, "BORN", date_text()));
    EXPECT_OK(write_field_logical(h, "OK", chance(0.5)));
    if (chance(0.15)) {
      EXPECT_OK(delete_record(h));
    }
  }

  // A constant of the key's type, as a condition would write it.
  std::string constant(char type) {
    switch (type) {
      case 'N': return chance(0.5) ? std::to_string(pick(45) - 2) : amount_text();
      case 'C': {
        // Mostly near a value the table holds: a piece of it, or more than it.
        std::string s = name_text();
        if (!names.empty() && chance(0.6)) {
          std::string n = names[size_t(pick(int(names.size())))];
          s = chance(0.5) ? n.substr(0, size_t(pick(int(n.size()) + 1))) : n + s;
        }
        return chance(0.5) ? "\"" + s + "\"" : "'" + s + "'";
      }
      case 'D': return "STOD(\"" + date_text() + "\")";
      default: return chance(0.5) ? ".T." : ".F.";
    }
  }
  std::string term() {
    static const char* extra[] = {"OK", "!OK", "AMT > 0", "EMPTY(BORN)", "\"A\" $ NAME", "ID * 2 > 30"};
    if (chance(0.15)) return extra[pick(6)];
    static const char* ops[] = {"=", "==", "<", "<=", ">", ">="};
    const KeyDef& k = kKeys[pick(kKeyCount)];
    std::string e = k.expr;
    if (chance(0.2)) {
      for (char& c : e) c = char(std::tolower(uint8_t(c)));
      if (e == "id") e = "field->id";
    }
    std::string c = constant(k.type), op = ops[pick(6)];
    return chance(0.3) ? c + " " + op + " " + e : e + op + c;
  }
  std::string condition() {
    std::string s = term();
    for (int n = pick(3); n > 0; --n) s += (chance(0.1) ? " .OR. " : " .AND. ") + term();
    return chance(0.2) ? "(" + s + ")" : s;
  }

  std::vector<uint32_t> walk(Handle x, bool back) {
    std::vector<uint32_t> out;
    EXPECT_OK(back ? go_bottom(x) : go_top(x));
    for (;;) {
      bool eof = false, bof = false;
      at_eof(x, &eof);
      at_bof(x, &bof);
      if (eof || bof) break;
      uint32_t r = 0;
      record_number(x, kRecnoIgnoreFilter, &r);
      out.push_back(r);
      if (skip(x, back ? -1 : 1) != 0) break;
    }
    return out;
  }
  // What a walk shows under the filter: the records both ways and the count.
  std::string seen(Handle x) {
    std::string s;
    for (uint32_t r : walk(x, false)) s += std::to_string(r) + " ";
    s += "| ";
    for (uint32_t r : walk(x, true)) s += std::to_string(r) + " ";
    uint32_t n = 0;
    EXPECT_OK(record_count(x, kCountRespectFilter, &n));
    return s + "| " + std::to_string(n);
  }
  // The records a walk gives that pass cond, tested one by one (a FOR condition's run).
  std::string tested(Handle h, Handle x, const std::string& cond) {
    std::unique_ptr<RecordExpression> e;
    EXPECT_OK(RecordExpression::compile(*find_table(h), cond, &e));
    std::string s;
    for (uint32_t r : walk(x, false)) {
      EXPECT_OK(go_to(h, r));
      xb::Value v;
      if (e->eval(&v) == kOk && v.is_logical() && v.logical()) s += std::to_string(r) + " ";
    }
    return s;
  }

  // What the filter's ranges alone answer for a natural walk (hide: deleted records left out
  // as well), checked against the walk itself; "" when they cannot tell.
  std::string exact_records(Handle h, bool hide) {
    std::vector<uint32_t> recs;
    bool answered = false;
    EXPECT_OK(exact_filter_records(h, hide, &recs, &answered));
    if (!answered) return "";
    std::string got, want;
    for (uint32_t r : recs) got += std::to_string(r) + " ";
    const bool shown = settings().show_deleted;
    if (hide) set_show_deleted(false);
    for (uint32_t r : walk(h, false)) want += std::to_string(r) + " ";
    set_show_deleted(shown);
    EXPECT_EQ(got, want) << "the ranges' answer";
    return got;
  }

  std::mt19937 rng;
  std::vector<std::string> names;  // written so far
  ScratchDir dir;
};

TEST_P(AssistTest, RandomConditionsGiveWhatEveryRecordTestedGives) {
  int narrowed = 0, trials = 0, told_whole = 0;
  for (int table = 0; table < 4; ++table) {
    std::string path = dir.file("t" + std::to_string(table) + ".dbf");
    Handle h = create(path, "ID,N,4,0;NAME,C,8,0;AMT,N,8,2;BORN,D;OK,L;", type());
    for (int n = 40 + pick(300); n > 0; --n) {
      ASSERT_OK(append_blank(h));
      fill(h);
    }
    ASSERT_OK(write_record(h));
    std::vector<Handle> orders;
    for (const KeyDef& k : kKeys) {
      if (chance(0.3)) continue;
      int opts = chance(0.3) ? kIndexDescending : 0;
      std::string tag = "K" + std::to_string(orders.size());
      Handle x = 0;
      if (type() == kTypeCdx)
        ASSERT_OK(create_index(h, tags_bag(path), tag, k.expr, "", "", opts | kIndexCompound, &x));
      else
        ASSERT_OK(create_index(h, dir.file(tag + ".ntx"), tag, k.expr, "", "", opts, &x));
      orders.push_back(x);
    }
    Table* t = find_table(h);
    ASSERT_NE(t, nullptr);
    for (int trial = 0; trial < 60; ++trial, ++trials) {
      const std::string cond = condition();
      xb::settings().exact = chance(0.5);
      set_show_deleted(chance(0.6));
      // Moves through the natural order or an order, with scopes on it now and then.
      Handle x = h;
      if (!orders.empty() && chance(0.6)) {
        x = orders[size_t(pick(int(orders.size())))];
        int32_t kt = 0;
        index_key_type(x, &kt);
        for (int which : {kScopeTop, kScopeBottom}) {
          clear_scope(x, which);
          if (!chance(0.3)) continue;
          std::string v = kt == kKeyChar ? name_text() : kt == kKeyDate ? date_text()
                                                                         : std::to_string(pick(40));
          ASSERT_OK(set_scope(x, which, v, kSeekText));
        }
      }
      SCOPED_TRACE(cond + (xb::settings().exact ? " exact" : "") +
                   (settings().show_deleted ? "" : " deleted off") + " order " + std::to_string(x));

      settings().assist_conditions = false;
      ASSERT_OK(set_filter(h, cond));
      const std::string plain = seen(x);
      settings().assist_conditions = true;
      ASSERT_OK(set_filter(h, cond));
      narrowed += t->candidates(CandidateSlot::Filter) != nullptr;
      EXPECT_EQ(seen(x), plain);
      // Only conditions of plain fields that the ranges answer whole are told without a walk.
      const bool told = !exact_records(h, chance(0.4)).empty() ||
                        (t->candidates(CandidateSlot::Filter) &&
                         t->candidates(CandidateSlot::Filter)->exact_anywhere());
      told_whole += told;
      if (told) {
        for (const char* no : {"NAME", "name", "*", "$", "!", "EMPTY", ".OR."}) {
          EXPECT_EQ(cond.find(no), std::string::npos) << no;
        }
      }

      if (chance(0.3)) {
        // Records changed into and out of the range, deleted, recalled and added while the
        // filter is on: the filter then shows what a fresh one shows.
        for (int k = 1 + pick(6); k > 0; --k) {
          ASSERT_OK(go_to(h, 1 + uint32_t(pick(int(t->record_count())))));
          if (chance(0.3)) ASSERT_OK(chance(0.5) ? delete_record(h) : recall_record(h));
          else fill(h);
        }
        if (chance(0.5)) {
          ASSERT_OK(append_blank(h));
          fill(h);
        }
        ASSERT_OK(write_record(h));
        const std::string kept = seen(x);
        EXPECT_EQ(exact_records(h, false), "") << "a commit ends the ranges' exact answer";
        settings().assist_conditions = false;
        ASSERT_OK(set_filter(h, cond));
        EXPECT_EQ(kept, seen(x)) << "after changes";
        settings().assist_conditions = true;
      }
      ASSERT_OK(clear_filter(h));

      // The same condition tested by the caller on what an assisted walk gives.
      const std::string every = tested(h, x, cond);
      bool on = false;
      ASSERT_OK(assist_condition(h, cond, &on));
      EXPECT_EQ(tested(h, x, cond), every) << "as a FOR condition";
      ASSERT_OK(clear_assist(h));
      for (Handle o : orders) clear_scope(o, kScopeTop), clear_scope(o, kScopeBottom);
    }
    ASSERT_OK(close_table(h));
  }
  // The ranges were used, not just built and dropped.
  EXPECT_GT(narrowed, trials / 5);
  EXPECT_GT(told_whole, trials / 50);
}

// The corners of character keys: keys shorter than the constant (variable-length key
// expressions), the constant written first, trailing blanks under either EXACT, bytes below the
// blank, and a key the constant is longer than.
TEST_P(AssistTest, CharacterKeysShorterOrLongerThanTheConstant) {
  Handle h = create(dir.file("c.dbf"), "ID,N,4,0;NAME,C,8,0;", type());
  const std::pair<int, const char*> rows[] = {
      {7, "ABC"}, {6, "ABC"}, {7, "A"}, {5, "AB"}, {0, "AB"}, {7, "B"}, {1, ""}, {2, "AB\x01"},
      {3, "a"}, {0, "ABCDEFGH"}, {6, "AB"},
  };
  for (auto [id, name] : rows) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_text(h, "ID", std::to_string(id)));
    ASSERT_OK(write_field_string(h, "NAME", name));
  }
  ASSERT_OK(write_record(h));
  Handle x = 0;
  const char* key = "SUBSTR(NAME,1,8-ID)";  // 1 to 8 bytes of the name
  if (type() == kTypeCdx) ASSERT_OK(create_index(h, tags_bag(dir.file("c.dbf")), "K", key, "", "", kIndexCompound, &x));
  else ASSERT_OK(create_index(h, dir.file("k.ntx"), "K", key, "", "", 0, &x));
  const char* conds[] = {
      "'AB' = SUBSTR(NAME,1,8-ID)",  "'AB' == SUBSTR(NAME,1,8-ID)", "'ABC' > SUBSTR(NAME,1,8-ID)",
      "'AB' <= SUBSTR(NAME,1,8-ID)", "SUBSTR(NAME,1,8-ID) = 'AB'",  "SUBSTR(NAME,1,8-ID) == 'AB '",
      "SUBSTR(NAME,1,8-ID) < 'AB\x01'", "SUBSTR(NAME,1,8-ID) <= 'AB '",
      "SUBSTR(NAME,1,8-ID) >= 'AB  '", "SUBSTR(NAME,1,8-ID) > 'A'", "SUBSTR(NAME,1,8-ID) < 'ABCDEFGHIJ'",
      "SUBSTR(NAME,1,8-ID) = 'ABCDEFGHIJ'", "SUBSTR(NAME,1,8-ID) = ''", "SUBSTR(NAME,1,8-ID) <= 'A'",
  };
  for (bool exact : {false, true}) {
    xb::settings().exact = exact;
    for (const char* c : conds) {
      std::string plain;
      for (bool assisted : {false, true}) {
        settings().assist_conditions = assisted;
        ASSERT_OK(set_filter(h, c));
        if (!assisted) plain = seen(h);
        else EXPECT_EQ(seen(h), plain) << c << (exact ? " exact" : "");
      }
    }
  }
}

// Another user's changes reach a shared table's filter: the order's stamp tells that the
// candidates must be read anew; our own commits do not make them stale.
TEST_P(AssistTest, AnotherUsersChangesAreSeen) {
  const std::string path = dir.file("s.dbf");
  Handle made = create(path, "ID,N,4,0;", type());
  for (int i = 1; i <= 50; ++i) {
    ASSERT_OK(append_blank(made));
    ASSERT_OK(write_field_text(made, "ID", std::to_string(i)));
  }
  Handle x = 0;
  const std::string bag = GetParam() == kXdiBags ? dir.file("s.xdi") : type() == kTypeCdx ? dir.file("s.cdx") : dir.file("id.ntx");
  ASSERT_OK(create_index(made, bag, "ID", "ID", "", "", type() == kTypeCdx ? kIndexCompound : 0, &x));
  ASSERT_OK(close_table(made));
  Handle a = open(path, kOpenShared, type()), b = open(path, kOpenShared, type());
  for (Handle h : {a, b}) {
    int32_t rc = open_index_bag(h, bag, nullptr, 0, nullptr);  // a structural bag is open already
    ASSERT_TRUE(rc == kOk || rc == kAlreadyOpen) << last_error_text();
  }
  ASSERT_OK(set_filter(a, "ID <= 5"));
  ASSERT_NE(find_table(a)->candidates(CandidateSlot::Filter), nullptr);
  EXPECT_EQ(seen(a), "1 2 3 4 5 | 5 4 3 2 1 | 5");
  // Theirs before ours: the ranges' own answer is read anew too (NTX numeric keys are rounded
  // text, never taken as the answer).
  auto exact_if_cdx = [&](const char* want) { return type() == kTypeCdx ? want : ""; };
  ASSERT_OK(go_to(b, 10));
  ASSERT_OK(write_field_text(b, "ID", "4"));
  ASSERT_OK(go_to(b, 2));
  ASSERT_OK(delete_record(b));
  ASSERT_OK(write_record(b));
  EXPECT_EQ(exact_records(a, false), exact_if_cdx("1 2 3 4 5 10 "));
  EXPECT_EQ(exact_records(a, true), exact_if_cdx("1 3 4 5 10 "));
  ASSERT_OK(go_to(b, 10));
  ASSERT_OK(write_field_text(b, "ID", "10"));
  ASSERT_OK(go_to(b, 2));
  ASSERT_OK(recall_record(b));
  ASSERT_OK(write_record(b));
  EXPECT_EQ(exact_records(a, true), exact_if_cdx("1 2 3 4 5 "));
  // Ours: a record moved into the range and one out of it.
  ASSERT_OK(go_to(a, 30));
  ASSERT_OK(write_field_text(a, "ID", "2"));
  ASSERT_OK(go_to(a, 4));
  ASSERT_OK(write_field_text(a, "ID", "40"));
  ASSERT_OK(write_record(a));
  EXPECT_EQ(seen(a), "1 2 3 5 30 | 30 5 3 2 1 | 5");
  // Theirs: one moved in, one added.
  ASSERT_OK(go_to(b, 20));
  ASSERT_OK(write_field_text(b, "ID", "3"));
  ASSERT_OK(append_blank(b));
  ASSERT_OK(write_field_text(b, "ID", "1"));
  ASSERT_OK(write_record(b));
  EXPECT_EQ(seen(a), "1 2 3 5 20 30 51 | 51 30 20 5 3 2 1 | 7");
  EXPECT_NE(find_table(a)->candidates(CandidateSlot::Filter), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Formats, AssistTest, ::testing::Values(kTypeCdx, kTypeNtx, 100),
                         [](const auto& i) { return i.param == kTypeCdx ? "Cdx" : i.param == kTypeNtx ? "Ntx" : "Xdi"; });

}  // namespace
}  // namespace kwz::engine::test
