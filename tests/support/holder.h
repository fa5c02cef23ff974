// A child process that takes something (opens a table, locks a record) and keeps it until the
// holder is destroyed: the other user of a two-process test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kwz::test {

class ChildHolder {
 public:
  // take runs in the child and answers whether it got what it holds; holding() says so.
  explicit ChildHolder(const std::function<bool()>& take) {
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);
      char c = take() ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(stop[0], &c, 1);
      _exit(0);  // no destructors: the parent's state is not the child's to close
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    char ok = 'n';
    if (read(ready[0], &ok, 1) == 1) holding_ = ok == 'y';
    close(ready[0]);
  }
  ~ChildHolder() {
    if (stop_ >= 0) close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ChildHolder(const ChildHolder&) = delete;
  ChildHolder& operator=(const ChildHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool holding_ = false;
};

}  // namespace kwz::test
