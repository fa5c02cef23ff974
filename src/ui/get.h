// GET objects: one edit field on a variable, shown and edited through a picture.
//
// From C++:
//   auto g = kwz::ui::Get::on_memvar(5, 10, "CNAME", "@!S20");
//   g->post_block = kwz::xb::make_block(...);        // VALID, optional
//   std::vector<kwz::xb::Rc<kwz::ui::Get>> gets{g};
//   bool changed = kwz::ui::read_modal(gets);        // see read.h
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/picture.h"
#include "xbase/value.h"

namespace kwz::ui {

enum ExitState : int {
  GE_NOEXIT = 0, GE_UP = 1, GE_DOWN = 2, GE_TOP = 3, GE_BOTTOM = 4, GE_ENTER = 5,
  GE_WRITE = 6, GE_ESCAPE = 7, GE_WHEN = 8
};

class Get final : public xb::Object {
 public:
  // `block` is the set/get block: called without argument it reads the variable, with one
  // it assigns it.  `colour` is "unselected,enhanced" ("" takes them from SETCOLOR).
  Get(int row, int col, xb::Value block, std::string name, std::string picture = {},
      std::string colour = {});
  // A GET on a named variable.
  static xb::Rc<Get> on_memvar(int row, int col, std::string name, std::string picture = {},
                               std::string colour = {});

  int row, col;
  std::string name;
  std::string picture;
  std::string colour;
  xb::Value block;
  xb::Value pre_block;   // WHEN (NIL: none)
  xb::Value post_block;  // VALID (NIL: none)
  xb::Value cargo;
  int exit_state = GE_NOEXIT;
  xb::Value original;    // the value when focus was taken

  xb::Value var_get() const;
  void var_put(const xb::Value& v);

  // Shows the field: the edit buffer while focused, the formatted value otherwise.
  void display();
  void set_focus();
  void kill_focus();
  bool has_focus() const { return focus_; }
  // Buffer (and the variable, if assigned meanwhile) back to the value the GET had when it
  // took focus.
  void undo();
  // Buffer rebuilt from the variable (cursor to the first editable position).
  void reset();
  // The buffer's value into the variable.  False (nothing assigned) for an impossible date.
  bool assign();
  // The value the buffer stands for.
  xb::Value buffer_value() const;
  // The buffer holds a date that does not exist.
  bool bad_date() const;

  const std::string& buffer() const { return buffer_; }
  int pos() const { return pos_; }
  bool changed() const { return changed_; }
  bool typed_out() const { return typed_out_; }
  char type() const { return type_; }
  // The first key typed clears the buffer (numbers and @K) until the cursor moves.
  bool clear_pending() const { return clear_; }

  // ---- editing (the reader maps keys onto these) ----
  // A typed character: checked against the template, inserted or overwriting; returns false
  // when refused.  Typing past the last editable position sets typed_out().
  bool type_char(char c, bool insert);
  void left();
  void right();
  void home();
  void end();
  void word_left();
  void word_right();
  void backspace();
  void del();
  void del_word_right();
  void del_word_left();
  void del_end();
  // Numbers: the digits typed so far right-aligned before the point, the cursor after it.
  void to_dec_pos();

  // ---- the object interface (get:buffer, get:display(), ...) ----
  std::string_view class_name() const override { return "GET"; }
  bool get(std::string_view name, xb::Value& out) const override;
  bool set(std::string_view name, const xb::Value& v) override;
  bool send(std::string_view method, std::span<const xb::Value> args, xb::Value& out) override;

 private:
  void build(const xb::Value& v);
  bool editable(int i) const { return i >= 0 && i < len() && edit_[static_cast<size_t>(i)]; }
  int len() const { return static_cast<int>(buffer_.size()); }
  int first_editable() const;
  int last_editable() const;
  int next_editable(int from) const;  // after `from`, -1 when none
  int prev_editable(int from) const;  // before `from`, -1 when none
  int segment_end(int i) const;       // end (exclusive) of the run a shift may move within
  bool accepts(int i, char& c) const;
  void shift_left(int i);
  void moved() { clear_ = false, typed_out_ = false; }
  void clear_buffer();
  std::string display_text() const;

  bool focus_ = false;
  char type_ = 'C';
  xb::Picture pic_;
  std::string tmpl_;
  std::vector<bool> edit_;
  std::string buffer_;
  int pos_ = 0;
  int offset_ = 0;  // first buffer position shown (@S)
  bool changed_ = false;
  bool assigned_ = false;  // the buffer went into the variable since focus was taken
  bool typed_out_ = false;
  bool clear_ = false;
  int dec_ = 0;     // decimals of a numeric template
};

}  // namespace kwz::ui
