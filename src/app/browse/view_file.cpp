// View files: the writer and the reader of the statements listed in view_file.h.
#include "app/browse/view_file.h"

#include <algorithm>
#include <vector>

#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/commands/columns.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/charset.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "app/util/tokenizer.h"
#include "app/util/util.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/lib/files.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

constexpr size_t kWrapAt = 90;  // a physical line longer than this is continued after "&"
constexpr int kRelations = 3;
constexpr int kDriverCdx = 1, kDriverNtx = 2;

// The cast matters where char is signed: without it, bytes from 128 up would compare as negative
// and letters of the upper half would split words.
bool blank(char c) { return static_cast<unsigned char>(c) <= 32; }

// A number or a block is never empty here; NIL and blank text end a column list.
bool empty_entry(const Value& v) { return v.is_nil() || (v.is_char() && trim(v.str()).empty()); }

Value slot_field(int slot, int f) { return session::field("MSMSF", slot, f); }

// The entries of a column list before its first empty one.
std::vector<std::string> leading_texts(const Value& texts) {
  std::vector<std::string> out;
  if (!texts.is_array()) return out;
  for (const Value& v : texts.arr().items) {
    if (empty_entry(v)) break;
    out.push_back(as_str(v));
  }
  return out;
}

// NAMES or FIELDS with its elements, continued after "&" when the line grows long.
void list_line(std::string& out, const std::string& keyword, const std::vector<std::string>& elements) {
  out += keyword;
  size_t count = keyword.size();
  for (size_t i = 0; i < elements.size(); ++i) {
    // The length is tested before an element is added, so an element is never split and a line may
    // pass the limit by one. With NAMES and titles of 20 characters the count runs 26, 47, 68, 89,
    // 110, and the break comes before the sixth, whose comma opens the next physical line.
    if (count > kWrapAt) {
      out += "&\r\n";
      count = 0;
    }
    std::string piece = (i == 0 ? " " : ",") + elements[i];
    out += piece;
    count += piece.size();
  }
  out += "\r\n";
}

// The slot's work area must be selected beforehand, because the order, filter and relation calls
// all ask the current area. Driver has to precede File, since the reader opens a table with the
// driver noted so far.
void slot_group(std::string& out, int slot) {
  int driver = as_int(slot_field(slot, kwz::slot::DRIVER), kDriverCdx);
  if (driver > kDriverCdx) out += "Driver " + session::driver_name(driver) + "\r\n";
  out += "File " + as_str(session::elem("MSFILE", slot)) + "\r\n";
  if (as_int(call("INDEXORD")) > 0) {
    if (driver == kDriverNtx)
      out += "Index " + as_str(call("ORDBAGNAME")) + "\r\n";
    else
      out += "Order " + as_str(call("ORDSETFOCUS")) + "\r\n";
  }
  // The work area holds the filter converted into its table's set; the file keeps it as it was
  // typed on the console, which is what loading converts again.
  std::string filter = trim(as_str(call("DBFILTER")));
  if (slot_ansi(slot)) filter = WINTODOS(filter);
  if (!filter.empty()) out += "Filter " + filter + "\r\n";
  // Relations are numbered without gaps, so the first empty key ends them. The alias goes last on
  // the line, which lets the key itself contain blanks.
  for (int k = 1; k <= kRelations; ++k) {
    std::string key = as_str(call("DBRELATION", {num(k)}));
    if (key.empty()) break;
    out += "RELATION " + key + " " + as_str(call("ALIAS", {call("DBRSELECT", {num(k)})})) + "\r\n";
  }
  std::vector<std::string> texts = leading_texts(slot_field(slot, kwz::slot::COLTEXTS));
  if (texts.empty()) return;
  Value titles = slot_field(slot, kwz::slot::TITLES);
  std::vector<std::string> names;
  // One title is written for each expression, an empty one where the title list is shorter, so
  // that the two lines stay in step.
  for (size_t i = 1; i <= texts.size(); ++i)
    names.push_back(titles.is_array() && i <= titles.arr().size() ? as_str(titles.arr().at1(i)) : "");
  list_line(out, "NAMES", names);
  list_line(out, "FIELDS", texts);
}

// The current view line and the reader's position in it.
std::string line() { return as_str(xb::memvar_get("STROKA")); }
// Positions count from 1. A missing or smaller value becomes 1, as a negative one would turn into
// a huge size_t.
size_t poz1() { return static_cast<size_t>(std::max(as_int(xb::memvar_get("POZ1"), 1), 1)); }
void set_poz1(size_t p) { xb::memvar_put("POZ1", num(static_cast<double>(p))); }

