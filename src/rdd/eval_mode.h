// `kwz --eval EXPR [TABLE ...]`: the tables named on the command line are opened before the
// expression runs.
#pragma once

namespace kwz::rdd {

// Opens each table in the next work area (shared, read-only, alias from the file name) and
// selects the first. A table that cannot be opened is reported on standard error; the answer
// is then false. From here on, what any open finds wrong with a table's files is reported
// there too.
bool open_tables_for_eval(int count, char** files);

}  // namespace kwz::rdd
