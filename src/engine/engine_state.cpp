// Engine-wide state: settings, the last error and the message box hook; code texts.
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/engine.h"
#include "engine/io.h"
#include "engine/table.h"

namespace kwz::engine {

namespace {
// Keeps one record of the last error for the whole engine, along with the message box hook, and
// gives access to the shared settings. Failures go through set_error, which stores code and text
// and returns the code, so a caller can report and return in one statement. Nothing here resets
// the record on success, so it is meaningful only after a call has returned a failure or left a
// notice. Setters check their argument before storing, so a refused value leaves the setting
// unchanged.
struct LastError {
  int32_t code = kOk;
  std::string text;
  std::string file;
  int os = 0;
};
// A static inside the function is built on first use, so errors can be recorded even while other
// static objects are still being initialized.
LastError& last() {
  static LastError e;
  return e;
}
MessageBoxHook& hook() {
  static MessageBoxHook h;
  return h;
}
}  // namespace


const char* code_text(int32_t code) {
  switch (code) {
    case kOk: return "no error";
    case kLockConflict: return "locked by another user";
    case kMoreLocks: return "more locked records remain";
    case kAlreadyOpen: return "index already open";
    case kNoCurrentRecord: return "no current record";
    case kTableInUse: return "table in use by another user";
    case kBadHandle: return "invalid handle";
    case kBadArgument: return "invalid argument";
    case kNotSupported: return "not supported";
    case kNotConnected: return "server path not reachable";
    case kTooManyHandles: return "too many open handles";
    case kOutOfMemory: return "out of memory";
    case kInterrupted: return "interrupted";
    case kFileNotFound: return "file not found";
    case kIoError: return "read or write error";
    case kDiskFull: return "disk full";
    case kReadOnly: return "read-only";
    case kExclusiveRequired: return "exclusive use required";
    case kCreateFailed: return "cannot create file";
    case kBadFieldList: return "invalid field list";
    case kNoSuchField: return "no such field";
    case kFieldType: return "wrong field type for this operation";
    case kDamagedTable: return "damaged table";
    case kUnsupportedVersion: return "unsupported table version";
    case kEncrypted: return "encrypted table";
    case kDamagedMemo: return "damaged memo file";
    case kMemoMissing: return "memo file missing";
    case kBadValue: return "value does not fit the field";
    case kTableFull: return "table full";
    case kCountRepaired: return "record count corrected";
    case kBadExpression: return "invalid expression";
    case kExpressionType: return "expression of the wrong type";
    case kEvalError: return "expression failed";
    case kNotLocked: return "not locked";
    case kLockTimeout: return "lock wait timed out";
    case kIndexNotFound: return "index not found";
    case kIndexDamaged: return "damaged index";
    case kKeyTooLong: return "index key too long";
    case kTagExists: return "index tag already exists";
    case kTooManyIndexes: return "too many indexes";
    case kNoOrder: return "no index order";
    case kBagNotFound: return "index file not found";
    case kDuplicateKey: return "duplicate key";
    case kIndexReadOnly: return "index not updatable";
    case kIndexRepaired: return "index rebuilt";
    case kSqlError: return "SQL statement failed";
    default: return "unknown engine error";
  }
}

// The text may be the stored text itself, as when a caller passes last_error_text() back in. That
// works because the new string is complete before the old one is replaced.
int32_t set_error(int32_t code, const std::string& text) {
  LastError& e = last();
  e.code = code;
  // A text kept from an earlier failure (given back after a cleanup) already has its head.
  std::string head = std::string(code_text(code)) + ": ";
  // "handle 7 is not an index" with kNoOrder becomes "no index order: handle 7 is not an index".
  // Given back with the same code it stays as it is; with another code it gets a second head in
  // front.
  e.text = text.rfind(head, 0) == 0 ? text : head + text;
  e.file.clear();
  e.os = 0;
  return code;
}

// Maps the system's error number to an engine code. File and number are stored after set_error,
// which clears both; the other way round they would be lost.
int32_t set_write_error(const std::string& file, int err, const std::string& what) {
  int32_t code = write_error_code(err);
  set_error(code, what + " " + file + ": " + std::strerror(err));
  last().file = file;
  last().os = err;
  return code;
}

void set_notice(int32_t code, const std::string& text) { set_error(code, text); }

int32_t last_error_code() { return last().code; }
// Returns a reference into the shared record, so the next error changes what the caller sees; copy
// it if it must last.
const std::string& last_error_text() { return last().text; }
const std::string& last_error_file() { return last().file; }
int last_error_os() { return last().os; }

void set_message_box_hook(MessageBoxHook h) { hook() = std::move(h); }

int32_t show_last_error(std::string_view title) {
  // The two branches differ in kind, so the result is a temporary copy that the reference keeps
  // alive. A hook that causes a new error therefore does not change the text it was given.
  const std::string& text = last().text.empty() ? std::string(code_text(last().code)) : last().text;
  // Without a hook the message goes to stderr. The title is printed with an explicit length
  // because a string_view need not end in a zero byte.
  if (hook()) hook()(title, text);
  else std::fprintf(stderr, "%.*s %s\n", static_cast<int>(title.size()), title.data(), text.c_str());
  return kOk;
}

// ---------------------------------------------------------------- settings

int32_t set_server_type(int32_t type) {
  if (type != 1 && type != 2) return set_error(kBadArgument, "server type " + std::to_string(type));
  settings().server_type = type;
  return kOk;
}
int32_t get_server_type(int32_t* type) {
  *type = settings().server_type;
  return kOk;
}
int32_t get_date_format(std::string* format) {
  *format = settings().date_format;
  return kOk;
}
int32_t set_date_format(std::string_view format) {
  // Only the presence of day, month and year letters is checked, in either case and any sequence:
  // "DD.MM.YYYY" passes, "MM/YY" is refused for want of a day.
  bool d = false, m = false, y = false;
  for (char c : format) {
    d |= c == 'D' || c == 'd';
    m |= c == 'M' || c == 'm';
    y |= c == 'Y' || c == 'y';
  }
  if (!d || !m || !y) return set_error(kBadArgument, "date format \"" + std::string(format) + "\"");
  settings().date_format = std::string(format);
  return kOk;
}
int32_t get_epoch(int32_t* year) {
  *year = settings().epoch;
  return kOk;
}
int32_t set_epoch(int32_t year) {
  // Both limits are themselves accepted: 100 and 9899 pass, 99 and 9900 do not.
  if (year < 100 || year > 9899) return set_error(kBadArgument, "epoch " + std::to_string(year));
  settings().epoch = year;
  return kOk;
}
void set_progress_hook(ProgressHook hook) { settings().progress = std::move(hook); }

// Also affects key_position, which walks the order when deleted records are hidden and the caller
// asks to respect filters.
int32_t set_show_deleted(bool show) {
  settings().show_deleted = show;
  return kOk;
}
int32_t get_show_deleted(bool* show) {
  *show = settings().show_deleted;
  return kOk;
}
int32_t set_rights_check(int32_t rights) {
  if (rights != kRightsCheck && rights != kRightsIgnore)
    return set_error(kBadArgument, "rights option " + std::to_string(rights));
  settings().rights = rights;
  return kOk;
}

}  // namespace kwz::engine