// The text after the keyword: from the blank that follows it.
std::string rest_of_line() {
  std::string s = line();
  size_t p = poz1();
  return p <= s.size() ? s.substr(p - 1) : std::string();
}

// The elements of a NAMES or FIELDS line, which follow one blank after the keyword.
std::vector<Value> elements() {
  // NEXTWORD leaves POZ1 on the blank itself: for "NAMES A,B" it is 6, and one more gives 7, the
  // "A". Further blanks would belong to the first element.
  set_poz1(poz1() + 1);
  std::vector<Value> out;
  while (auto e = EL_NEXT()) out.push_back(str(*e));
  return out;
}

// A column list of max(count, FCOUNT()) entries, the first ones as read.
Value padded_list(std::vector<Value> items) {
  // The list is never cut: 2 elements on a table of 5 fields give 5 entries, 7 elements stay 7.
  // The added entries are the free places after the last column.
  items.resize(std::max(items.size(), static_cast<size_t>(std::max(as_int(call("FCOUNT")), 0))));
  return Value::array(std::move(items));
}

// A statement put off until all tables are open. The text is a relation's key or a filter's
// condition; the alias stays empty for a filter.
struct Noted {
  int slot;
  std::string text, alias;
};

// The loader's state while it reads one view file.
class Loader {
 public:
  explicit Loader(const std::string& file) : file_(file), first_slot_(session::lenmsf() + 1) {}
  void run();

 private:
  // One statement; false stops the loading.
  bool statement(const std::string& keyword);
  void open_file(const std::string& name);
  void use_driver(int d);
  void finish_slot(int slot);
  void apply_filter(const Noted& f);

  std::string file_;
  int first_slot_;
  // Applies to the next FILE only and falls back to the first driver after it, which matches the
  // writer leaving out the Driver line for that one.
  int pending_driver_ = kDriverCdx;
  // The driver in force before loading, put back after each table so that the view does not change
  // the user's choice.
  int user_driver_ = session::numdriv();
  bool skipping_ = false;  // the last FILE could not be opened: its lines are not for another slot
  // Slots in the order of their FILE lines, and those among them that had a NAMES line.
  std::vector<int> opened_, named_;
  std::vector<Noted> relations_, filters_;
};

// The choice is kept in two places, the session and the database engine; the engine is told only
// when its function is registered.
void Loader::use_driver(int d) {
  session::put("NUMDRIV", num(d));
  if (has_function("DBESETFILETYPE")) call("DBESETFILETYPE", {num(session::engine_file_type(d))});
}

void Loader::open_file(const std::string& name) {
  // A name without any slash is looked for in the session's own path; one with a slash is used as
  // written.
  bool has_dir = name.find_first_of("/\\") != std::string::npos;
  // A table is opened with the driver its view names, the first one when it names none.
  use_driver(pending_driver_);
  bool ok = FIOPEN(has_dir ? name : session::mypath() + name, "", true);
  pending_driver_ = kDriverCdx;
  use_driver(user_driver_);
  skipping_ = !ok;
  // Relies on the opened table's slot being the current one after FIOPEN.
  if (ok) opened_.push_back(session::improc());
}

bool Loader::statement(const std::string& keyword) {
  static const char* const kKeywords[] = {"DRIVER", "FILE",  "ORDER", "INDEX",
                                          "FILTER", "RELATION", "NAMES", "FIELDS"};
  std::string kw;
  // The statement's word must begin with a keyword, so FILES passes for FILE but FIL matches
  // nothing. No keyword begins another, so their order in the table is free.
  for (const char* k : kKeywords)
    if (keyword.rfind(k, 0) == 0) {
      kw = k;
      break;
    }
  // Unknown statements are passed over and loading goes on.
  if (kw.empty()) return true;
  if (kw == "DRIVER") {
    skipping_ = false;
    std::string word = NEXTWORD();
    if (word.empty()) {
      MSGSAY("Driver name is absent");
      return false;
    }
    Value drivers = session::get("MSDRIV");
    int found = 0;
    if (drivers.is_array())
      for (size_t i = 1; i <= drivers.arr().size() && !found; ++i)
        if (upper(as_str(drivers.arr().at1(i))).rfind(word, 0) == 0) found = static_cast<int>(i);
    if (!found) {
      MSGSAY("Driver name is wrong");
      return false;
    }
    pending_driver_ = found;
    return true;
  }
  if (kw == "FILE") {
    std::string name = NEXTWORD();
    if (name.empty()) {
      MSGSAY("File name is absent");
      return false;
    }
    open_file(name);
    return true;
  }
  // Without this test the lines of a table that failed to open would change the slot opened before
  // it.
  if (skipping_ || opened_.empty()) return true;
  int slot = session::improc();
  if (kw == "ORDER") {
    std::string tag = NEXTWORD();
    if (!tag.empty()) call("ORDSETFOCUS", {str(tag)});
  } else if (kw == "INDEX") {
    std::string bag = NEXTWORD();
    if (!bag.empty()) {
      // The list is emptied first, so that the view's index replaces whatever orders came with the
      // table.
      call("ORDLISTCLEAR");
      call("ORDLISTADD", {str(bag)});
    }
  } else if (kw == "FILTER") {
    // Taken from the line itself and not through NEXTWORD, whose upper case would turn 'Omsk' into
    // 'OMSK' and stop at the first blank.
    std::string text = trim(rest_of_line());
    if (!text.empty()) filters_.push_back({slot, text, ""});
  } else if (kw == "RELATION") {
    std::string text = rtrim(rest_of_line());
    // Splits at the last blank: "STR(ID, 5) ORDERS" gives the key "STR(ID, 5)" and the alias
    // "ORDERS". A single word leaves the key empty and the line is ignored.
    size_t cut = text.size();
    while (cut > 0 && !blank(text[cut - 1])) --cut;
    std::string alias = text.substr(cut), key = trim(text.substr(0, cut));
    if (!key.empty() && !alias.empty()) relations_.push_back({slot, key, alias});
  } else if (kw == "NAMES") {
    session::set_field("MSMSF", slot, kwz::slot::TITLES, padded_list(elements()));
    named_.push_back(slot);
  } else if (kw == "FIELDS") {
    session::set_field("MSMSF", slot, kwz::slot::COLTEXTS, padded_list(elements()));
  }
  return true;
}

