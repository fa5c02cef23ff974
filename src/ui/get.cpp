/*
 * Runs one edit field on a variable: the value is turned into a text buffer through a picture, the
 * buffer is edited key by key, and its meaning is written back. set_focus() saves the value in
 * original and builds the buffer; the editing methods then change it through accepts(), which
 * consults the template, until assign() converts it back or undo() restores the saved value.
 * build() lays out buffer_, tmpl_ and edit_ so that one index means the same position in all
 * three, and most of the class relies on that. display() draws the buffer while the field has
 * focus and the formatted variable otherwise. The get, set and send methods give xBase code access
 * to the same state by name.
 */
#include "ui/get.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "term/colour.h"
#include "term/terminal.h"
#include "ui/text.h"
#include "xbase/compile.h"
#include "xbase/date.h"
#include "xbase/format.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz::ui {

using xb::Value;

namespace {

// Four editing types cover every value: whatever is not a number, date or logical, NIL included,
// is edited as characters.
char kind_of(const Value& v) {
  switch (v.valtype()) {
    case 'N': return 'N';
    case 'D': return 'D';
    case 'L': return 'L';
    default: return 'C';
  }
}

// The width counts the point, so width 8 with 2 decimals gives "99999.99": 8 - 2 - 1 = 5 nines
// before it. When no room is left for a whole digit, as with width 3 and 2 decimals, the result is
// plain nines without a point.
std::string default_num_template(const Value& v) {
  int width = v.width() ? v.width() : xb::display_width(v);
  int dec = v.dec();
  if (dec > 0 && width > dec + 1)
    return std::string(static_cast<size_t>(width - dec - 1), '9') + "." +
           std::string(static_cast<size_t>(dec), '9');
  return std::string(static_cast<size_t>(width > 0 ? width : 10), '9');
}

// The two colours of a GET: not focused, focused.
void get_colours(const std::string& colours, term::Attr& plain, term::Attr& focused) {
  const term::Screen& s = term::screen();
  // Without a colour string the pair follows SET INTENSITY: when it is off both states get the
  // standard colour, so focus does not change the look of the field.
  if (colours.empty()) {
    bool intensity = xb::settings().intensity;
    plain = s.attr(intensity ? term::UNSELECTED : term::STANDARD);
    focused = s.attr(intensity ? term::ENHANCED : term::STANDARD);
    return;
  }
  auto comma = colours.find(',');
  plain = term::parse_pair(colours.substr(0, comma), s.attr(term::UNSELECTED));
  // With a single pair the focused colour equals the plain one; with two, the plain colour is the
  // fallback handed to the parser for the second.
  focused = comma == std::string::npos ? plain
                                       : term::parse_pair(colours.substr(comma + 1), plain);
}

}  // namespace

Get::Get(int row, int col, Value block, std::string name, std::string picture, std::string colour)
    : row(row), col(col), name(std::move(name)), picture(std::move(picture)),
      colour(std::move(colour)), block(std::move(block)) {}

xb::Rc<Get> Get::on_memvar(int row, int col, std::string name, std::string picture,
                           std::string colour) {
  std::string var = name;
  // The block holds its own copy of the name because it outlives this call. A NIL argument counts
  // as a read, so var_put() with NIL leaves such a variable unchanged.
  Value blk = xb::make_block([var](std::span<const Value> p) -> Value {
    if (!p.empty() && !p[0].is_nil()) xb::memvar_put(var, p[0]);
    return xb::memvar_get(var);
  });
  return xb::make<Get>(row, col, std::move(blk), upper_ascii(name), std::move(picture),
                       std::move(colour));
}

Value Get::var_get() const {
  if (!block.is_block()) return Value();
  return xb::eval(block);
}

// Assigns by evaluating the block with one argument; a GET whose block is not a code block ignores
// the value, just as var_get() answers NIL for it.
void Get::var_put(const Value& v) {
  if (!block.is_block()) return;
  Value arg[1] = {v};
  xb::eval(block, arg);
}

// ---- the buffer ----

