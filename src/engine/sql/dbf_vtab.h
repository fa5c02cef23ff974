// The SQLite virtual-table module over engine tables ("kwzdbf").
//
// A virtual table is one engine table, opened shared through the engine, so SQL sees and
// writes the real files: memos, the deleted setting, record locks and every open index.
// Columns are the fields by name, plus the hidden column _RECNO (also the rowid): the record
// number.  Equality on an indexed field (and ranges on numeric and date keys) is answered
// through the index; a lookup by record number goes straight to the record.
//
// Reads: a statement that only reads a table walks it through the pages read since the
// statement began (or since it was taken up again, see resume_reads); one that writes it reads
// each record afresh.  Many equality lookups of a small table in one statement are answered
// from its records read once (lookup_cache.h), checked against the index's stamp whenever the
// index's shared lock is taken anew.
//
// Writes are collected while a statement runs (each touched record is locked at once in a
// shared table, so a refused lock fails the statement before anything is written) and go to
// the table when SQLite commits: every change through the engine's commit, so the indexes
// follow in the same commit.  A failed statement, or a rollback, leaves the table untouched.
#pragma once

#include <sqlite3.h>

#include <string>

namespace kwz::engine::sql {

struct ModuleContext {
  std::string dir;   // the connection's directory, absolute
};

// Registers the module on db under the name "kwzdbf"; ctx must outlive db.
int register_dbf_module(sqlite3* db, ModuleContext* ctx);

// A statement's lookups keep an index's shared lock for a few milliseconds at a time; before
// control goes somewhere that may take long (an xBase function), every such hold is let go.
void release_index_holds();

// A statement stepped again after a pause (a result read as it is used): the pages its
// cursors read before are read anew, as at the start of a statement.
void resume_reads();

}  // namespace kwz::engine::sql
