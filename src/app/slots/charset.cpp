// The character set of each work slot.  The language byte is byte 29 of the DBF header
// (formats.md 1.7): 0x65 and 0x26 label code page 866, 0xC9 code page 1251.  When the byte says
// neither, the first few thousand text values decide: the letters of the two code pages fall
// in different ranges of the upper half, except small r to ya of 866 and small a to p of 1251,
// which share 0xE0-0xEF and are not counted.
#include "app/slots/charset.h"

#include <array>
#include <cstdint>
#include <vector>

#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "driver/dbe.h"
#include "rdd/workareas.h"
#include "xbase/error.h"

namespace kwz {
namespace {

// How much text the guess reads: values (fields of records, in record order), the bytes of
// one memo, and the letters after which the counts are clear enough.
constexpr long kSampleValues = 4000;
constexpr size_t kMemoBytes = 512;
constexpr long kEnoughLetters = 2000;
// A guess needs this many telling letters, and the winning side this many times the other's.
constexpr long kFewestLetters = 8;
constexpr long kMajority = 3;

// A slot's set, for the open of the table it was chosen for: a slot closed and filled again
// by other means (a query result) does not inherit the set of the table it held before.
struct Kept {
  uint64_t serial = 0;
  bool ansi = false;
};
// Which slot's set LWINCHAR holds (0 for none: LWINCHAR is then the default itself), and the
// sets kept for the other slots.
struct Binding {
  int slot = 0;
  uint64_t serial = 0;
  bool fallback = false;  // the default while LWINCHAR belongs to a slot
  std::array<Kept, kSlots + 1> kept{};
};
Binding& bound() {
  static Binding b;
  return b;
}

uint64_t open_serial(int slot) {
  if (slot < 1 || slot > kSlots || !slot_occupied(slot)) return 0;
  rdd::Area* a = rdd::area_at(slot);
  return a && a->open ? a->serial : 0;
}

bool lwinchar() { return session::get_bool("LWINCHAR"); }

bool fallback() { return bound().slot == 0 ? lwinchar() : bound().fallback; }

// The set kept for a slot that does not hold LWINCHAR now; the default when none was kept
// (a query result, a slot filled by other means).
bool kept(int slot) {
  const Kept& k = bound().kept[static_cast<size_t>(slot)];
  return k.serial != 0 && k.serial == open_serial(slot) ? k.ansi : fallback();
}

void keep(int slot, bool ansi) { bound().kept[static_cast<size_t>(slot)] = {open_serial(slot), ansi}; }

// LWINCHAR follows the current slot: what it holds is kept for the slot it belonged to, and
// the current slot's own set is loaded.
void follow() {
  Binding& b = bound();
  int cur = session::improc();
  uint64_t serial = open_serial(cur);
  if (serial == 0) cur = 0;
  if (cur == b.slot && serial == b.serial) return;
  bool now = lwinchar();
  if (b.slot == 0)
    b.fallback = now;
  else if (open_serial(b.slot) == b.serial)
    keep(b.slot, now);
  bool next = cur == 0 ? b.fallback : kept(cur);
  b.slot = cur;
  b.serial = serial;
  session::put("LWINCHAR", lgc(next));
}

// The language byte of the table in the current area; 0 when the driver keeps none.
int language_byte() {
  auto* a = dynamic_cast<driver::DbeArea*>(rdd::current());
  int32_t byte = 0;
  if (!a || !a->table || engine::code_page_byte(a->table, &byte) != engine::kOk) return 0;
  return byte;
}

struct StopSampling {};

// Counts the telling letters of the first text values of the table in the current area, then
// puts the area back on its first record, where the open left it.  A value that cannot be read
// (a damaged memo) ends the sample quietly: the open itself reports what is wrong.
CharsetCounts sample_area() {
  CharsetCounts c;
  rdd::Area* a = rdd::current();
  if (!a) return c;
  std::vector<int> texts;
  for (size_t i = 0; i < a->fields.size(); ++i)
    if (a->fields[i].type == 'C' || a->fields[i].type == 'M') texts.push_back(static_cast<int>(i) + 1);
  uint32_t n = 0;
  if (texts.empty() || !a->record_count(n) || n == 0) return c;
  try {
    xb::ErrorHandlerScope quiet([](const xb::Rc<xb::ErrorObj>&) -> Value { throw StopSampling{}; });
    long values = 0;
    for (uint32_t r = 1; r <= n && values < kSampleValues && c.oem + c.ansi < kEnoughLetters; ++r) {
      if (!a->go_to(r)) break;
      for (int f : texts) {
        Value v;
        if (!a->get_value(f, v) || !v.is_char()) continue;
        std::string_view t = v.str();
        c.add(v.is_memo() ? t.substr(0, kMemoBytes) : t);
        ++values;
      }
    }
    a->go_top();
  } catch (const StopSampling&) {
    try {
      xb::ErrorHandlerScope quiet([](const xb::Rc<xb::ErrorObj>&) -> Value { throw StopSampling{}; });
      a->go_top();
    } catch (const StopSampling&) {
    }
  }
  return c;
}

const char* set_name(bool ansi) { return ansi ? "ANSI" : "OEM"; }

// The driver labels a new table with the set in force when it is created.
int32_t char_type_now() { return table_ansi() ? engine::kCharAnsi : engine::kCharOem; }
[[maybe_unused]] const bool kInstalled = (driver::dbe_settings().char_type_at_create = &char_type_now, true);

}  // namespace

std::optional<bool> charset_of_language_byte(int byte) {
  switch (byte) {
    case 0x26:
    case 0x65: return false;
    case 0xC9: return true;
    default: return std::nullopt;
  }
}

void CharsetCounts::add(std::string_view text) {
  for (unsigned char ch : text) {
    if (ch >= 0x80 && ch <= 0xAF) ++oem;
    else if ((ch >= 0xC0 && ch <= 0xDF) || ch >= 0xF0) ++ansi;
  }
}

std::optional<bool> guess_charset(const CharsetCounts& c) {
  if (c.oem + c.ansi < kFewestLetters) return std::nullopt;
  if (c.oem >= kMajority * c.ansi) return false;
  if (c.ansi >= kMajority * c.oem) return true;
  return std::nullopt;
}

bool table_ansi() {
  follow();
  return lwinchar();
}

bool slot_ansi(int slot) {
  follow();
  if (slot != 0 && slot == bound().slot) return lwinchar();
  if (open_serial(slot) == 0) return fallback();
  return kept(slot);
}

std::string choose_slot_charset(int slot) {
  follow();
  std::string said;
  std::optional<bool> set = charset_of_language_byte(language_byte());
  if (!set) {
    CharsetCounts c = sample_area();
    set = guess_charset(c);
    if (set)
      said = std::string("Charset guessed from the data: ") + set_name(*set);
    else if (c.oem + c.ansi > 0)
      said = std::string("Charset not clear from the data: ") + set_name(fallback()) + " used";
  }
  bool ansi = set.value_or(fallback());
  keep(slot, ansi);
  if (slot == bound().slot) session::put("LWINCHAR", lgc(ansi));
  return said;
}

void toggle_charset() {
  follow();
  bool ansi = !lwinchar();
  session::put("LWINCHAR", lgc(ansi));
  Binding& b = bound();
  b.fallback = ansi;
  if (b.slot != 0) keep(b.slot, ansi);
}

void reset_charsets() { bound() = Binding{}; }

}  // namespace kwz
