// Low-level files: FOPEN, FCREATE, FREAD, FREADSTR, FWRITE, FSEEK, FCLOSE, FERROR, FILE,
// FERASE, FRENAME, MEMOREAD, MEMOWRIT, DISKSPACE.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <set>

#include "xbase/lib/common.h"
#include "xbase/lib/files.h"
#include "xbase/path.h"
#include "xbase/set.h"

namespace kwz::xb {

namespace {

// The code FERROR() reports. The file_* operations clear it on entry and set it on failure, so it
// describes the latest operation and must be read before the next one.
int g_ferror = 0;

// Only descriptors opened here are handles: FCLOSE(0) must not close the terminal.
std::set<int>& handles() {
  // A local static is built on first use, so the set exists however early the first caller runs.
  static std::set<int> h;
  return h;
}

// A failed check also sets code 6, so callers only need to return their own failure value. They
// must clear g_ferror before this call, not after it.
bool valid(int h) {
  if (handles().count(h)) return true;
  g_ferror = 6;
  return false;
}

// Lists the directories FILE() searches: the default directory first, then the entries of the path
// setting in their order. A path of "a; b,c" adds "a/", "b/" and "c/".
std::vector<std::string> search_dirs() {
  std::vector<std::string> dirs;
  const Settings& s = settings();
  dirs.push_back(s.default_dir);
  std::string cur;
  // The extra ";" ends the last entry, which would otherwise stay in cur and be lost.
  for (char c : s.path + ";") {
    if (c == ';' || c == ',') {
      // Leading blanks are cut and entries that are empty or all blank are dropped; trailing
      // blanks remain part of the name.
      size_t a = cur.find_first_not_of(' ');
      if (a != std::string::npos) dirs.push_back(cur.substr(a));
      cur.clear();
    } else {
      cur += c;
    }
  }
  for (std::string& d : dirs) {
    d = normalize_separators(d);
    // An empty default directory stays empty and so means the current directory; a slash added to
    // it would make it the root.
    if (!d.empty() && d.back() != '/') d += '/';
  }
  return dirs;
}

}  // namespace

// Several errno values share one code, so the mapping cannot be reversed exactly; dos_error_text()
// picks one errno for each code.
int dos_error(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EROFS: return 19;
    case ENOSPC: return 29;
    case EIO: return 30;
    case EWOULDBLOCK: return 32;
    default: return 31;  // general failure
  }
}

std::string dos_error_text(int code) {
  // The first entry that maps to the code supplies the text, so EACCES speaks for all of code 5
  // and EMFILE for code 4. The catch-all 31 has no entry and gives "".
  static const int kErrnos[] = {ENOENT, ENOTDIR, EMFILE, EACCES, EBADF, ENOMEM, EROFS, ENOSPC, EIO, EWOULDBLOCK};
  if (code == 0) return {};
  for (int err : kErrnos)
    if (dos_error(err) == code) return std::strerror(err);
  return {};
}

int file_error() { return g_ferror; }

int file_open(std::string_view name, int mode) {
  g_ferror = 0;
  // The low two bits choose the access: 0 reads, 1 writes, 2 and 3 do both. Bits 4 to 6 hold the
  // sharing mode, so 18 (16 + 2) is an exclusive read/write open and 66 (64 + 2) a shared one.
  int access = mode & 3;
  int share = mode & 0x70;
  int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  std::string path = resolve_path(name);
  // O_CLOEXEC keeps the descriptor out of programs started by exec, where an inherited copy would
  // also keep the lock below alive.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    g_ferror = dos_error(errno);
    return -1;
  }
  struct stat st;
  // Opening a directory for reading succeeds on Linux, so it has to be refused here, with the code
  // that EISDIR gives for a write open.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    g_ferror = 5;
    return -1;
  }
  // Sharing: an exclusive open holds an exclusive lock, every other open a shared one, so an
  // exclusive open is refused while the file is open anywhere, and any open while it is
  // held exclusively.
  int lk = share == 16 ? LOCK_EX : LOCK_SH;
  // LOCK_NB makes a conflict fail at once instead of waiting. Any failure of the lock is reported
  // as a sharing violation.
  if (::flock(fd, lk | LOCK_NB) != 0) {
    ::close(fd);
    g_ferror = 32;
    return -1;
  }
  // Registered only after every check has passed, so the early returns have just the descriptor to
  // close.
  handles().insert(fd);
  return fd;
}

int file_create(std::string_view name, int attr) {
  g_ferror = 0;
  std::string path = resolve_path(name);
  // The permissions are reduced by the umask and count only when the file is new; an existing file
  // is emptied and keeps its own. Even with 0444 the descriptor returned here can write, since the
  // mode restricts later opens.
  mode_t perm = (attr & 1) ? 0444 : 0666;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) {
    g_ferror = dos_error(errno);
    return -1;
  }
  handles().insert(fd);
  return fd;
}

