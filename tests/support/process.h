// Running a shell command from a test.
#pragma once

#include <cstdio>
#include <string>

namespace kwz::test {

// Runs a shell command and gives its standard output; its wait status into *status if given.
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

}  // namespace kwz::test
