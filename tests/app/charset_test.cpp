// Each slot in its own character set: tables written by another program (python3-dbf) in code
// pages 866 and 1251, and ones whose language byte says nothing, shown side by side, searched
// with literals typed on the console, edited, and read back by another reader; the guess from
// the data; the CHARSET toggle; the byte of new tables; a view file with a Cyrillic filter.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "app/browse/editrec.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/browse/view_file.h"
#include "app/commands/restructure.h"
#include "app/commands/search.h"
#include "app/shell/pulldowns.h"
#include "app/shell/wrkdoc.h"
#include "app/slots/charset.h"
#include "app/slots/slots.h"
#include "shell_support.h"
#include "support/files.h"
#include "support/process.h"
#include "term/cp866.h"

namespace kwz {
namespace {

using test::read_file;
using test::run;
using test::Session;
using test::TempDir;
using test::write_file;

const char* kPython = "/usr/bin/python3";

bool have_python_dbf() {
  return std::system((std::string(kPython) + " -c 'import dbf, dbfread' 2>/dev/null").c_str()) == 0;
}

int language_byte(const std::string& path) {
  std::string s = read_file(path);
  return s.size() > 29 ? static_cast<unsigned char>(s[29]) : -1;
}

// UTF-8 text as bytes of code page cp.
std::string in_cp(const std::string& utf8, const char* cp) {
  iconv_t cd = iconv_open(cp, "UTF-8");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inleft = utf8.size(), outleft = out.size();
  char* o = out.data();
  iconv(cd, &in, &inleft, &o, &outleft);
  iconv_close(cd);
  out.resize(out.size() - outleft);
  return out;
}

// Names and addresses, as a card index holds them.
const std::vector<std::pair<std::string, std::string>> kPeople = {
    {"Привет мир", "Москва, ул. Тверская, д. 7"},
    {"Second", "Paris"},
    {"Иванов Пётр Сергеевич", "Санкт-Петербург, Невский пр., 12"},
    {"Смирнова Анна", "Казань, ул. Баумана, 3"},
    {"Кузнецов Олег", "Новосибирск, Красный пр., 45"},
    {"Ёлкина Юлия", "Екатеринбург, ул. Ленина, 9"},
};

// A table written by python3-dbf in code page `cp` with the people above (or ASCII names
// only), its language byte then set to `byte` when it is not negative.
void python_table(const TempDir& dir, const std::string& file, const char* cp, int byte, bool ascii = false) {
  std::string rows;
  for (size_t i = 0; i < kPeople.size(); ++i) {
    std::string name = ascii ? "Person " + std::to_string(i + 1) : kPeople[i].first;
    std::string city = ascii ? "Street " + std::to_string(i + 1) : kPeople[i].second;
    rows += "t.append(('" + name + "', '" + city + "'))\n";
  }
  write_file(dir.file("make.py"), "import sys, dbf\n"
                                  "t = dbf.Table(sys.argv[1], 'NAME C(30); CITY C(40)', codepage=sys.argv[2], dbf_type='db3')\n"
                                  "t.open(dbf.READ_WRITE)\n" + rows + "t.close()\n"
                                  "if int(sys.argv[3]) >= 0:\n"
                                  "    f = open(sys.argv[1], 'r+b'); f.seek(29); f.write(bytes([int(sys.argv[3])])); f.close()\n");
  int st = 0;
  std::string out = run(std::string(kPython) + " " + dir.file("make.py") + " " + dir.file(file) + " " + cp + " " +
                            std::to_string(byte) + " 2>&1",
                        &st);
  ASSERT_EQ(st, 0) << out;
}

// The NAME of record n read by python3-dbfread with the given encoding.
std::string dbfread_name(const std::string& path, int n, const char* encoding) {
  std::string out = run(std::string(kPython) + " -c \"import dbfread; print(list(dbfread.DBF('" + path +
                        "', encoding='" + encoding + "'))[" + std::to_string(n - 1) + "]['NAME'])\" 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A session on the real engine whose main list record belongs to the current slot, as the work
// loop binds it.
struct CharsetSession : Session {
  TempDir dir{"cpage"};
  CharsetSession() { xb::settings().exclusive = false; }
  bool open(const std::string& file) {
    if (!FIOPEN(dir.file(file))) return false;
    bind_list();
    return true;
  }
  void bind_list() {
    list::Ref l(INITLIST());
    int slot = session::improc();
    l.set(list::FILTERED, session::field("MSMSF", slot, slot::FILTERED));
    l.set(list::LISTCOUNT, session::field("MSMSF", slot, slot::FILTCOUNT));
    l.set(list::RECBUF, session::field("MSMSF", slot, slot::RECBUF));
    frame.declare("MSLIST", l.value());
  }
  void current(int slot) {
    session::put("IMPROC", num(slot));
    call("DBSELECTAREA", {num(slot)});
    bind_list();
  }
  int recno() const { return as_int(call("RECNO")); }
  std::string info_line() const { return session::get_str("TXTINF"); }
};

// The tables of the cases below: code page, the byte python3-dbf writes or the one set after,
// the set the slot must get.
struct Made {
  const char* file;
  const char* cp;
  int byte;  // -1: as python3-dbf writes it
  int want_byte;
  bool ansi;
};
const Made kMade[] = {
    {"d866.dbf", "cp866", -1, 0x26, false},
    {"o866.dbf", "cp866", 0x65, 0x65, false},
    {"w1251.dbf", "cp1251", -1, 0xC9, true},
    {"z1251.dbf", "cp1251", 0, 0, true},
    {"z866.dbf", "cp866", 0, 0, false},
};

TEST(SlotCharset, EachTableOpensInItsOwnSetAndFindsATypedLiteral) {
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  CharsetSession s;
  for (const Made& m : kMade) {
    python_table(s.dir, m.file, m.cp, m.byte);
    ASSERT_EQ(language_byte(s.dir.file(m.file)), m.want_byte) << m.file;
    session::put("TXTINF", str(""));
    ASSERT_TRUE(s.open(m.file)) << m.file;
    EXPECT_EQ(session::get_bool("LWINCHAR"), m.ansi) << m.file;
    // Only a guess is told.
    EXPECT_EQ(s.info_line(), m.want_byte == 0 ? std::string("Charset guessed from the data: ") + (m.ansi ? "ANSI" : "OEM")
                                              : std::string())
        << m.file;
    // The literal is typed in 866 on the console; small yo and letters of every range of it.
    s.h.type("{Ctrl-Y}\"Пётр Серг\" $ NAME{Enter}");
    F_LOCATE();
    EXPECT_EQ(s.recno(), 3) << m.file;
    EXPECT_EQ(s.info_line(), "Done!") << m.file;
    s.h.type("{Ctrl-Y}CITY = \"Екатеринбург\"{Enter}");
    F_LOCATE();
    EXPECT_EQ(s.recno(), 6) << m.file;
    // Small letters of both halves of the alphabet: "Привет мир" and "Смирнова Анна".
    s.h.type("{Ctrl-Y}\"мир\" $ NAME{Enter}");
    F_FILTER();
    EXPECT_EQ(s.info_line(), "Done!") << m.file;
    EXPECT_EQ(as_int(list::Ref(session::get("MSLIST"))[list::LISTCOUNT]), 2) << m.file;
  }
  // Switching slots brings each one's own set back.
  for (size_t i = 0; i < std::size(kMade); ++i) {
    s.current(static_cast<int>(i) + 1);
    EXPECT_EQ(table_ansi(), kMade[i].ansi) << kMade[i].file;
  }
}

TEST(SlotCharset, SplitScreenShowsBothTablesRight) {
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  CharsetSession s;
  python_table(s.dir, "d866.dbf", "cp866", -1);
  python_table(s.dir, "w1251.dbf", "cp1251", -1);
  ASSERT_TRUE(s.open("d866.dbf"));
  ASSERT_TRUE(s.open("w1251.dbf"));
  s.current(1);
  // Split screen: the upper window keeps slot 1; after Tab the lower one shows slot 2 (Alt->
  // from the empty lower window to slot 1, then 2).
  session::put("MODESPLIT", lgc(true));
  s.h.type("{Tab}{Alt-.}{Alt-.}");
  EXPECT_THROW(WRKDOC(""), term::NoMoreKeys);
  term::Screen& scr = term::screen();
  std::string hello = "Привет мир", ivanov = "Иванов Пётр Сергеевич", moscow = "Москва, ул. Тверская, д. 7";
  for (int top : {3, 14}) {
    std::string window = scr.text(top, 0, top + 10, 79);
    EXPECT_NE(window.find(hello), std::string::npos) << top << "\n" << window;
    EXPECT_NE(window.find(ivanov), std::string::npos) << top;
    EXPECT_NE(window.find(moscow), std::string::npos) << top;
  }
  EXPECT_NE(scr.text(3, 0, 3, 79).find("D866.DBF"), std::string::npos);
  EXPECT_NE(scr.text(14, 0, 14, 79).find("W1251.DBF"), std::string::npos);
}

TEST(SlotCharset, AnEditIsStoredInTheTablesOwnCodePage) {
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  struct Case {
    const char* file;
    const char* cp;
    int byte;
    const char* encoding;
  } cases[] = {
      {"d866.dbf", "cp866", -1, "cp866"},
      {"w1251.dbf", "cp1251", -1, "cp1251"},
      {"z1251.dbf", "cp1251", 0, "cp1251"},
  };
  for (const Case& c : cases) {
    CharsetSession s;
    python_table(s.dir, c.file, c.cp, c.byte);
    ASSERT_TRUE(s.open(c.file));
    call("DBGOTO", {num(2)});
    // The record form: a new name typed over the old one, saved.
    s.h.type("{Ctrl-Y}Новый Ёж{Enter}{Esc}Y");
    try {
      EDITREC();
    } catch (const term::NoMoreKeys&) {
      ADD_FAILURE() << c.file << ": the form wanted more keys";
    }
    // The browse: a letter typed in place over the first one of record 4.
    call("DBGOTO", {num(1)});
    s.h.type("{Down*3}Ж{Enter}");
    EXPECT_THROW(WRKDOC(""), term::NoMoreKeys);
    rdd::close_all();
    EXPECT_EQ(dbfread_name(s.dir.file(c.file), 2, c.encoding), "Новый Ёж") << c.file;
    EXPECT_EQ(dbfread_name(s.dir.file(c.file), 4, c.encoding), "Жмирнова Анна") << c.file;
    EXPECT_EQ(dbfread_name(s.dir.file(c.file), 3, c.encoding), "Иванов Пётр Сергеевич") << c.file;
  }
}

TEST(SlotCharset, TheGuessFromRealisticTextAndItsFallback) {
  // The counts alone, on names and addresses in both code pages.
  struct Case {
    std::string text;
    std::optional<bool> want;
  };
  std::string all;
  for (const auto& p : kPeople) all += p.first + " " + p.second + " ";
  const Case cases[] = {
      {in_cp(all, "CP866"), false},
      {in_cp(all, "CP1251"), true},
      // One value: 1251's small a to p are not counted, so fewer of its letters tell.
      {in_cp("Кузнецов Олег, Новосибирск", "CP866"), false},
      {in_cp("Кузнецов Олег, Новосибирск", "CP1251"), true},
      {in_cp("Ёлкина Юлия", "CP1251"), std::nullopt},
      {"Smith, 12 Baker Street, London", std::nullopt},
      {in_cp("Ян", "CP1251"), std::nullopt},  // too few letters to tell
      // Box-drawing frames of 866 beside its letters in equal numbers: neither side is clear.
      {in_cp("абвг", "CP866") + "\xC4\xC4\xC4\xC4", std::nullopt},
  };
  for (const Case& c : cases) {
    CharsetCounts n;
    n.add(c.text);
    EXPECT_EQ(guess_charset(n), c.want) << c.text;
  }
  EXPECT_EQ(charset_of_language_byte(0x26), false);
  EXPECT_EQ(charset_of_language_byte(0x65), false);
  EXPECT_EQ(charset_of_language_byte(0xC9), true);
  EXPECT_EQ(charset_of_language_byte(0x00), std::nullopt);
  EXPECT_EQ(charset_of_language_byte(0xF0), std::nullopt);

  // Tables whose byte is 0 holding only ASCII text take the CHARSET setting, with nothing said.
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  for (bool setting : {false, true}) {
    CharsetSession s;
    python_table(s.dir, "plain.dbf", "cp1251", 0, true);
    session::put("LWINCHAR", lgc(setting));
    ASSERT_TRUE(s.open("plain.dbf"));
    EXPECT_EQ(session::get_bool("LWINCHAR"), setting);
    EXPECT_EQ(s.info_line(), "");
  }
}

TEST(SlotCharset, TheToggleSwitchesTheCurrentSlotAndBecomesTheDefault) {
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  CharsetSession s;
  python_table(s.dir, "d866.dbf", "cp866", -1);
  python_table(s.dir, "w1251.dbf", "cp1251", -1);
  python_table(s.dir, "plain.dbf", "cp866", 0, true);
  ASSERT_TRUE(s.open("d866.dbf"));
  ASSERT_TRUE(s.open("w1251.dbf"));
  s.current(1);
  // Others, CHARSET: the item shows the current slot's set before and after.
  s.h.type("{Down*4}{Enter}");
  term::Screen shot = test::screen_when_keys_end(s.h, [] { FPGM(8); });
  EXPECT_EQ(shot.chars(7, 52, 14), " CHARSET: ANSI");
  EXPECT_TRUE(slot_ansi(1));
  EXPECT_TRUE(slot_ansi(2));
  s.current(2);
  s.h.type("{Down*4}{Enter}");
  shot = test::screen_when_keys_end(s.h, [] { FPGM(8); });
  EXPECT_EQ(shot.chars(7, 52, 14), " CHARSET: OEM ");
  s.current(1);
  EXPECT_TRUE(table_ansi());  // slot 1 kept its own
  // The last toggle (OEM) is the default of a table whose byte says nothing.
  ASSERT_TRUE(s.open("plain.dbf"));
  EXPECT_FALSE(table_ansi());
  // A script's assignment to LWINCHAR is the current slot's set too.
  s.current(3);
  session::put("LWINCHAR", lgc(true));
  s.current(2);
  EXPECT_FALSE(table_ansi());
  s.current(3);
  EXPECT_TRUE(table_ansi());
  // Closing every table leaves the default.
  rdd::close_all();
  for (int i = 1; i <= kSlots; ++i) session::set_elem("MSFILE", i, Value());
  session::put("IMPROC", num(0));
  EXPECT_FALSE(table_ansi());
}

TEST(SlotCharset, ANewTableIsLabelledWithTheSetInForce) {
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  CharsetSession s;
  python_table(s.dir, "d866.dbf", "cp866", -1);
  python_table(s.dir, "w1251.dbf", "cp1251", -1);
  ASSERT_TRUE(s.open("d866.dbf"));
  ASSERT_TRUE(s.open("w1251.dbf"));
  Value structure = Value::array(std::vector<Value>{
      Value::array(std::vector<Value>{str("NAME"), str("C"), num(10), num(0)})});
  call("DBCREATE", {str(s.dir.file("new_ansi.dbf")), structure});
  s.current(1);
  call("DBCREATE", {str(s.dir.file("new_oem.dbf")), structure});
  // A copy of the ANSI table keeps its bytes and is labelled ANSI.
  s.current(2);
  call("__DBCOPY", {str(s.dir.file("copy.dbf"))});
  EXPECT_EQ(language_byte(s.dir.file("new_ansi.dbf")), 0xC9);
  EXPECT_EQ(language_byte(s.dir.file("new_oem.dbf")), 0x65);
  EXPECT_EQ(language_byte(s.dir.file("copy.dbf")), 0xC9);
  rdd::close_all();
  EXPECT_EQ(dbfread_name(s.dir.file("copy.dbf"), 1, "cp1251"), "Привет мир");
}

TEST(SlotCharset, AStructureChangeKeepsTheTablesLabel) {
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  CharsetSession s;
  python_table(s.dir, "w1251.dbf", "cp1251", -1);
  xb::settings().exclusive = true;
  ASSERT_TRUE(s.open("w1251.dbf"));
  std::vector<StructField> to = table_structure(1);
  to.push_back({"EXTRA", 'N', 5, 0});
  s.h.keys({27, 27, 27});
  xb::PrivateFrame vars;
  for (const char* v : {"KOLF", "B1", "B2", "B3", "B4", "C1", "C2"}) vars.declare(v);
  ASSERT_TRUE(rebuild_table(1, table_structure(1), to, ChangeFlags{false, true, false}));
  s.h.clear_keys();
  EXPECT_EQ(language_byte(s.dir.file("w1251.dbf")), 0xC9);
  rdd::close_all();
  EXPECT_EQ(dbfread_name(s.dir.file("w1251.dbf"), 1, "cp1251"), "Привет мир");
}

TEST(SlotCharset, AViewWithACyrillicFilterOnAnAnsiTableLoadsTheSameFilter) {
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  std::string view;
  {
    CharsetSession s;
    python_table(s.dir, "w1251.dbf", "cp1251", -1);
    ASSERT_TRUE(s.open("w1251.dbf"));
    s.h.type("\"мир\" $ NAME{Enter}");
    F_FILTER();
    ASSERT_EQ(as_int(list::Ref(session::get("MSLIST"))[list::LISTCOUNT]), 2);
    WRVIEW(s.dir.file("v.vew"));
    // The file holds the filter as it was typed on the console.
    view = read_file(s.dir.file("v.vew"));
    EXPECT_NE(view.find("Filter " + term::cp866("\"мир\" $ NAME")), std::string::npos) << view;
    rdd::close_all();
    for (int i = 1; i <= kSlots; ++i) session::set_elem("MSFILE", i, Value());
    session::put("LENMSF", num(0));
    session::put("IMPROC", num(0));
    s.bind_list();
    RDVIEW(s.dir.file("v.vew"));
    EXPECT_EQ(as_str(call("DBFILTER")), in_cp("\"мир\" $ NAME", "CP1251"));
    EXPECT_EQ(as_int(session::field("MSMSF", 1, slot::FILTCOUNT)), 2);
  }
}

}  // namespace
}  // namespace kwz
