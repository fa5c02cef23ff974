// End to end: the real program in tmux. Query/New, a SELECT joining two of the demo's tables,
// F5: the result browses as "DBESQL"; Query/Edit, F2 saves it in a .que file, which
// Query/Open reads back into the editor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/e2e.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::read_file;
using kwz::test::Tmux;

TEST(EndToEndQuery, RunSaveAndOpenAQuery) {
  const std::string kwz = ::kwz::test::kwz_program();
  KWZ_E2E_NEEDS(::kwz::test::kNeedTmux);
  const std::string d = ::kwz::test::demo_folder("query");
  ASSERT_FALSE(d.empty()) << "the demo tables could not be made";
  const fs::path dir = d;
  // The browse holds clients exclusively; the query reads a copy of it.
  for (const char* ext : {".dbf", ".fpt", ".cdx"})
    fs::copy_file(dir / ("clients" + std::string(ext)), dir / ("people" + std::string(ext)));

  Tmux t("kwz-e2e-query");
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " +
        kwz + " clients.dbf; echo $? > " + d + "/done; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Boris Ivanov"); })) << t.screen();

  const std::string sql = "SELECT p.name, c.* FROM people p JOIN cities c ON c.code = p.city ORDER BY p.name";
  t.keys("F8");
  ASSERT_TRUE(eventually([&] { return t.shows(" 1 NEW QUERY"); })) << t.screen();
  t.keys("1");
  ASSERT_TRUE(eventually([&] { return t.shows("F2 - Save query     F5 - Run query"); })) << t.screen();
  t.text(sql);
  t.keys("F5");
  ASSERT_TRUE(eventually([&] { return t.shows("DBESQL"); })) << t.screen();
  EXPECT_TRUE(t.shows("Saint Petersburg")) << t.screen();
  EXPECT_TRUE(t.shows("(ReadOnly)")) << t.screen();
  EXPECT_TRUE(t.shows("1/     8")) << t.screen();

  // Edit, F2, yes, Tab to the name field, the name: the file holds the text.
  t.keys("F8");
  ASSERT_TRUE(eventually([&] { return t.shows(" 3 EDIT QUERY"); })) << t.screen();
  t.keys("3");
  ASSERT_TRUE(eventually([&] { return t.shows("F5 - Run query"); })) << t.screen();
  t.keys("F2");
  ASSERT_TRUE(eventually([&] { return t.shows("Query was changed! Save?"); })) << t.screen();
  t.keys("y");
  ASSERT_TRUE(eventually([&] { return t.shows("Choose file:"); })) << t.screen();
  t.keys("Tab");
  t.text("q1");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "q1.QUE"); })) << t.screen();
  // What the editor made of the text: its word wrap's soft return included.
  std::string saved = read_file((dir / "q1.QUE").string());
  std::string unwrapped = saved;
  unwrapped.erase(unwrapped.find("\x8D\n"), 2);
  EXPECT_EQ(unwrapped, sql);
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return !t.shows("F5 - Run query"); })) << t.screen();

  // Open reads it back into the editor.
  t.keys("F8");
  ASSERT_TRUE(eventually([&] { return t.shows(" 2 OPEN QUERY"); })) << t.screen();
  t.keys("2");
  ASSERT_TRUE(eventually([&] { return t.shows("q1.QUE"); })) << t.screen();
  t.keys("Down");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("SELECT p.name, c.* FROM people p JOIN cities c"); })) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return !t.shows("F5 - Run query"); })) << t.screen();

  // The Query pull-down is still open: Esc closes it, the next opens Exit.
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return !t.shows(" 1 NEW QUERY"); })) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return t.shows(" EXIT "); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  fs::remove_all(dir);
}

}  // namespace
