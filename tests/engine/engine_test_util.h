// Helpers for the engine tests: a scratch directory and checked engine calls.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "support/files.h"
#include "support/process.h"

namespace kwz::engine::test {

namespace fs = std::filesystem;

using kwz::test::read_file;
using kwz::test::run;
using kwz::test::ScratchDir;
using kwz::test::write_file;

// A failure here is recorded and the test goes on. ASSERT_OK returns from the enclosing function
// instead, so it fits only in functions that return void. The error text is fetched only when the
// comparison fails.
#define EXPECT_OK(call) EXPECT_EQ((call), 0) << ::kwz::engine::last_error_text()
#define ASSERT_OK(call) ASSERT_EQ((call), 0) << ::kwz::engine::last_error_text()

// A failed creation is recorded without stopping the caller, so a test that cannot go on without
// the table has to check the returned handle itself.
inline Handle create(const std::string& path, const std::string& fields, int type = kTypeCdx,
                     int block = -1) {
  Handle h = 0;
  int32_t rc = create_table(0, path, "", type, kCharOem, kLockByType, kRightsIgnore, block, fields, &h);
  EXPECT_EQ(rc, 0) << last_error_text();
  return h;
}

inline Handle open(const std::string& path, int options = kOpenShared, int type = kTypeCdx,
                   int32_t* rc_out = nullptr) {
  Handle h = 0;
  int32_t rc = open_table(0, path, "", type, kCharOem, kLockByType, kRightsIgnore, options, &h);
  // Passing rc_out hands the check to the caller: no failure is recorded, which lets a test expect
  // an open to be refused.
  if (rc_out) *rc_out = rc;
  else EXPECT_EQ(rc, 0) << last_error_text();
  return h;
}

inline std::string text(Handle h, const std::string& field) {
  std::string s;
  EXPECT_OK(read_field_text(h, field, &s));
  return s;
}

inline std::string python() { return "/usr/bin/python3"; }

inline bool have_python_module(const std::string& m) {
  if (::access(python().c_str(), X_OK) != 0) return false;
  std::string cmd = python() + " -c 'import " + m + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace kwz::engine::test

namespace kwz::engine::test {
// The record count field of a table image.
inline void put_u32(std::string& b, uint32_t v) {
  // Bytes 4 to 7, lowest first: 258 is stored as 02 01 00 00. The image must already hold at least
  // 8 bytes.
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace kwz::engine::test
