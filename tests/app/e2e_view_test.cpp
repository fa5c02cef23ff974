// End to end: the real program in tmux on the bundled demo data. Two tables, an order, a
// filter, a relation and two computed columns are saved as a view; the program started again
// with the view shows the same browse; a record edited in the form is seen by an independent
// DBF reader; the list printed to a file holds exactly the expected lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::read_file;
using kwz::test::run;
using kwz::test::Tmux;

class EndToEndView : public ::testing::Test {
 protected:
  const std::string kwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-view-" + std::to_string(getpid()));
  std::string d = dir.string();

  void SetUp() override {
    if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    if (!fs::exists(kwz)) GTEST_SKIP() << "the kwz program is not built";
    if (system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-dbfread is not installed";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string make = "cd " + d + " && " + kwz + " --eval \"$(tr '\\n' ' ' < " KWZ_SOURCE_DIR
                       "/demo/make_demo.xb)\" >/dev/null 2>&1";
    ASSERT_EQ(system(make.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(dir); }

  void start(Tmux& t, const std::string& argument) {
    t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + kwz + " " +
          argument + "; echo $? > " + d + "/done; sleep 30\"");
  }
  // Keys, then waits until the screen shows the text.
  bool then_shows(Tmux& t, const std::string& keys, const std::string& text) {
    if (!keys.empty()) t.keys(keys);
    return eventually([&] { return t.shows(text); });
  }
  bool typed_shows(Tmux& t, const std::string& typed, const std::string& text) {
    t.text(typed);
    return eventually([&] { return t.shows(text); });
  }
  void leave(Tmux& t) {
    ASSERT_TRUE(then_shows(t, "F10", " EXIT ")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
    fs::remove(dir / "done");
  }
  // Saves the view under `name` through the View menu's save chooser.
  void save_view(Tmux& t, const std::string& name) {
    ASSERT_TRUE(then_shows(t, "F7", " 2 SAVE")) << t.screen();
    ASSERT_TRUE(then_shows(t, "2", "Choose file:")) << t.screen();
    t.keys("Tab");
    t.text(name);
    t.keys("Enter");
    ASSERT_TRUE(eventually([&] { return !t.shows("Choose file:"); })) << t.screen();
  }
};

TEST_F(EndToEndView, SaveAViewStartWithItEditAndPrint) {
  {
    Tmux t("kwz-e2e-view-save");
    start(t, "clients.dbf");
    ASSERT_TRUE(eventually([&] { return t.shows("Boris Ivanov"); })) << t.screen();
    // The second table, with its order.
    ASSERT_TRUE(then_shows(t, "M-o", "cities.dbf")) << t.screen();
    t.keys("Down");
    ASSERT_TRUE(then_shows(t, "Enter", "CITIES.DBF  Order: None")) << t.screen();
    ASSERT_TRUE(then_shows(t, "F3", "SELECT CURRENT INDEX")) << t.screen();
    ASSERT_TRUE(then_shows(t, "Enter", "1 CODE")) << t.screen();
    ASSERT_TRUE(then_shows(t, "Down Enter", "CITIES.DBF  Order: CODE")) << t.screen();
    // Back to the clients: their order, the relation to the cities, a filter.
    ASSERT_TRUE(then_shows(t, "M-,", "CLIENTS.DBF  Order: None")) << t.screen();
    ASSERT_TRUE(then_shows(t, "F3", "SELECT CURRENT INDEX")) << t.screen();
    ASSERT_TRUE(then_shows(t, "Enter", "1 CITY")) << t.screen();
    ASSERT_TRUE(then_shows(t, "Down Enter", "CLIENTS.DBF  Order: CITY")) << t.screen();
    ASSERT_TRUE(then_shows(t, "F9", "CALCULATE EXPRESSIONS")) << t.screen();
    ASSERT_TRUE(then_shows(t, "Down Down Enter", "Input expression:")) << t.screen();
    t.text("(IIF(EMPTY(DBRELATION(1)), DBSETRELATION(\"CITIES\", NIL, \"CITY\"), NIL), 1)");
    ASSERT_TRUE(then_shows(t, "Enter", "Result:")) << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(then_shows(t, "Escape", "Order: CITY")) << t.screen();
    ASSERT_TRUE(then_shows(t, "M-f", "Input filter expression:")) << t.screen();
    t.text("AMOUNT > 100");
    ASSERT_TRUE(then_shows(t, "Enter", "5 Filter: AMOUNT > 100")) << t.screen();
    // Two computed columns: the related city first, then the double amount before NAME.
    ASSERT_TRUE(then_shows(t, "M-Insert", "Input expression for column")) << t.screen();
    t.text("CITIES->CITY");
    t.keys("Enter");
    t.text("Town");
    ASSERT_TRUE(then_shows(t, "Enter", "Town ")) << t.screen();
    t.keys("Right");
    ASSERT_TRUE(then_shows(t, "M-Insert", "Input expression for column")) << t.screen();
    t.text("AMOUNT*2");
    t.keys("Enter");
    t.text("Double");
    ASSERT_TRUE(then_shows(t, "Enter", "Double ")) << t.screen();
    save_view(t, "saved");
    leave(t);
  }
  std::string view = read_file(d + "/saved.VEW");
  EXPECT_EQ(view.substr(0, view.find("NAMES")),
            "File CLIENTS.DBF\r\nOrder CITY\r\nFilter AMOUNT > 100\r\nRELATION CITY CITIES\r\n");
  EXPECT_NE(view.find("\r\nOrder CODE\r\n"), std::string::npos) << view;

  {
    Tmux t("kwz-e2e-view-load");
    start(t, "saved.vew");
    const char* header = "│ Town                 Double               NAME                 CITY          │";
    ASSERT_TRUE(eventually([&] { return t.shows(header); })) << t.screen();
    EXPECT_TRUE(t.shows("CLIENTS.DBF  Order: CITY")) << t.screen();
    EXPECT_TRUE(t.shows("└─     1/     5 Filter: AMOUNT > 100──")) << t.screen();
    EXPECT_TRUE(t.shows("│ Berlin                   197530.86        Clara Schmidt        BER    98765.>│")) << t.screen();
    EXPECT_TRUE(t.shows("│ Vienna                      840.00        Hugo Weber           VIE      420.>│")) << t.screen();
    // The same working set saved again gives the same bytes.
    save_view(t, "again");

    // The record form on the first row: a changed name, saved.
    ASSERT_TRUE(then_shows(t, "M-e", "NAME      Clara Schmidt")) << t.screen();
    t.text("K");
    t.keys("Enter");  // Esc in a field would drop what was typed there
    ASSERT_TRUE(then_shows(t, "Escape", "Data was changed. Save?")) << t.screen();
    t.text("y");
    ASSERT_TRUE(eventually([&] { return t.shows("Klara Schmidt        BER"); })) << t.screen();

    // The list printed to a file.
    ASSERT_TRUE(then_shows(t, "M-p", " TO FILE ")) << t.screen();
    ASSERT_TRUE(then_shows(t, "Down Enter", "Output file name:")) << t.screen();
    t.text("list.txt");
    t.keys("Enter");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "list.txt") && !t.shows(" TO FILE "); })) << t.screen();
    leave(t);
  }
  EXPECT_EQ(read_file(d + "/again.VEW"), view);
  std::string names = run("cd " + d +
                          " && /usr/bin/python3 -c \"import dbfread; "
                          "print('|'.join(r['NAME'] for r in dbfread.DBF('clients.dbf')))\"");
  EXPECT_EQ(names, "Anna Petrova|Boris Ivanov|Klara Schmidt|David Levin|Elena Sokolova|Frank Miller|"
                   "Galina Orlova|Hugo Weber\n");
  // Every column of each matching row, in the order CITY, each cell followed by one blank (the
  // memo column's width was measured on a row whose memo is empty).
  EXPECT_EQ(read_file(d + "/list.txt"),
            "\r\n"
            "Berlin                   197530.86 Klara Schmidt        BER   98765.43 30/07/92 T  \r\n"
            "Berlin                    14400.00 Frank Miller         BER    7200.00 25/02/68 T  \r\n"
            "Moscow                     2501.00 Anna Petrova         MSK    1250.50 14/03/85 T  \r\n"
            "Saint Petersburg            620.00 Boris Ivanov         SPB     310.00 02/01/79 F  \r\n"
            "Vienna                      840.00 Hugo Weber           VIE     420.00 08/08/88 F  ");
}

}  // namespace
