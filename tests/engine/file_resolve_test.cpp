/*
 * Checks how requested paths are matched to names on disk, using a scratch tree whose names differ
 * in case. Lookups of existing files run first, from a table of requests and expected results; the
 * create form and the pure string helpers follow on the same tree.
 */
#include "engine/file_resolve.h"

#include <gtest/gtest.h>

#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

TEST(FileResolve, ExactFirstThenCaseInsensitivePerComponent) {
  ScratchDir dir;
  fs::create_directories(dir.file("Data/sub"));
  write_file(dir.file("Data/sub/clients.dbf"), "x");
  write_file(dir.file("Data/sub/CLIENTS.cdx"), "x");
  write_file(dir.file("Data/sub/Both.txt"), "x");
  // Needs a file system that tells case apart; otherwise this write would land in Both.txt.
  write_file(dir.file("Data/sub/BOTH.TXT"), "x");
  struct Case {
    std::string ask;
    std::string want;  // "" = not found
  } cases[] = {
      {"Data/sub/clients.dbf", "Data/sub/clients.dbf"},
      {"DATA/SUB/CLIENTS.DBF", "Data/sub/clients.dbf"},
      {"data\\sub\\Clients.Dbf", "Data/sub/clients.dbf"},
      {"DATA/SUB/clients.CDX", "Data/sub/CLIENTS.cdx"},
      {"Data/sub/BOTH.TXT", "Data/sub/BOTH.TXT"},  // the exact name wins
      {"Data/sub/Both.txt", "Data/sub/Both.txt"},
      {"DATA/none.dbf", ""},
      {"NODIR/clients.dbf", ""},
  };
  for (const Case& c : cases) {
    std::string real;
    bool found = resolve_existing(dir.path() + "/" + c.ask, &real);
    EXPECT_EQ(found, !c.want.empty()) << c.ask;
    if (found) { EXPECT_EQ(real, dir.path() + "/" + c.want) << c.ask; }
  }
  // Creating keeps the given case of a new name but finds existing directories and files.
  EXPECT_EQ(resolve_for_create(dir.path() + "/DATA/SUB/New.Dbf"), dir.path() + "/Data/sub/New.Dbf");
  // An existing file is found under its stored name, so creating does not add a second one
  // differing only in case.
  EXPECT_EQ(resolve_for_create(dir.path() + "/DATA/SUB/CLIENTS.DBF"), dir.path() + "/Data/sub/clients.dbf");
  EXPECT_EQ(with_extension("a/b.c/name.dbf", ".fpt"), "a/b.c/name.fpt");
  // The dot in the directory b.c does not count as the start of an extension.
  EXPECT_EQ(with_extension("a/b.c/name", ".fpt"), "a/b.c/name.fpt");
  EXPECT_EQ(base_name("/x/y/Clients.DBF"), "Clients");
}

}  // namespace
}  // namespace kwz::engine::test