// Returns -1 only for an invalid handle. When a read fails midway, the bytes that arrived before
// it are still counted and the reason is left in g_ferror, so a short count alone does not tell
// the end of the file from an error.
int64_t file_read(int h, char* buf, int64_t n) {
  g_ferror = 0;
  if (!valid(h)) return -1;
  int64_t total = 0;
  // One read may deliver less than was asked for, from a pipe for instance, so it repeats until n
  // bytes, the end or an error.
  while (total < n) {
    ssize_t r = ::read(h, buf + total, static_cast<size_t>(n - total));
    if (r < 0) {
      // A signal interrupted the call before any data was moved; this is no failure.
      if (errno == EINTR) continue;
      g_ferror = dos_error(errno);
      break;
    }
    if (r == 0) break;
    total += r;
  }
  return total;
}

int64_t file_write(int h, const char* buf, int64_t n) {
  g_ferror = 0;
  // An invalid handle gives 0 here, not -1 as in file_read(): callers see that fewer bytes were
  // written than they asked for.
  if (!valid(h)) return 0;
  int64_t total = 0;
  while (total < n) {
    ssize_t r = ::write(h, buf + total, static_cast<size_t>(n - total));
    if (r < 0) {
      if (errno == EINTR) continue;
      // A handle opened for reading only: access denied, as at home.
      g_ferror = errno == EBADF ? 5 : dos_error(errno);
      break;
    }
    total += r;
  }
  return total;
}

int64_t file_seek(int h, int64_t offset, int origin) {
  g_ferror = 0;
  if (!valid(h)) return -1;
  // 1 counts from the current position and 2 from the end; every other origin counts from the
  // start.
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(h, static_cast<off_t>(offset), whence);
  // Even a failed seek answers with the current position, so callers detect the failure through
  // g_ferror. Where seeking is impossible, as on a pipe, the second lseek fails too and the result
  // is -1.
  if (r < 0) {
    g_ferror = dos_error(errno);
    // The position stays where it was.
    r = ::lseek(h, 0, SEEK_CUR);
  }
  return r;
}

bool file_close(int h) {
  g_ferror = 0;
  if (!valid(h)) return false;
  // Removed before closing, whatever close() reports: the system may give the same number to
  // another file, which must not pass valid() as this one.
  handles().erase(h);
  if (::close(h) != 0) {
    g_ferror = dos_error(errno);
    return false;
  }
  return true;
}