// Turns the texts read from the view into column definitions. The slot and its area are made
// current first, because column_of evaluates each expression there.
void Loader::finish_slot(int slot) {
  session::put("IMPROC", num(slot));
  rdd::select_area(slot);
  Value titles = slot_field(slot, kwz::slot::TITLES);
  // Without a NAMES line the titles are the table's field names, whatever the slot held before.
  if (std::find(named_.begin(), named_.end(), slot) == named_.end()) {
    std::vector<Value> names;
    for (int i = 1, n = as_int(call("FCOUNT")); i <= n; ++i) names.push_back(call("FIELDNAME", {num(i)}));
    titles = Value::array(std::move(names));
  }
  Value texts = slot_field(slot, kwz::slot::COLTEXTS);
  if (texts.is_array()) {
    size_t n = texts.arr().size();
    // Entries from the first empty text onwards stay empty, which marks the end of the columns.
    std::vector<Value> columns(n);
    if (!titles.is_array()) titles = Value::array(std::vector<Value>{});
    if (titles.arr().size() < n) titles.arr().items.resize(n);
    for (size_t i = 1; i <= n; ++i) {
      const Value& t = texts.arr().at1(i);
      if (empty_entry(t)) break;
      columns[i - 1] = column_of(t.str(), false);
      // A column the NAMES line gave no title is headed by its expression.
      if (titles.arr().at1(i).is_nil()) titles.arr().at1(i) = t;
    }
    session::set_field("MSMSF", slot, kwz::slot::COLUMNS, Value::array(std::move(columns)));
  }
  session::set_field("MSMSF", slot, kwz::slot::TITLES, titles);
}

// Must follow finish_slot, since the list record takes over the titles and columns built there.
void Loader::apply_filter(const Noted& f) {
  session::put("IMPROC", num(f.slot));
  rdd::select_area(f.slot);
  // The filter command works on the browse list record of the slot: it gets one of its own,
  // sharing the slot's record-number buffer, also when no browse has been drawn yet.
  list::Ref l(INITLIST());
  Value buf = slot_field(f.slot, kwz::slot::RECBUF);
  if (buf.is_array()) l.set(list::RECBUF, buf);
  l.set(list::TITLES, slot_field(f.slot, kwz::slot::TITLES));
  l.set(list::COLUMNS, slot_field(f.slot, kwz::slot::COLUMNS));
  session::put("MSLIST", l.value());
  if (has_function("F_FILTER")) {
    call("F_FILTER", {str(f.text)});
  } else {
    call("DBSETFILTER", {Value::block(xb::compile_expr(f.text)), str(f.text)});
  }
}

