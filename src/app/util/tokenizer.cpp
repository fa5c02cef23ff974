/*
 * Reads logical lines from a buffered file and splits lists at separators that lie outside
 * brackets. RDSTR keeps its state in the caller's buffer and position, so both must be handed back
 * unchanged on the next call. GETNEXTVAR relies on FIND_Z to take one item off the caller's list
 * per call, until the list is empty. The XBase wrappers write the changed buffer, position and
 * list back through their reference arguments.
 */
#include "app/util/tokenizer.h"

#include "xbase/func.h"
#include "xbase/lib/files.h"

namespace kwz {

// Returns the next line, with `position` as the 1-based place of the next unread character.
// Without a handle only the buffer is read, and a line with no line feed in it gives "".
std::string RDSTR(std::optional<int> handle, std::string& buffer, int64_t& position, int size,
                  int* joined, bool whole) {
  std::string result;
  if (joined) *joined = 0;
  if (position < 1) position = 1;
  while (true) {
    // One physical line.
    size_t from = static_cast<size_t>(position - 1);
    size_t lf = from < buffer.size() ? buffer.find('\n', from) : std::string::npos;
    if (lf != std::string::npos) {
      result.append(buffer, from, lf - from + 1);
      // `lf` is 0-based: in "ab\ncd" it is 2, and the next line starts at position 4.
      position = static_cast<int64_t>(lf) + 2;
    } else if (handle) {
      // The unread tail must be saved before the buffer is replaced below.
      if (from < buffer.size()) result.append(buffer, from, std::string::npos);
      std::string data(static_cast<size_t>(size > 0 ? size : 0), '\0');
      int64_t n = size > 0 ? xb::file_read(*handle, data.data(), size) : 0;
      if (n <= 0) {
        // The end: nothing more comes from this buffer.
        position = static_cast<int64_t>(buffer.size()) + 1;
        if (result.empty()) return "";
      } else {
        data.resize(static_cast<size_t>(n));
        // A short read is taken as the end of the file; the added line feed closes a last line
        // that has none.
        if (n < size) data += "\n\r";
        buffer = std::move(data);
        size_t first = buffer.find('\n');
        if (first != std::string::npos) {
          result.append(buffer, 0, first + 1);
          position = static_cast<int64_t>(first) + 2;
        } else if (whole) {
          // The line runs on past this whole buffer: keep it and read on.
          result += buffer;
          position = static_cast<int64_t>(buffer.size()) + 1;
          continue;
        } else {
          position = 1;
        }
      }
    } else {
      return "";
    }
    // Continuation: the text after "&" is dropped and the next physical line appended.
    size_t amp = result.find('&');
    // The search covers the joined text, so several continuations in a row work: "ab&x" followed
    // by "cd" gives "abcd".
    if (amp == std::string::npos) break;
    result.resize(amp);
    if (joined) ++*joined;
  }
  auto eol = [](char c) { return c == '\r' || c == '\n'; };
  // Results of one or two characters keep their line end, so a blank "\r\n" line differs from the
  // "" that marks the end.
  if (result.size() > 2 && eol(result.back())) {
    result.pop_back();
    if (!result.empty() && eol(result.back())) result.pop_back();
  }
  return result;
}

// Returns the 1-based position of the first separator before which each kind of bracket is opened
// and closed equally often, or 0. In "f(a,b),c" the comma at 4 is passed over and 7 is returned.
// Only totals are compared, not nesting, and quotes have no special meaning.
int64_t FIND_Z(std::string_view text, std::string_view sep) {
  static const char kBrackets[] = "(){}[]";
  int count[6] = {0, 0, 0, 0, 0, 0};
  auto bump = [&](char c) {
    for (int i = 0; i < 6; ++i)
      if (kBrackets[i] == c) ++count[i];
  };
  if (sep.empty()) return 0;
  size_t s = 0;  // 0-based search start
  while (s <= text.size()) {
    size_t p = text.find(sep, s);
    if (p == std::string_view::npos) return 0;
    for (size_t i = s; i < p; ++i) bump(text[i]);
    if (count[0] == count[1] && count[2] == count[3] && count[4] == count[5])
      return static_cast<int64_t>(p) + 1;
    // The rejected separator's first character is counted too, as the next round starts behind it;
    // each character is thus counted once.
    bump(text[p]);
    s = p + 1;
  }
  return 0;
}

// Takes the first item off `list` and splits it at ":=": "a:=1" gives the name "a" and the text
// "1".
std::string GETNEXTVAR(std::string& list, xb::Value& value) {
  if (list.empty()) return "";
  int64_t e = FIND_Z(list);
  // No separator means this is the last item. The end is set just past the text, or on a closing
  // ";" so that it is dropped: "a:=1;" gives "a:=1".
  if (e == 0) e = static_cast<int64_t>(list.size()) + (list.back() == ';' ? 0 : 1);
  std::string item = list.substr(0, static_cast<size_t>(e - 1));
  int64_t c = FIND_Z(item, ":");
  std::string name = c > 0 ? item.substr(0, static_cast<size_t>(c - 1)) : item;
  size_t lead = name.find_first_not_of(' ');
  name = lead == std::string::npos ? std::string() : name.substr(lead);
  if (c > 0) {
    size_t from = static_cast<size_t>(c + 1);  // past ":" and the "=" of ":="
    value = xb::Value::chars(from < item.size() ? item.substr(from) : std::string());
  } else {
    // NIL tells an item without a value from one with an empty value, such as "a:=".
    value = xb::Value();
  }
  list = static_cast<size_t>(e) < list.size() ? list.substr(static_cast<size_t>(e)) : std::string();
  return name;
}

// RDSTR(handle, @buffer, @position, size)
XB_FUNCTION(RDSTR) {
  std::optional<int> h;
  // A handle that is not a number leaves `h` empty, so only the buffer passed in is read.
  if (args[0].is_num()) h = static_cast<int>(args[0].num());
  std::string buffer = args[1].is_char() ? args[1].str() : std::string();
  int64_t pos = args[2].is_num() ? static_cast<int64_t>(args[2].num()) : 1;
  int size = args[3].is_num() ? static_cast<int>(args[3].num()) : 512;
  std::string line = RDSTR(h, buffer, pos, size);
  args.set_ref(1, xb::Value::chars(std::move(buffer)));
  args.set_ref(2, xb::Value::integer(pos));
  return xb::Value::chars(std::move(line));
}

XB_FUNCTION(FIND_Z) {
  if (!args[0].is_char()) return xb::Value::integer(0);
  std::string sep = args[1].is_char() ? args[1].str() : std::string(",");
  return xb::Value::integer(FIND_Z(args[0].str(), sep));
}

// GETNEXTVAR(@list, @value)
XB_FUNCTION(GETNEXTVAR) {
  std::string list = args[0].is_char() ? args[0].str() : std::string();
  xb::Value value = args[1];
  std::string name = GETNEXTVAR(list, value);
  if (!name.empty() || !list.empty() || args[0].is_char()) args.set_ref(0, xb::Value::chars(list));
  args.set_ref(1, value);
  return xb::Value::chars(std::move(name));
}

}  // namespace kwz
