// What the end-to-end tests of the program share: its path, the reason to skip when something
// they drive or read back with is missing, and a scratch folder holding the demo tables.
// (KWZ_BINARY_DIR and KWZ_SOURCE_DIR come from the test program's build.)
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kwz::test {

enum E2eNeeds : unsigned { kNeedTmux = 1, kNeedDbfread = 2, kNeedXbaseIndex = 4 };

inline std::string kwz_program() { return std::string(KWZ_BINARY_DIR) + "/src/kwz"; }

// "" when the program is built and everything asked for is installed, else what is missing.
inline std::string e2e_missing(unsigned needs) {
  if ((needs & kNeedTmux) && std::system("tmux -V >/dev/null 2>&1") != 0) return "tmux is not installed";
  if (!std::filesystem::exists(kwz_program())) return "the kwz program is not built";
  if ((needs & kNeedDbfread) && std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    return "python3-dbfread is not installed";
  if ((needs & kNeedXbaseIndex) && ::access("/usr/share/perl5/XBase/Index.pm", R_OK) != 0)
    return "libdbd-xbase-perl is not installed";
  return "";
}

// A fresh folder under the system's temporary one, named after the test and the process, in
// which the program has written its demo tables; "" when they could not be made.
inline std::string demo_folder(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string make = "cd " + d + " && " + kwz_program() + " --eval \"$(tr '\\n' ' ' < " +
                           KWZ_SOURCE_DIR "/demo/make_demo.xb)\" >/dev/null 2>&1";
  return std::system(make.c_str()) == 0 ? d : "";
}

}  // namespace kwz::test

// Skips the test unless the program and what `needs` names are there.
#define KWZ_E2E_NEEDS(needs)                                                    \
  if (std::string why_ = ::kwz::test::e2e_missing(needs); !why_.empty()) \
  GTEST_SKIP() << why_