void Get::build(const Value& v) {
  // The type is taken from the value at each build and the picture is parsed afresh, so a new
  // PICTURE or a variable of another type takes effect here.
  type_ = kind_of(v);
  pic_ = xb::parse_picture(picture);
  // The count has to restart at zero because the numeric case adds to it position by position.
  dec_ = 0;
  switch (type_) {
    case 'N': {
      tmpl_ = pic_.tmpl.empty() ? default_num_template(v) : pic_.tmpl;
      double n = v.is_num() ? v.num() : 0;
      // @Z with a zero value blanks the digit positions and the commas but keeps other template
      // characters: "999.99" starts as blanks around the point.
      if (pic_.Z && n == 0) {
        buffer_ = tmpl_;
        for (char& c : buffer_)
          if (xb::is_num_digit_pos(c) || c == ',') c = ' ';
      } else {
        buffer_ = xb::format_num_template(n, tmpl_);
      }
      // The template keeps its own '.' and ','; only the buffer is swapped, so "1,234.50" becomes
      // "1.234,50". Code that needs the decimal point must therefore look in tmpl_, not in
      // buffer_.
      if (pic_.E)  // European: the point and the commas trade places while editing too
        for (char& c : buffer_) c = c == '.' ? ',' : c == ',' ? '.' : c;
      edit_.assign(tmpl_.size(), false);
      for (size_t i = 0; i < tmpl_.size(); ++i) edit_[i] = xb::is_num_digit_pos(tmpl_[i]);
      // Counts digit positions after the point: "999.99" gives 2. buffer_value() returns its
      // number with this many decimals.
      if (auto dot = tmpl_.find('.'); dot != std::string::npos)
        for (size_t i = dot + 1; i < tmpl_.size(); ++i) dec_ += xb::is_num_digit_pos(tmpl_[i]);
      break;
    }
    case 'D': {
      tmpl_ = xb::date_template();
      buffer_ = xb::dtoc(v.is_date() ? v.date() : 0);
      // The buffer must match the template in length, since edit_ is laid out from the template.
      if (buffer_.size() != tmpl_.size()) buffer_.resize(tmpl_.size(), ' ');
      edit_.assign(tmpl_.size(), false);
      for (size_t i = 0; i < tmpl_.size(); ++i) edit_[i] = tmpl_[i] == '9';
      break;
    }
    case 'L': {
      // A picture starting with Y, in either case, shows Y or N; any other picture, or none, shows
      // T or F.
      char t = pic_.tmpl.empty() ? 'L' : static_cast<char>(std::toupper(
                                             static_cast<unsigned char>(pic_.tmpl[0])));
      tmpl_ = std::string(1, t == 'Y' ? 'Y' : 'L');
      bool b = v.is_logical() && v.logical();
      buffer_ = std::string(1, tmpl_[0] == 'Y' ? (b ? 'Y' : 'N') : (b ? 'T' : 'F'));
      edit_.assign(1, true);
      break;
    }
    default: {
      std::string s = v.is_char() ? v.str() : std::string();
      if (!pic_.tmpl.empty() || pic_.D) {
        tmpl_ = pic_.tmpl.empty() ? xb::date_template() : pic_.tmpl;
        // A copy without the @S width is used because the buffer has to hold the whole text;
        // display() does the scrolling. The copy also carries the date template when @D came
        // without one.
        xb::Picture p = pic_;
        p.S = 0;
        p.tmpl = tmpl_;
        buffer_ = xb::transform(Value::chars(s), p);
        buffer_.resize(tmpl_.size(), ' ');
        edit_.assign(tmpl_.size(), false);
        for (size_t i = 0; i < tmpl_.size(); ++i) edit_[i] = xb::is_char_template_pos(tmpl_[i]);
      } else {
        // Without a template the field is as long as the current string and each position is
        // editable. An empty string thus gives a buffer of no length, with no place to type.
        buffer_ = pic_.upper ? upper_cp866(s) : s;
        tmpl_ = std::string(buffer_.size(), 'X');
        edit_.assign(tmpl_.size(), true);
      }
      break;
    }
  }
}

