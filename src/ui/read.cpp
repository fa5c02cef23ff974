/*
 * Runs the field input: read_modal walks the list by index, checks WHEN, hands the GET to edit and
 * moves on by the exit state left there. edit feeds keys to apply_key until one sets an exit
 * state, and post_validate then releases the field or keeps the focus. The state of the running
 * READ is shared, which lets UPDATED(), READVAR() and READKILL() reach it from inside key blocks.
 * Each key is offered to the key blocks first, and one that has a block goes no further.
 */
#include "ui/read.h"

#include <map>

#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/compile.h"
#include "xbase/set.h"

namespace kwz::ui {

using xb::Value;
using namespace kwz::term;

namespace {

constexpr int kScoreRow = 0, kScoreCol = 60;

struct ReadState {
  bool updated = false;
  // Not owned: the list passed to read_modal keeps the GET alive.
  Get* active = nullptr;
  bool kill = false;
};

ReadState& current() {
  static ReadState s;
  return s;
}

// The cells under the scoreboard, kept so the indicator leaves the screen as it was.
struct Scoreboard {
  std::string under;
  // 0 means nothing is shown. edit also tells by width what is up: "Ins" is 3 wide and stays,
  // "Invalid date" is 12 and goes at the next key.
  int width = 0;
};

Scoreboard& scoreboard() {
  static Scoreboard s;
  return s;
}

void show_score(std::string_view text) {
  Screen& s = screen();
  Scoreboard& sb = scoreboard();
  // The old text must go before the cells are saved, or it would be saved as screen content and
  // come back later.
  hide_scoreboard();
  sb.width = static_cast<int>(text.size());
  sb.under = s.save(kScoreRow, kScoreCol, kScoreRow, kScoreCol + sb.width - 1);
  int r = s.row(), c = s.col();
  s.put(kScoreRow, kScoreCol, text, s.attr());
  s.set_pos(r, c);
}

// Only a logical .F. refuses; a WHEN or VALID block that returns NIL or a number lets the user
// pass.
bool truthy(const Value& v) { return !v.is_logical() || v.logical(); }

Value call_block(const Value& block, Get& g) {
  Value arg[1] = {Value::object(xb::Rc<xb::Object>(&g))};
  return xb::eval(block, arg);
}

std::map<int, Value>& key_blocks() {
  static std::map<int, Value> m;
  return m;
}

// Leaving a GET: date check, assignment of a changed buffer, VALID.  False keeps the focus.
bool post_validate(Get& g) {
  // Esc skips the date check, the assignment and VALID, so it can leave a field that VALID would
  // refuse.
  if (g.exit_state == GE_ESCAPE) return true;
  if (g.bad_date()) {
    if (xb::settings().scoreboard) show_score("Invalid date");
    g.home();
    g.display();
    return false;
  }
  // The value is assigned before VALID runs, so the block can test the variable itself. A refusal
  // does not take the value back here, and UPDATED() stays true.
  if (g.changed()) {
    g.assign();
    current().updated = true;
  }
  g.reset();
  g.display();
  if (g.post_block.is_block() && !truthy(call_block(g.post_block, g))) {
    g.display();
    return false;
  }
  return true;
}

// Edits one GET until it is left with a valid value (or Esc).
void edit(Get& g) {
  g.set_focus();
  if (xb::settings().insert && xb::settings().scoreboard) show_insert_indicator();
  // A GET without an editable position is left at once, as if typed out (only on entry, so a
  // refusing VALID does not loop).
  if (g.typed_out() && !xb::settings().confirm) g.exit_state = GE_ENTER;
  for (;;) {
    // The kill flag is tested as well because a key block can call READKILL() without setting an
    // exit state.
    while (g.exit_state == GE_NOEXIT && !current().kill) {
      int key = keyboard().wait();
      if (scoreboard().width > 3) show_insert_indicator();  // a message goes at the next key
      apply_key(g, key);
    }
    // A killed READ leaves before post_validate, so a pending edit is not assigned.
    if (current().kill) break;
    if (post_validate(g)) break;
    // Without this the inner loop would read no key and the refused value would be checked again
    // without end.
    g.exit_state = GE_NOEXIT;
  }
  g.kill_focus();
}

}  // namespace

void show_insert_indicator() {
  if (xb::settings().insert) show_score("Ins");
  else hide_scoreboard();
}

void hide_scoreboard() {
  Scoreboard& sb = scoreboard();
  if (!sb.width) return;
  Screen& s = screen();
  int r = s.row(), c = s.col();
  s.restore(kScoreRow, kScoreCol, kScoreRow, kScoreCol + sb.width - 1, sb.under);
  s.set_pos(r, c);
  sb.width = 0;
  sb.under.clear();
}

void apply_key(Get& g, int key) {
  // The block comes before the standard meaning of the key, so it can replace even Enter or Esc.
  if (run_set_key(key, g.name)) return;
  auto& set = xb::settings();
  switch (key) {
    case K_UP: case K_SH_TAB: g.exit_state = GE_UP; break;
    case K_DOWN: case K_TAB: g.exit_state = GE_DOWN; break;
    case K_ENTER: g.exit_state = GE_ENTER; break;
    case K_PGUP: case K_PGDN: case K_CTRL_W: g.exit_state = GE_WRITE; break;
    case K_CTRL_HOME: g.exit_state = GE_TOP; break;
    case K_ESC:
      if (set.escape) {
        // The text is put back first, so the display call at the end shows the original value.
        g.undo();
        g.exit_state = GE_ESCAPE;
      }
      break;
    case K_INS:
      set.insert = !set.insert;
      if (set.scoreboard) show_insert_indicator();
      break;
    case K_CTRL_U: g.undo(); break;
    case K_HOME: g.home(); break;
    case K_END: g.end(); break;
    case K_LEFT: g.left(); break;
    case K_RIGHT: g.right(); break;
    case K_CTRL_LEFT: g.word_left(); break;
    case K_CTRL_RIGHT: g.word_right(); break;
    case K_BS: g.backspace(); break;
    case K_DEL: g.del(); break;
    case K_CTRL_T: g.del_word_right(); break;
    case K_CTRL_Y: g.del_end(); break;
    case K_CTRL_BS: g.del_word_left(); break;
    default:
      if (key >= 32 && key <= 255) {
        bool accepted = g.type_char(static_cast<char>(key), set.insert);
        bool beep = !accepted || g.typed_out();
        if (beep && set.bell && screen().backend()) screen().backend()->beep();
        // Filling the last position acts as Enter unless SET CONFIRM is on.
        if (g.typed_out() && !set.confirm) g.exit_state = GE_ENTER;
      }
      break;
  }
  // The other exits need no redraw here, since post_validate displays the GET.
  if (g.exit_state == GE_NOEXIT || g.exit_state == GE_ESCAPE) g.display();
}

bool read_modal(const GetList& gets) {
  // A READ may run inside another (from a SETKEY block) and may be left by an exception
  // (BREAK): the outer READ's state comes back either way.
  struct Restore {
    ReadState saved = current();
    bool done = false;
    ~Restore() {
      if (!done) current() = saved;
    }
  } restore;
  // A nested READ starts clean, so neither a change nor a kill in the outer one carries into it.
  current() = ReadState{};
  int n = static_cast<int>(gets.size());
  int pos = 0;
  // The direction in which GETs refused by WHEN are skipped: after Up the search goes on upwards.
  int last_move = GE_DOWN;
  int refused = 0;
  while (pos >= 0 && pos < n && !current().kill) {
    Get& g = *gets[static_cast<size_t>(pos)];
    current().active = &g;
    int move;
    if (g.pre_block.is_block() && !truthy(call_block(g.pre_block, g))) {
      g.exit_state = GE_WHEN;
      move = last_move;
      // Refusals in a row are counted so that a list in which no WHEN agrees cannot bounce between
      // its ends forever: with 3 GETs, the seventh ends the READ.
      if (++refused > 2 * n) break;
    } else {
      refused = 0;
      edit(g);
      move = g.exit_state;
      if (move == GE_UP || move == GE_DOWN || move == GE_ENTER) last_move = move;
    }
    if (current().kill) break;
    bool done = false;
    switch (move) {
      case GE_UP:
        // Without READEXIT, Up on the first GET stays there but turns the direction round, so if
        // its WHEN now refuses, the search goes down. Down on the last GET mirrors this.
        if (--pos < 0) {
          if (xb::settings().exit) done = true;
          else pos = 0, last_move = GE_DOWN;
        }
        break;
      case GE_DOWN:
        if (++pos >= n) {
          if (xb::settings().exit) done = true;
          else pos = n - 1, last_move = GE_UP;
        }
        break;
      case GE_ENTER:
        // Enter on the last GET ends the READ whatever READEXIT says.
        if (++pos >= n) done = true;
        break;
      case GE_TOP: pos = 0, last_move = GE_DOWN; break;
      case GE_BOTTOM: pos = n - 1, last_move = GE_UP; break;
      default: done = true; break;  // GE_WRITE, GE_ESCAPE
    }
    if (done) break;
  }
  hide_scoreboard();
  bool result = current().updated;
  // The outer READ gets its GET and kill flag back, but the flag of the READ just ended is carried
  // over for UPDATED(). After an exception the outer flag returns too.
  current() = restore.saved;
  current().updated = result;
  restore.done = true;
  return result;
}

// Anything but an array gives an empty list, which ends at once with false.
bool read_modal(const Value& getlist) {
  GetList gets;
  if (getlist.is_array())
    for (const Value& v : getlist.arr().items)
      if (v.is_object())
        if (auto* g = dynamic_cast<Get*>(&v.obj())) gets.emplace_back(g);
  return read_modal(gets);
}

bool updated() { return current().updated; }

std::string read_var() { return current().active ? current().active->name : std::string(); }

Get* active_get() { return current().active; }

bool read_exit(std::optional<bool> on) {
  bool old = xb::settings().exit;
  if (on) xb::settings().exit = *on;
  return old;
}

bool read_insert(std::optional<bool> on) {
  bool old = xb::settings().insert;
  if (on) xb::settings().insert = *on;
  return old;
}

// Ends the innermost READ only, as an outer one gets its own flag back. Set outside a READ it has
// no effect, since the next one starts with fresh state.
void read_kill() { current().kill = true; }

Value set_key(int key) {
  auto it = key_blocks().find(key);
  return it == key_blocks().end() ? Value() : it->second;
}

// Any value that is not a block removes the binding, not just NIL.
void set_key(int key, const Value& block) {
  if (block.is_block()) key_blocks()[key] = block;
  else key_blocks().erase(key);
}

bool run_set_key(int key, std::string_view readvar) {
  auto it = key_blocks().find(key);
  if (it == key_blocks().end()) return false;
  Value block = it->second;  // the block may rebind its own key
  // The procedure name and line are fixed at "" and 0; only the read variable tells the block
  // where it was called from.
  Value args[3] = {Value::chars(""), Value::integer(0), Value::chars(readvar)};
  xb::eval(block, args);
  return true;
}

}  // namespace kwz::ui
