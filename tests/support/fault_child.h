// A piece of work run in a child process under the engine's fault plan, for the kill tests:
// once with its file calls counted, then once per call k with the child ended right after it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/engine.h"
#include "engine/io.h"

namespace kwz::test {

// work gets `arm`, to call where the counted part begins (what it opens before is not
// counted), and answers whether it succeeded.  With at == 0: the calls the counted part made,
// or -1 when it failed.  With at > 0: 0 when the child ended right after call `at` (or ran
// to its end first), else minus its exit status (-1 when it died otherwise).
// torn: the last call, a write, puts only its first half on disk; torn_page: only its bytes up
// to the last page boundary inside it, as a kill in the middle of the write leaves it.
inline long run_with_fault_plan(uint64_t at, const std::function<bool(const std::function<void()>& arm)>& work,
                                bool torn = false, bool torn_page = false) {
  namespace fault = kwz::engine::fault;
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    bool ok = work([at, torn, torn_page] {
      fault::arm({.kinds = fault::kAll, .at = at, .torn = torn, .torn_page = torn_page, .exit_after = at > 0});
    });
    uint64_t n = fault::counted();
    fault::disarm();
    if (::write(fds[1], &n, sizeof n) != ssize_t(sizeof n)) ::_exit(4);
    ::_exit(ok ? 0 : 5);  // no destructors: the parent's state is not the child's to close
  }
  ::close(fds[1]);
  uint64_t n = 0;
  ssize_t got = ::read(fds[0], &n, sizeof n);
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st)) return -1;
  if (at == 0) return WEXITSTATUS(st) == 0 && got == ssize_t(sizeof n) ? long(n) : -1;
  return WEXITSTATUS(st) == fault::kExitCode || WEXITSTATUS(st) == 0 ? 0 : -WEXITSTATUS(st);
}

// run on a table opened at path (exclusive or shared) in a child under the fault plan, as
// run_with_fault_plan: the open is not counted, the close after a successful run is.
inline long run_table_op_with_fault_plan(uint64_t at, const std::string& path, int32_t type, bool exclusive,
                                         const std::function<int32_t(engine::Handle)>& run,
                                         bool torn = false, bool torn_page = false) {
  namespace e = kwz::engine;
  return run_with_fault_plan(at, [&](const std::function<void()>& arm) {
    e::Handle h = 0;
    if (e::open_table(0, path, "", type, e::kCharOem, e::kLockByType, e::kRightsIgnore,
                      exclusive ? e::kOpenExclusive : e::kOpenShared, &h))
      return false;
    arm();
    int32_t rc = run(h);
    if (rc == e::kOk) rc = e::close_table(h);
    return rc == e::kOk;
  }, torn, torn_page);
}

}  // namespace kwz::test