Value Get::buffer_value() const {
  switch (type_) {
    case 'N': {
      // Digits come from the buffer but the point comes from the template. Under @E the buffer
      // "1.234,50" with the template "9,999.99" yields "1234.50", and blanks and group separators
      // drop out. A minus sign counts wherever it stands.
      std::string digits;
      bool negative = false;
      for (int i = 0; i < len(); ++i) {
        char c = buffer_[static_cast<size_t>(i)];
        if (c == '-') negative = true;
        if (c >= '0' && c <= '9') digits += c;
        else if (tmpl_[static_cast<size_t>(i)] == '.') digits += '.';  // "," under @E
      }
      // A blanked field may leave just "." here, which strtod() turns into 0.
      double n = digits.empty() ? 0 : std::strtod(digits.c_str(), nullptr);
      if (negative) n = -n;
      // The original width is kept while the number of decimals is unchanged; otherwise 0 is
      // passed for the width.
      int width = original.is_num() && original.dec() == dec_ ? original.width() : 0;
      return Value::number(n, dec_, width);
    }
    case 'D': {
      bool blank = true;
      for (int i = 0; i < len(); ++i)
        if (editable(i) && buffer_[static_cast<size_t>(i)] != ' ') blank = false;
      // Blank editable positions mean the empty date, 0, and are not handed to the parser.
      return Value::date(blank ? 0 : xb::ctod(buffer_));
    }
    case 'L': {
      char c = buffer_.empty() ? 'F' : buffer_[0];
      return Value::logical(c == 'T' || c == 'Y');
    }
    default: {
      // @R, and @D without a template, leave the literals out of the value: "12-34" in the mask
      // "99-99" is stored as "1234" under @R and as "12-34" without it.
      if (pic_.R || (pic_.D && pic_.tmpl.empty())) {
        std::string s;
        for (int i = 0; i < len(); ++i)
          if (editable(i)) s += buffer_[static_cast<size_t>(i)];
        return Value::chars(s);
      }
      return Value::chars(buffer_);
    }
  }
}

bool Get::bad_date() const {
  if (type_ != 'D') return false;
  bool blank = true;
  for (int i = 0; i < len(); ++i)
    if (editable(i) && buffer_[static_cast<size_t>(i)] != ' ') blank = false;
  // ctod() giving 0 is ambiguous between an empty and an impossible date; the blank test tells
  // them apart, so an empty date is accepted.
  return !blank && xb::ctod(buffer_) == 0;
}

bool Get::assign() {
  if (bad_date()) return false;
  var_put(buffer_value());
  // Remembered so that undo() knows the variable itself has to be put back, not just the buffer.
  assigned_ = true;
  return true;
}

void Get::reset() {
  build(var_get());
  pos_ = first_editable();
  // A field with nothing editable still gets position 0, and typed_out_ is set below to mark it as
  // full from the start.
  if (pos_ < 0) pos_ = 0;
  offset_ = 0;
  changed_ = false;
  typed_out_ = first_editable() < 0;
  clear_ = type_ == 'N' || pic_.K;
}

void Get::undo() {
  // A refusing VALID leaves its assignment in the variable: undoing takes that back too.
  if (assigned_) var_put(original), assigned_ = false;
  // Built from the saved value rather than from the block. The saved value is filled by
  // set_focus(), so that has to come first.
  build(original);
  pos_ = std::max(first_editable(), 0);
  offset_ = 0;
  changed_ = false;
  typed_out_ = false;
}

void Get::set_focus() {
  // The value is saved before anything can change it. focus_ must be true before display(), which
  // would otherwise rebuild the buffer and draw the unfocused form.
  original = var_get();
  assigned_ = false;
  reset();
  focus_ = true;
  exit_state = GE_NOEXIT;
  display();
}

void Get::kill_focus() {
  // display() without focus rebuilds the buffer from the variable, so edits not yet passed to
  // assign() are lost here.
  focus_ = false;
  display();
}

// ---- display ----

