// Helpers for the engine tests: a scratch directory and checked engine calls.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"

namespace kwz::engine::test {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "kwz-engine-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    path_ = p ? p : tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#define EXPECT_OK(call) EXPECT_EQ((call), 0) << ::kwz::engine::last_error_text()
#define ASSERT_OK(call) ASSERT_EQ((call), 0) << ::kwz::engine::last_error_text()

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

// Runs a command and gives its standard output.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int st = ::pclose(f);
  if (status) *status = st;
  return out;
}

}  // namespace kwz::engine::test

namespace kwz::engine::test {
// The record count field of a table image.
inline void put_u32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace kwz::engine::test
