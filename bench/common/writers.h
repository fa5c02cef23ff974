// Shared writers for the benchmarks: P processes appending rows of the data set to one table,
// through the engine (each record under its lock) or into one SQLite file (a transaction per
// row), and the runner that forks them.
#pragma once

#include <cstdint>
#include <string>

#include "common/scan_data.h"

namespace kwz::bench {

// Row j of process p among n each: the data set's row, numbered so that every process has its
// own ids.
ScanRow writer_row(int p, uint32_t j, uint32_t n);

// A writer: path of the table, the index file its tags are in ("" for the structural one or
// none), the process number and its row count; answers the process's exit status.
using Writer = int (*)(const std::string& path, const std::string& bag, int p, uint32_t n);

// Appends n rows to the shared table at path (an .xdt name opens it as an XDT table).
int engine_writer(const std::string& path, const std::string& bag, int p, uint32_t n);
// Inserts n rows into people(id, name, city, amount) of the SQLite file at path.
int sqlite_writer(const std::string& path, const std::string& bag, int p, uint32_t n);

// Runs fn in procs processes at once; the seconds until the last one ended, or -1 when one
// failed.
double in_processes(int procs, Writer fn, const std::string& path, const std::string& bag, uint32_t n);

}  // namespace kwz::bench