std::string Get::display_text() const {
  Value v = var_get();
  // The kind is compared again because the block is evaluated anew here and may answer with
  // another type than the one the buffer was built for.
  if (kind_of(v) != type_ && !(type_ == 'C' && v.is_nil())) return xb::xb_display(v);
  if (type_ == 'N') {
    // tmpl_ replaces the picture's template so that a number without a PICTURE is shown with the
    // default template that editing uses.
    xb::Picture p = pic_;
    p.tmpl = tmpl_;
    return xb::transform(v, p);
  }
  // NIL and other values without a text form are shown as blanks over the width of the field.
  if (type_ == 'C' && !v.is_char()) return std::string(buffer_.size(), ' ');
  return xb::transform(v, pic_);
}

void Get::display() {
  term::Screen& s = term::screen();
  term::Attr plain, focused;
  get_colours(colour, plain, focused);
  s.begin();
  if (!focus_) build(var_get());  // the variable or the picture may have changed meanwhile
  // Computed after the rebuild above, which may have changed both the @S width and the buffer
  // length.
  int width = pic_.S > 0 ? pic_.S : len();
  const auto& set = xb::settings();
  if (set.delimiters && set.delim_chars.size() >= 2) {
    // SET DELIMITERS: the two characters just outside the field.
    s.put(row, col - 1, set.delim_chars[0], s.attr());
    s.put(row, col + width, set.delim_chars[1], s.attr());
  }
  if (focus_) {
    if (pic_.S > 0) {
      // Scrolls just far enough to show the cursor: with @S10 and offset 0, moving to position 10
      // makes the offset 1.
      if (pos_ < offset_) offset_ = pos_;
      if (pos_ >= offset_ + pic_.S) offset_ = pos_ - pic_.S + 1;
    }
    // The limit matters because substr() throws when its start lies beyond the end of the string.
    std::string shown = buffer_.substr(static_cast<size_t>(std::min(offset_, len())),
                                       static_cast<size_t>(width));
    s.put(row, col, shown, focused);
    s.set_pos(row, col + pos_ - offset_);
  } else {
    std::string shown = display_text();
    // An unfocused @S field is cut from its beginning; the scroll offset applies to the focused
    // form.
    if (pic_.S > 0 && static_cast<int>(shown.size()) > width) shown.resize(static_cast<size_t>(width));
    s.put(row, col, shown, plain);
  }
  s.end();
}

// ---- cursor positions ----

int Get::first_editable() const { return next_editable(-1); }

int Get::last_editable() const { return prev_editable(len()); }

int Get::next_editable(int from) const {
  for (int i = from + 1; i < len(); ++i)
    if (editable(i)) return i;
  return -1;
}

int Get::prev_editable(int from) const {
  for (int i = from - 1; i >= 0; --i)
    if (editable(i)) return i;
  return -1;
}

// In a number the whole part and the decimals shift separately. For "999.99" a position before the
// point ends at 3, one after it at 6.
int Get::segment_end(int i) const {
  if (type_ == 'N') {
    auto dot = tmpl_.find('.');
    if (dot != std::string::npos && i < static_cast<int>(dot)) return static_cast<int>(dot);
  }
  return len();
}

// Besides checking, this may rewrite c into the form to be stored, such as a capital under '!'.
// type_char() passes a copy for that reason.
bool Get::accepts(int i, char& c) const {
  if (!editable(i)) return false;
  char t = tmpl_[static_cast<size_t>(i)];
  if (type_ == 'L') {
    // T, F, Y and N with either template, kept in the template's own letters.
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool yes = u == 'T' || u == 'Y';
    if (!yes && u != 'F' && u != 'N') return false;
    c = t == 'Y' ? (yes ? 'Y' : 'N') : (yes ? 'T' : 'F');
    return true;
  }
  // In a character value a 9 takes digits only; the signs are for numbers.
  if (type_ == 'C' && t == '9' && (c == '+' || c == '-')) return false;
  if (!xb::template_accepts(t, c, type_)) return false;
  if (type_ == 'C') {
    if (pic_.A && !is_letter_cp866(static_cast<unsigned char>(c))) return false;
    if (pic_.upper || t == '!') c = upper_cp866(c);
  }
  return true;
}

// ---- editing ----

