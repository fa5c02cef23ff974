// End to end: the real program in tmux with a table in code page 866 and one in 1251 written
// by python3-dbf.  Both read right side by side in split screen without touching CHARSET, the
// Others menu shows each one's own set, a locate typed on the console finds the record in each,
// and a name typed in the record form is stored in 1251, as another reader sees.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::run;
using kwz::test::Tmux;

// The browse empties the keyboard buffer after a full redraw: keys wait until it has drawn.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(EndToEndCharset, TwoCodePagesSideBySide) {
  const std::string kwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kwz)) GTEST_SKIP() << "the kwz program is not built";
  if (system("/usr/bin/python3 -c 'import dbf, dbfread' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-charset-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string d = dir.string();
  kwz::test::write_file(d + "/make.py",
                        "import dbf\n"
                        "for name, cp in (('d866', 'cp866'), ('w1251', 'cp1251')):\n"
                        "    t = dbf.Table(name + '.dbf', 'NAME C(30); CITY C(30)', codepage=cp, dbf_type='db3')\n"
                        "    t.open(dbf.READ_WRITE)\n"
                        "    t.append(('Привет мир', 'Москва'))\n"
                        "    t.append(('Иванов Пётр', 'Казань'))\n"
                        "    t.close()\n");
  ASSERT_EQ(run("cd " + d + " && /usr/bin/python3 make.py 2>&1"), "");

  Tmux t("kwz-e2e-charset");
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + kwz +
        " d866.dbf; echo $? > " + d + "/done; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Привет мир"); })) << t.screen();
  settle();
  // The 1251 table opened beside it reads right at once; CHARSET says ANSI for it.
  t.keys("M-o");
  ASSERT_TRUE(eventually([&] { return t.shows("w1251.dbf"); })) << t.screen();
  t.keys("Down Down Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("W1251.DBF"); })) << t.screen();
  ASSERT_TRUE(eventually([&] { return t.shows("Привет мир"); })) << t.screen();
  settle();
  t.keys("F9");
  ASSERT_TRUE(eventually([&] { return t.shows("CHARSET: ANSI"); })) << t.screen();
  // Split screen: the 1251 table above, Tab brings the 866 one into the lower window.
  t.keys("Down Enter");
  ASSERT_TRUE(eventually([&] { return !t.shows("CHARSET:"); })) << t.screen();
  settle();
  t.keys("Tab");
  ASSERT_TRUE(eventually([&] { return t.shows("D866.DBF") && t.shows("W1251.DBF"); })) << t.screen();
  ASSERT_TRUE(eventually([&] { return count(t.screen(), "Иванов Пётр") == 2; })) << t.screen();
  EXPECT_EQ(count(t.screen(), "Москва"), 2u) << t.screen();
  settle();
  t.keys("F9");
  ASSERT_TRUE(eventually([&] { return t.shows("CHARSET: OEM"); })) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return !t.shows("CHARSET:"); })) << t.screen();
  settle();
  // Locate in the lower window (866), then in the upper one (1251) with the same text.
  t.keys("M-l");
  ASSERT_TRUE(eventually([&] { return t.shows("Search expression:"); })) << t.screen();
  t.text("\"Пётр\" $ NAME");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("Done!"); })) << t.screen();
  ASSERT_TRUE(eventually([&] { return t.screen().find("2/     2") != std::string::npos; })) << t.screen();
  settle();
  t.keys("Tab");
  settle();
  t.keys("M-l");
  ASSERT_TRUE(eventually([&] { return t.shows("Search expression:"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return count(t.screen(), "2/     2") == 2; })) << t.screen();
  settle();
  // The record form on that record: a new name, saved.
  t.keys("M-e");
  ASSERT_TRUE(eventually([&] { return t.shows("NAME"); })) << t.screen();
  t.keys("C-y");
  t.text("Новый Ёж");
  t.keys("Enter Escape");
  ASSERT_TRUE(eventually([&] { return t.shows("Data was changed. Save?"); })) << t.screen();
  t.keys("y");
  ASSERT_TRUE(eventually([&] { return t.shows("Новый Ёж"); })) << t.screen();
  settle();
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return t.shows(" EXIT "); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();

  std::string names = run("cd " + d +
                          " && /usr/bin/python3 -c \"import dbfread\n"
                          "for f, cp in (('w1251.dbf', 'cp1251'), ('d866.dbf', 'cp866')):\n"
                          "    print(f, [r['NAME'] for r in dbfread.DBF(f, encoding=cp)], bytes([open(f, 'rb').read()[29]]).hex())\" 2>&1");
  EXPECT_EQ(names,
            "w1251.dbf ['Привет мир', 'Новый Ёж'] c9\n"
            "d866.dbf ['Привет мир', 'Иванов Пётр'] 26\n");
  fs::remove_all(dir);
}

}  // namespace
