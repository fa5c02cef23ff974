// Result codes of the table engine.  Every engine call answers 0 or one of these.
//
// The first group are the codes the driver tests by number (they must keep their values);
// everything else is ours.  Each code has a text (code_text) that the last-error text starts
// from; the last-error text then adds the file and what exactly is wrong.
#pragma once

#include <cstdint>

namespace kwz::engine {

enum Code : int32_t {
  kOk = 0,

  // Codes the driver relies on by value.
  kLockConflict = 1001,      // a lock (or the open's sharing check) is held by another user
  kMoreLocks = 5005,         // locked-record list: more records remain than were asked for
  kAlreadyOpen = 5065,       // index bag already open (not a failure)
  kNoCurrentRecord = 5068,   // at BOF/EOF: no record to read, or a skip ran off an end
  kTableInUse = 7008,        // exclusive open refused, or the table is open exclusively elsewhere

  // Ours: general.
  kBadHandle = 2001,         // the handle names no open object of the right kind
  kBadArgument = 2002,       // an option or argument out of range
  kNotSupported = 2003,      // the operation or table type is not available
  kNotConnected = 2004,      // the server path is not a reachable directory
  kTooManyHandles = 2005,
  kOutOfMemory = 2006,
  kInterrupted = 2007,       // the progress hook asked a whole-table run to stop

  // Ours: files.
  kFileNotFound = 2101,
  kIoError = 2102,           // read or write failed (the text has the system's reason)
  kDiskFull = 2103,
  kReadOnly = 2104,          // a write on a table opened read-only (or a file we may not write)
  kExclusiveRequired = 2105, // pack/zap/repair need an exclusive open
  kCreateFailed = 2106,

  // Ours: table structure and contents.
  kBadFieldList = 2201,      // create: the field list text makes no sense
  kNoSuchField = 2202,
  kFieldType = 2203,         // the field's type does not allow this operation
  kDamagedTable = 2204,      // the header or descriptors contradict themselves or the file
  kUnsupportedVersion = 2205,
  kEncrypted = 2206,
  kDamagedMemo = 2207,       // a memo pointer or block makes no sense
  kMemoMissing = 2208,       // the table has memo fields but the memo file is not there
  kBadValue = 2209,          // a value to write that the field cannot hold (bad date text...)
  kTableFull = 2210,         // the record count would collide with the lock region
  kCountRepaired = 2211,     // not an error: the header's record count was corrected on open

  // Ours: expressions and filters.
  kBadExpression = 2301,
  kExpressionType = 2302,    // a filter that is not logical, a key of an unusable type
  kEvalError = 2303,         // the expression failed while a record was tested

  // Ours: locks.
  kNotLocked = 2401,
  kLockTimeout = 2402,       // the header lock of an append could not be had in time

  // Ours: indexes (used by the index side of the engine).
  kIndexNotFound = 3001,     // no index (tag, bag, order number) of that name or number
  kIndexDamaged = 3002,
  kKeyTooLong = 3003,
  kTagExists = 3004,
  kTooManyIndexes = 3005,
  kNoOrder = 3006,           // the operation needs an index handle
  kBagNotFound = 3007,
  kDuplicateKey = 3008,      // a candidate order refused a second record with the same key
  kIndexReadOnly = 3009,     // a change the open index cannot follow (a kind we only read)
  kIndexRepaired = 3010,     // not an error: an index left out of step by a cut commit was rebuilt

  // Ours: SQL.
  kSqlError = 3101,          // SQLite refused or failed the statement (its message follows)
};

// The text for a code: "" never; unknown codes give "unknown engine error".
const char* code_text(int32_t code);

}  // namespace kwz::engine