void Get::clear_buffer() {
  for (int i = 0; i < len(); ++i)
    if (editable(i)) buffer_[static_cast<size_t>(i)] = ' ';
  // Group separators go too, so that no comma is left standing between blanks.
  if (type_ == 'N')
    for (int i = 0; i < len(); ++i)
      if (tmpl_[static_cast<size_t>(i)] == ',') buffer_[static_cast<size_t>(i)] = ' ';
  changed_ = true;
}

bool Get::type_char(char c, bool insert) {
  // Either '.' or ',' jumps to the decimals, which also serves @E. With a clear pending the old
  // number is wiped first, so the point as first key starts from an empty field.
  if (type_ == 'N' && (c == '.' || c == ',') && tmpl_.find('.') != std::string::npos) {
    if (clear_) clear_buffer();
    to_dec_pos();
    return true;
  }
  // The cursor may stand on a literal or just past the field; typing moves on to the next editable
  // position, and when there is none the key is refused.
  if (!editable(pos_)) {
    int nx = next_editable(pos_);
    if (nx < 0) {
      typed_out_ = true;
      return false;
    }
    pos_ = nx;
  }
  char ch = c;
  // Tested before the pending clear so that a refused key does not wipe the old contents.
  if (!accepts(pos_, ch)) return false;
  if (clear_) {
    clear_buffer();
    pos_ = first_editable();
    clear_ = false;
  }
  if (insert) {
    int end = segment_end(pos_);
    int last = prev_editable(end);
    // Runs from the right so that each character is copied before it is overwritten, stepping over
    // literals. The last one of the segment drops out: X inserted at 1 in "ABCD" gives "AXBC", and
    // 9 at 0 in "123.45" gives "912.45".
    for (int i = last; i > pos_; --i) {
      if (!editable(i)) continue;
      int p = prev_editable(i);
      if (p < pos_) break;
      buffer_[static_cast<size_t>(i)] = buffer_[static_cast<size_t>(p)];
    }
  }
  buffer_[static_cast<size_t>(pos_)] = ch;
  changed_ = true;
  int nx = next_editable(pos_);
  if (nx < 0) {
    // Typed out: the cursor waits just past the field (SET CONFIRM ON) and takes no more
    // characters; Backspace and Left come back to the last position.
    typed_out_ = true;
    pos_ = len();
  } else {
    pos_ = nx;
  }
  return true;
}

void Get::left() {
  moved();
  int p = prev_editable(pos_);
  if (p >= 0) pos_ = p;
}

void Get::right() {
  moved();
  int n = next_editable(pos_);
  if (n >= 0) pos_ = n;
}

void Get::home() {
  moved();
  pos_ = std::max(first_editable(), 0);
}

// Goes to the place after the last non-blank character: position 2 in "AB   ", but 4 in a full
// "ABCDE", where nothing follows.
void Get::end() {
  moved();
  int last_used = -1;
  for (int i = 0; i < len(); ++i)
    if (editable(i) && buffer_[static_cast<size_t>(i)] != ' ') last_used = i;
  if (last_used < 0) {
    pos_ = std::max(first_editable(), 0);
    return;
  }
  int n = next_editable(last_used);
  pos_ = n >= 0 ? n : last_used;
}

// Skips blanks to the left, then runs to the first character of that word. Literals are stepped
// over, so they do not separate words.
void Get::word_left() {
  moved();
  int p = prev_editable(pos_);
  while (p >= 0 && buffer_[static_cast<size_t>(p)] == ' ') p = prev_editable(p);
  while (p >= 0) {
    int q = prev_editable(p);
    if (q < 0 || buffer_[static_cast<size_t>(q)] == ' ') break;
    p = q;
  }
  if (p >= 0) pos_ = p;
}

void Get::word_right() {
  moved();
  int p = pos_;
  while (p >= 0 && editable(p) && buffer_[static_cast<size_t>(p)] != ' ') p = next_editable(p);
  while (p >= 0 && editable(p) && buffer_[static_cast<size_t>(p)] == ' ') p = next_editable(p);
  // When no later word exists p ends at -1 and the cursor stays where it was.
  if (p >= 0) pos_ = p;
}