void Loader::run() {
  int h = xb::file_open(file_, 64);
  if (h < 0) {
    MSGSAY("Can't open " + file_);
    return;
  }
  // The reader's state lives in named variables because NEXTWORD and EL_NEXT take the line and
  // position from them by name; the frame limits them to this run.
  xb::PrivateFrame frame;
  frame.declare("HAN", num(h));
  frame.declare("STRBUF", str(std::string(512, ' ')));
  frame.declare("POZ", num(513));
  frame.declare("SCOM", str(""));
  frame.declare("STROKA", str(""));
  frame.declare("POZ1", num(1));
  std::string buffer(512, ' ');
  int64_t pos = 513;
  bool stopped = false;
  for (;;) {
    // Whole lines, however long: a piece of a line is not a statement.
    std::string text = RDSTR(h, buffer, pos, 512, nullptr, true);
    if (text.empty()) break;
    if (text[0] == ';') continue;
    xb::memvar_put("STROKA", str(text));
    set_poz1(1);
    std::string keyword = NEXTWORD();
    xb::memvar_put("SCOM", str(keyword));
    if (!statement(keyword)) {
      stopped = true;
      break;
    }
  }
  xb::file_close(h);
  // Done after a bad statement too, so the tables opened before it still get their columns;
  // relations and filters are then left out.
  for (int slot : opened_) finish_slot(slot);
  if (!stopped) {
    for (const Noted& r : relations_) {
      rdd::select_area(r.slot);
      // Checked only now, when every table is open, so a relation may name a table listed after
      // its own. A missing child costs just that relation.
      if (rdd::alias_area(r.alias) == 0) {
        MSGSAY("Relation skipped: " + r.alias + " is not open");
        continue;
      }
      call("DBSETRELATION", {str(r.alias), Value::block(xb::compile_expr(r.text)), str(r.text)});
    }
    for (const Noted& f : filters_) apply_filter(f);
  }
  if (!opened_.empty()) {
    session::put("IMPROC", num(opened_.front()));
    rdd::select_area(opened_.front());
  }
  session::put("PRKORF", lgc(true));
  session::put("PRKORST", lgc(false));
}

}  // namespace

void WRVIEW(const std::string& file) {
  // The loop selects one area after another, so the caller's is remembered and selected again.
  int area = rdd::current_number();
  int h = xb::file_create(file, 0);
  if (h < 0) {
    MSGSAY("Can't create " + file);
    return;
  }
  std::string out;
  for (int slot = 1; slot <= session::lenmsf(); ++slot) {
    if (!slot_occupied(slot)) continue;
    rdd::select_area(slot);
    slot_group(out, slot);
  }
  rdd::select_area(area);
  // A short write counts as a failure, and so does a failed close.
  bool written = xb::file_write(h, out.data(), static_cast<int64_t>(out.size())) ==
                 static_cast<int64_t>(out.size());
  if (!xb::file_close(h)) written = false;
  if (!written) MSGSAY("Can't write " + file);
}

void RDVIEW(const std::string& file) { Loader(file).run(); }

std::string NEXTWORD() {
  std::string s = line();
  size_t p = poz1() - 1;
  while (p < s.size() && blank(s[p])) ++p;
  size_t e = p;
  while (e < s.size() && !blank(s[e])) ++e;
  // Leaves POZ1 just after the word: on "File A.DBF" the first call returns FILE and sets 5, the
  // second returns A.DBF and sets 11.
  set_poz1(e + 1);
  // The start is held to the line's length, because substr throws beyond it; at the end this gives
  // "".
  return upper(s.substr(std::min(p, s.size()), e - std::min(p, s.size())));
}

std::optional<std::string> EL_NEXT() {
  std::string s = line();
  size_t p = poz1();
  if (p > s.size()) return std::nullopt;
  std::string rest = s.substr(p - 1);
  // The comma's position counts from 1 within the rest. In "NAME,SUM" it is 5, so 4 characters are
  // returned and POZ1 moves 5 on, to the "S".
  int64_t comma = FIND_Z(rest);
  if (comma == 0) {
    set_poz1(s.size() + 1);
    return rest;
  }
  set_poz1(p + static_cast<size_t>(comma));
  return rest.substr(0, static_cast<size_t>(comma - 1));
}

int WORDEND(std::string_view text) {
  // Written as i + 1 < size so that an empty text does not wrap round. "AB CD" gives 3, "AB "
  // gives 0.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (blank(text[i])) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace kwz

XB_FUNCTION(WRVIEW) {
  kwz::WRVIEW(kwz::as_str(args[0]));
  return kwz::Value();
}
XB_FUNCTION(RDVIEW) {
  kwz::RDVIEW(kwz::as_str(args[0]));
  return kwz::Value();
}
XB_FUNCTION(NEXTWORD) { return kwz::str(kwz::NEXTWORD()); }
// The end is .F., which a caller can tell from an empty element, "".
XB_FUNCTION(EL_NEXT) {
  auto e = kwz::EL_NEXT();
  return e ? kwz::str(*e) : kwz::lgc(false);
}
XB_FUNCTION(WORDEND) { return kwz::num(kwz::WORDEND(kwz::as_str(args[0]))); }
