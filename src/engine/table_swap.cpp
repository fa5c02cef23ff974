// The journalled swap of a table's files (contract in table_swap.h).
//
// Journal: a text file beside the table, "<table file>.swap":
//   kwz-swap 1
//   <from> TAB <to> TAB <keep> TAB <drop>     one line per step, names without directory
//   end <number of steps>
// A dropped old file is first moved to a scratch name (its `keep`, drop = 1) and removed only
// when every step is done, so that a failure in the process can still put it back.
#include "engine/table_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/file_resolve.h"
#include "engine/io.h"
#include "engine/lock_scheme.h"
#include "engine/xdt/xdt_format.h"
#include "engine/table.h"

namespace kwz::engine {
namespace {

constexpr const char* kMagic = "kwz-swap 1";

struct Step {
  std::string from, to, keep;
  bool drop = false;
};

std::string dir_of(std::string_view p) {
  size_t s = p.find_last_of('/');
  return s == std::string_view::npos ? std::string() : std::string(p.substr(0, s + 1));
}

std::string leaf_of(std::string_view p) {
  size_t s = p.find_last_of('/');
  return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string reason() { return std::strerror(errno); }

// Renames reach the disk only with their directory.
int sync_dir(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = sync_file(fd);
  int e = errno;
  ::close(fd);
  errno = e;
  return r;
}

int sync_path(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = sync_file(fd);
  int e = errno;
  ::close(fd);
  errno = e;
  return r;
}

int32_t rename_failed(const std::string& from, const std::string& to) {
  return set_error(kIoError, "cannot rename " + from + " to " + to + ": " + reason());
}

// What one step did, so that a failure can undo it.
struct Done {
  bool old_moved = false;
  bool new_moved = false;
};

// One step, idempotent: see the header.
int32_t run_step(const std::string& dir, const Step& s, Done* d) {
  const std::string from = s.from.empty() ? std::string() : dir + s.from;
  const std::string to = dir + s.to;
  const std::string keep = s.keep.empty() ? std::string() : dir + s.keep;
  if (!from.empty() && !exists(from)) return kOk;  // done before
  if (!keep.empty() && exists(to)) {
    if (rename_file(to.c_str(), keep.c_str()) != 0) return rename_failed(to, keep);
    d->old_moved = true;
  }
  if (!from.empty()) {
    if (rename_file(from.c_str(), to.c_str()) != 0) return rename_failed(from, to);
    d->new_moved = true;
  }
  return kOk;
}

void undo_step(const std::string& dir, const Step& s, const Done& d) {
  const std::string to = dir + s.to;
  if (d.new_moved) rename_file(to.c_str(), (dir + s.from).c_str());
  if (d.old_moved) rename_file((dir + s.keep).c_str(), to.c_str());
}

void remove_scratch(const std::string& dir, const std::vector<Step>& steps) {
  for (const Step& s : steps)
    if (s.drop && !s.keep.empty()) ::unlink((dir + s.keep).c_str());
}

std::string journal_text(const std::vector<Step>& steps) {
  std::string t = std::string(kMagic) + "\n";
  for (const Step& s : steps)
    t += s.from + "\t" + s.to + "\t" + s.keep + "\t" + (s.drop ? "1" : "0") + "\n";
  t += "end " + std::to_string(steps.size()) + "\n";
  return t;
}

bool parse_journal(const std::string& text, std::vector<Step>* steps) {
  size_t pos = 0;
  auto line = [&](std::string* out) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;
    *out = text.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string l;
  if (!line(&l) || l != kMagic) return false;
  while (line(&l)) {
    if (l.rfind("end ", 0) == 0) return l.substr(4) == std::to_string(steps->size());
    Step s;
    std::string* parts[] = {&s.from, &s.to, &s.keep};
    size_t start = 0;
    for (std::string* p : parts) {
      size_t tab = l.find('\t', start);
      if (tab == std::string::npos) return false;
      *p = l.substr(start, tab - start);
      start = tab + 1;
    }
    s.drop = l.substr(start) == "1";
    if (s.to.empty()) return false;
    steps->push_back(std::move(s));
  }
  return false;
}

bool plain_name(const std::string& n) {
  return n.find_first_of("/\t\n") == std::string::npos && n != "." && n != "..";
}

}  // namespace

std::string swap_journal_path(std::string_view table_path) { return std::string(table_path) + ".swap"; }

std::string backup_table_path(std::string_view table_path) { return with_extension(table_path, ".bak"); }
std::string backup_memo_path(std::string_view table_path) { return with_extension(table_path, ".tbk"); }

bool is_backup_table(std::string_view table_path) {
  std::string leaf = leaf_of(table_path);
  if (leaf.size() < 4) return false;
  std::string ext = leaf.substr(leaf.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".bak";
}

int32_t swap_table_files(std::string_view table_path, const std::vector<SwapStep>& plan) {
  const std::string dir = dir_of(table_path);
  std::vector<Step> steps;
  if (plan.empty()) return kOk;
  for (const SwapStep& p : plan) {
    Step s;
    for (auto [in, out] : {std::pair{&p.from, &s.from}, {&p.to, &s.to}, {&p.keep, &s.keep}}) {
      if (in->empty()) continue;
      if (dir_of(*in) != dir || !plain_name(leaf_of(*in)))
        return set_error(kBadArgument, "swap: " + *in + " is not in the directory of " + std::string(table_path));
      *out = leaf_of(*in);
    }
    if (s.to.empty()) return set_error(kBadArgument, "swap: a step without a live name");
    if (s.keep.empty()) {
      s.keep = s.to + ".old";
      s.drop = true;
    }
    steps.push_back(std::move(s));
  }
  // The new table (the first step's file) carries the presence lock of an exclusive open from
  // now on, so that nobody opens it under the table's name before the swap is over.
  int guard = -1;
  if (!steps[0].from.empty()) {
    guard = ::open((dir + steps[0].from).c_str(), O_RDWR | O_CLOEXEC);
    if (guard < 0) return set_error(kFileNotFound, "cannot open " + dir + steps[0].from + ": " + reason());
    if (!ofd_lock(guard, true, xdt::presence_offset_of(guard), 1)) {
      ::close(guard);
      return set_error(kTableInUse, dir + steps[0].from + " is in use by another user");
    }
  }
  struct Close {
    int fd;
    ~Close() {
      if (fd >= 0) ::close(fd);
    }
  } close_guard{guard};
  // The new files reach the disk before the journal says they are the table.
  for (const Step& s : steps)
    if (!s.from.empty() && sync_path(dir + s.from) != 0)
      return set_write_error(dir + s.from, errno, "cannot write");

  const std::string journal = swap_journal_path(table_path);
  const std::string tmp = journal + ".new";
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return set_error(kCreateFailed, "cannot create " + tmp + ": " + reason());
  ofd_lock(fd, true, 0, 1);
  const std::string text = journal_text(steps);
  auto abandon = [&](int32_t rc) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return rc;
  };
  if (pwrite_full(fd, text.data(), text.size(), 0) < 0) return abandon(set_write_error(tmp, errno, "cannot write"));
  if (sync_file(fd) != 0) return abandon(set_write_error(tmp, errno, "cannot write"));
  // The commit: from here on the new set is the table, whatever happens.
  if (rename_file(tmp.c_str(), journal.c_str()) != 0) return abandon(rename_failed(tmp, journal));
  if (sync_dir(dir) != 0) {
    // The journal may not be durable, but every step below is still one it describes.
  }

  std::vector<Done> done(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    if (int32_t rc = run_step(dir, steps[i], &done[i])) {
      // Put the old set back while this process still can, and forget the plan.
      std::string why = last_error_text();
      for (size_t j = i + 1; j-- > 0;) undo_step(dir, steps[j], done[j]);
      ::unlink(journal.c_str());
      sync_dir(dir);
      ::close(fd);
      return set_error(rc, why + "; the table was left as it was");
    }
  }
  remove_scratch(dir, steps);
  sync_dir(dir);
  ::unlink(journal.c_str());
  sync_dir(dir);
  ::close(fd);
  return kOk;
}

int32_t finish_table_swap(std::string_view table_path) {
  // Every open comes here: the exact names first, the case-insensitive search of the directory
  // only when the table is not there under the name given (another case, or a swap cut short
  // between its renames).
  std::string journal = swap_journal_path(table_path);
  if (!exists(journal)) {
    if (exists(std::string(table_path))) return kOk;
    if (!resolve_existing(journal, &journal)) return kOk;
  }
  int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kOk : set_error(kIoError, "cannot open " + journal + ": " + reason());
  if (!ofd_lock(fd, true, 0, 1)) {
    ::close(fd);
    return set_error(kTableInUse, "the files of " + std::string(table_path) + " are being replaced by another user");
  }
  std::string text;
  char buf[4096];
  for (uint64_t off = 0;;) {
    ssize_t n = pread_full(fd, buf, sizeof buf, off);
    if (n < 0) {
      ::close(fd);
      return set_error(kIoError, "cannot read " + journal + ": " + reason());
    }
    text.append(buf, static_cast<size_t>(n));
    off += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  std::vector<Step> steps;
  if (!exists(journal)) {  // finished by whoever held it before us
    ::close(fd);
    return kOk;
  }
  if (!parse_journal(text, &steps)) {
    ::close(fd);
    return set_error(kDamagedTable, "the replacement journal " + journal + " is damaged; the table's files were left as they are");
  }
  const std::string dir = dir_of(journal);
  for (const Step& s : steps) {
    Done d;
    if (int32_t rc = run_step(dir, s, &d)) {
      ::close(fd);
      return set_error(rc, last_error_text() + "; the replacement of " + std::string(table_path) +
                               " is finished at a later open");
    }
  }
  remove_scratch(dir, steps);
  sync_dir(dir);
  ::unlink(journal.c_str());
  sync_dir(dir);
  ::close(fd);
  return kOk;
}

}  // namespace kwz::engine