void Get::shift_left(int i) {
  int end = segment_end(i);
  int cur = i;
  // Closes the gap from the right and puts a blank into the last place of the segment. Deleting at
  // 0 in "123.45" gives "23 .45", which still reads as 23.45 because buffer_value() skips blanks.
  while (cur >= 0 && cur < end) {
    int n = next_editable(cur);
    buffer_[static_cast<size_t>(cur)] =
        (n >= 0 && n < end) ? buffer_[static_cast<size_t>(n)] : ' ';
    cur = n;
  }
  changed_ = true;
}

void Get::del() {
  clear_ = false, typed_out_ = false;
  if (editable(pos_)) shift_left(pos_);
}

void Get::backspace() {
  clear_ = false, typed_out_ = false;
  // From the place just past a full field this finds the last editable position, so Backspace
  // removes the character typed last.
  int p = prev_editable(pos_);
  if (p < 0) return;
  pos_ = p;
  shift_left(pos_);
}

void Get::del_end() {
  clear_ = false, typed_out_ = false;
  for (int i = pos_; i < len(); ++i)
    if (editable(i)) buffer_[static_cast<size_t>(i)] = ' ';
  changed_ = true;
}

void Get::del_word_right() {
  clear_ = false, typed_out_ = false;
  // The word under the cursor and the blanks after it.
  int count = 0;
  int p = pos_;
  while (p >= 0 && editable(p) && buffer_[static_cast<size_t>(p)] != ' ') ++count, p = next_editable(p);
  while (p >= 0 && editable(p) && buffer_[static_cast<size_t>(p)] == ' ') ++count, p = next_editable(p);
  // Each shift pulls the next character under the cursor, so the position stays fixed: at 0 in "AB
  // CD" three shifts leave "CD" and blanks.
  for (int i = 0; i < count; ++i) shift_left(pos_);
}

void Get::del_word_left() {
  // Saved before word_left() moves the cursor. Literals between the two positions are not counted,
  // as shift_left() steps over them.
  int from = pos_;
  word_left();
  int count = 0;
  for (int i = pos_; i < from; ++i) count += editable(i);
  for (int i = 0; i < count; ++i) shift_left(pos_);
}

void Get::to_dec_pos() {
  auto dot = tmpl_.find('.');
  if (type_ != 'N' || dot == std::string::npos) return;
  // The characters are collected first and then laid down from the point leftwards: "12" typed
  // into "9999.99" becomes "  12" before the point. A minus sign is kept along with the digits.
  std::string kept;
  for (size_t i = 0; i < dot; ++i)
    if (edit_[i] && buffer_[i] != ' ') kept += buffer_[i];
  for (int i = static_cast<int>(dot) - 1; i >= 0; --i) {
    if (!editable(i)) continue;
    if (!kept.empty()) {
      buffer_[static_cast<size_t>(i)] = kept.back();
      kept.pop_back();
    } else {
      buffer_[static_cast<size_t>(i)] = ' ';
    }
  }
  // Old separators no longer fit the moved digits, so they are blanked; formatting the value puts
  // them back.
  for (size_t i = 0; i < dot; ++i)
    if (tmpl_[i] == ',') buffer_[i] = ' ';
  clear_ = false, typed_out_ = false;
  changed_ = true;
  int n = next_editable(static_cast<int>(dot));
  if (n >= 0) pos_ = n;
}

// ---- the object interface ----

