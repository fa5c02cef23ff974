// Small pieces every benchmark program uses: a stopwatch, and checks of an engine call, a shell
// command or an SQLite statement that say on standard error what failed.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"

namespace kwz::bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline bool check(int32_t rc, const char* what) {
  if (rc == 0) return true;
  std::fprintf(stderr, "%s failed: %d %s\n", what, rc, engine::last_error_text().c_str());
  return false;
}

inline bool sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}

inline bool exec(sqlite3* db, const char* q) {
  char* e = nullptr;
  if (sqlite3_exec(db, q, nullptr, nullptr, &e) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s: %s\n", q, e ? e : "?");
  sqlite3_free(e);
  return false;
}

}  // namespace kwz::bench