namespace lib {

XB_FUNCTION(FOPEN) {
  if (!is_str(args, 0)) return arg_error(SC_FILE_FN, "FOPEN", args);
  return int_value(file_open(args[0].str(), int_arg_int(args, 1, 0)));
}

XB_FUNCTION(FCREATE) {
  if (!is_str(args, 0)) return arg_error(SC_FILE_FN, "FCREATE", args);
  return int_value(file_create(args[0].str(), int_arg_int(args, 1, 0)));
}

XB_FUNCTION(FREAD) {
  if (!is_num(args, 0) || !is_str(args, 1)) return arg_error(SC_FILE_FN, "FREAD", args);
  // The string passed in sets the size of the buffer. Reading goes into a copy of it, and the
  // count is held between 0 and its length, so a read cannot run past the end.
  std::string buf = args[1].str();
  int64_t n = int_arg(args, 2, static_cast<int64_t>(buf.size()));
  if (n > static_cast<int64_t>(buf.size())) n = static_cast<int64_t>(buf.size());
  if (n < 0) n = 0;
  int64_t got = file_read(to_int(args[0].num()), buf.data(), n);
  if (got < 0) got = 0;
  // The caller's variable is replaced only when bytes arrived. The length stays the same: 3 bytes
  // read into a 10-byte buffer leave its last 7 bytes as they were.
  if (got > 0) args.set_ref(1, Value::chars(std::move(buf)));
  return int_value(got);
}

XB_FUNCTION(FREADSTR) {
  if (!is_num(args, 0)) return arg_error(SC_FILE_FN, "FREADSTR", args);
  int64_t n = int_arg(args, 1, 0);
  if (n <= 0) return Value::chars("");
  // Caps the allocation below at 64 MiB, whatever count the caller gives.
  if (n > (1 << 26)) n = 1 << 26;
  std::string buf(static_cast<size_t>(n), '\0');
  int64_t got = file_read(to_int(args[0].num()), buf.data(), n);
  buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // The result ends at the first zero byte, but the file position has moved past everything read:
  // 5 bytes "AB", zero, "CD" return "AB" and advance by 5.
  size_t z = buf.find('\0');
  if (z != std::string::npos) buf.resize(z);
  return Value::chars(std::move(buf));
}

XB_FUNCTION(FWRITE) {
  if (!is_num(args, 0) || !is_str(args, 1)) return arg_error(SC_FILE_FN, "FWRITE", args);
  const std::string& s = args[1].str();
  int64_t n = int_arg(args, 2, static_cast<int64_t>(s.size()));
  // A count beyond the string writes just the string, and a negative one writes nothing.
  if (n > static_cast<int64_t>(s.size())) n = static_cast<int64_t>(s.size());
  if (n < 0) n = 0;
  return int_value(file_write(to_int(args[0].num()), s.data(), n));
}

XB_FUNCTION(FSEEK) {
  if (!is_num(args, 0) || !is_num(args, 1)) return arg_error(SC_FILE_FN, "FSEEK", args);
  return int_value(file_seek(to_int(args[0].num()), to_i64(args[1].num()),
                             int_arg_int(args, 2, 0)));
}

XB_FUNCTION(FCLOSE) {
  if (!is_num(args, 0)) return arg_error(SC_FILE_FN, "FCLOSE", args);
  return Value::logical(file_close(to_int(args[0].num())));
}

// Reading the code does not clear it, so repeated calls give the same answer.
XB_FUNCTION(FERROR) { return int_value(g_ferror); }

XB_FUNCTION(FILE) {
  if (!is_str(args, 0)) return Value::logical(false);
  std::string pattern = normalize_separators(args[0].str());
  if (pattern.empty()) return Value::logical(false);
  std::string dir = dir_part(pattern), mask = file_part(pattern);
  std::vector<std::string> dirs;
  // A pattern with its own directory is looked up only there; a bare name goes through the default
  // directory and the path.
  if (!dir.empty() || pattern[0] == '/') dirs.push_back(dir);
  else dirs = search_dirs();
  for (const std::string& d : dirs) {
    // With wildcards any match is enough. A plain name must lead to something other than a
    // directory, and a pattern that ends in a separator has no mask and finds nothing.
    if (has_wildcards(mask)) {
      if (!match_in_dir(d, mask).empty()) return Value::logical(true);
    } else if (!mask.empty()) {
      std::string real;
      struct stat st;
      if (resolve_existing(d + mask, &real) && ::stat(real.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return Value::logical(true);
    }
  }
  return Value::logical(false);
}

XB_FUNCTION(FERASE) {
  g_ferror = 0;
  if (!is_str(args, 0)) return int_value(-1);
  std::string real;
  // Whatever the reason the name does not resolve, the code is 2; only the unlink itself reports
  // an errno.
  if (!resolve_existing(args[0].str(), &real)) {
    g_ferror = 2;
    return int_value(-1);
  }
  if (::unlink(real.c_str()) != 0) {
    g_ferror = dos_error(errno);
    return int_value(-1);
  }
  return int_value(0);
}

XB_FUNCTION(FRENAME) {
  g_ferror = 0;
  if (!is_str(args, 0) || !is_str(args, 1)) return int_value(-1);
  std::string from;
  if (!resolve_existing(args[0].str(), &from)) {
    g_ferror = 2;
    return int_value(-1);
  }
  std::string to = resolve_path(args[1].str());
  struct stat st;
  // The target must not exist (in any case), as at home; a case-only rename is allowed.
  if (::stat(to.c_str(), &st) == 0) {
    struct stat sf;
    // Equal inode and device numbers mean that both names lead to the same file, as when
    // "data.txt" is renamed to "DATA.TXT".
    bool same = ::stat(from.c_str(), &sf) == 0 && sf.st_ino == st.st_ino && sf.st_dev == st.st_dev;
    if (!same) {
      g_ferror = 5;
      return int_value(-1);
    }
    // Keeps the resolved directory but takes the file name as the caller spelled it; with the
    // spelling found on disk the rename would change nothing.
    to = dir_part(to) + file_part(normalize_separators(args[1].str()));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    g_ferror = dos_error(errno);
    return int_value(-1);
  }
  return int_value(0);
}

XB_FUNCTION(MEMOREAD) {
  if (!is_str(args, 0)) return Value::chars("");
  // Mode 64 reads with a shared lock, so a file that is held exclusively gives "", as a missing
  // one does.
  int h = file_open(args[0].str(), 64);
  if (h < 0) return Value::chars("");
  std::string out;
  char buf[65536];
  int64_t n;
  while ((n = file_read(h, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  file_close(h);
  return Value::chars(std::move(out));
}

XB_FUNCTION(MEMOWRIT) {
  if (!is_str(args, 0) || !is_str(args, 1)) return Value::logical(false);
  int h = file_create(args[0].str(), 0);
  if (h < 0) return Value::logical(false);
  const std::string& s = args[1].str();
  bool ok = file_write(h, s.data(), static_cast<int64_t>(s.size())) == static_cast<int64_t>(s.size());
  // file_close() stands first so that it always runs; with the operands swapped a failed write
  // would skip it and leave the handle open.
  ok = file_close(h) && ok;
  return Value::logical(ok);
}

XB_FUNCTION(DISKSPACE) {
  struct statvfs st;
  if (::statvfs(".", &st) != 0) return int_value(0);
  // f_bavail counts the blocks open to ordinary users, without those reserved for root.
  // Multiplying as doubles avoids integer overflow on large disks.
  return Value::number(static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize), 0);
}

}  // namespace lib
}  // namespace kwz::xb