bool Get::get(std::string_view n, Value& out) const {
  std::string k = upper_ascii(n);
  // BUFFER and POS are NIL without focus, and POS counts from 1 while pos_ counts from 0. An
  // unknown name leaves out untouched and gives false.
  if (k == "ROW") out = Value::integer(row);
  else if (k == "COL") out = Value::integer(col);
  else if (k == "NAME") out = Value::chars(name);
  else if (k == "PICTURE") out = picture.empty() ? Value() : Value::chars(picture);
  else if (k == "BLOCK") out = block;
  else if (k == "PREBLOCK") out = pre_block;
  else if (k == "POSTBLOCK") out = post_block;
  else if (k == "CARGO") out = cargo;
  else if (k == "COLORSPEC") out = Value::chars(colour);
  else if (k == "EXITSTATE") out = Value::integer(exit_state);
  else if (k == "ORIGINAL") out = original;
  else if (k == "BUFFER") out = focus_ ? Value::chars(buffer_) : Value();
  else if (k == "POS") out = focus_ ? Value::integer(pos_ + 1) : Value();
  else if (k == "CHANGED") out = Value::logical(changed_);
  else if (k == "HASFOCUS") out = Value::logical(focus_);
  else if (k == "TYPEOUT") out = Value::logical(typed_out_);
  else if (k == "CLEAR") out = Value::logical(clear_);
  else if (k == "TYPE") out = Value::chars(std::string(1, focus_ ? type_ : var_get().valtype()));
  else return false;
  return true;
}

bool Get::set(std::string_view n, const Value& v) {
  std::string k = upper_ascii(n);
  // A wrong type for a checked name falls through to false, as does BUFFER or POS without focus,
  // while PICTURE and COLORSPEC take a non-string as empty. POS is converted from 1-based and kept
  // inside the buffer.
  if (k == "ROW" && v.is_num()) row = v.num_as<int>();
  else if (k == "COL" && v.is_num()) col = v.num_as<int>();
  else if (k == "NAME" && v.is_char()) name = v.str();
  else if (k == "PICTURE") picture = v.is_char() ? v.str() : std::string();
  else if (k == "BLOCK") block = v;
  else if (k == "PREBLOCK") pre_block = v;
  else if (k == "POSTBLOCK") post_block = v;
  else if (k == "CARGO") cargo = v;
  else if (k == "COLORSPEC") colour = v.is_char() ? v.str() : std::string();
  else if (k == "EXITSTATE" && v.is_num()) exit_state = v.num_as<int>();
  else if (k == "BUFFER" && v.is_char() && focus_) buffer_ = v.str(), changed_ = true;
  else if (k == "POS" && v.is_num() && focus_) pos_ = std::clamp(v.num_as<int>() - 1, 0, std::max(len() - 1, 0));
  else if (k == "CHANGED" && v.is_logical()) changed_ = v.logical();
  else return false;
  return true;
}

bool Get::send(std::string_view method, std::span<const Value> args, Value& out) {
  std::string m = upper_ascii(method);
  // The default result is the object itself; VARGET and VARPUT replace it with a value.
  out = Value::object(xb::Rc<Object>(this));
  // INSERT and OVERSTRIKE use the first character of their argument; a missing, empty or
  // non-string argument types a blank.
  auto ch = [&]() -> char { return !args.empty() && args[0].is_char() && !args[0].str().empty() ? args[0].str()[0] : ' '; };
  if (m == "DISPLAY") display();
  else if (m == "SETFOCUS") set_focus();
  else if (m == "KILLFOCUS") kill_focus();
  else if (m == "VARGET") out = var_get();
  else if (m == "VARPUT") { if (!args.empty()) var_put(args[0]); out = args.empty() ? Value() : args[0]; }
  else if (m == "UNDO") undo(), display();
  else if (m == "RESET") reset(), display();
  else if (m == "ASSIGN") assign();
  else if (m == "UPDATEBUFFER") build(var_get()), display();
  else if (m == "INSERT") type_char(ch(), true), display();
  else if (m == "OVERSTRIKE") type_char(ch(), false), display();
  else if (m == "LEFT") left(), display();
  else if (m == "RIGHT") right(), display();
  else if (m == "HOME") home(), display();
  else if (m == "END") end(), display();
  else if (m == "WORDLEFT") word_left(), display();
  else if (m == "WORDRIGHT") word_right(), display();
  else if (m == "BACKSPACE") backspace(), display();
  else if (m == "DELETE") del(), display();
  else if (m == "DELEND") del_end(), display();
  else if (m == "DELWORDRIGHT") del_word_right(), display();
  else if (m == "DELWORDLEFT") del_word_left(), display();
  else if (m == "TODECPOS") to_dec_pos(), display();
  else return false;
  return true;
}

}  // namespace kwz::ui
