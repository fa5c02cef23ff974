// What the compiler knows of a program beyond the array it answers: the script line of every
// element, and the declaration lists already split and compiled. The runner uses it to name
// the line of a failing element and to skip re-compiling initialisers on every row.
#pragma once

#include <string>
#include <vector>

#include "xbase/symbol.h"
#include "xbase/value.h"

namespace kwz::script {

struct Declared {
  const xb::Symbol* name;
  xb::Rc<xb::Block> init;  // null: no initialiser
};

struct ProgramInfo {
  xb::Rc<xb::Array> program;  // held, so its address cannot name another array meanwhile
  std::vector<int> lines;     // per element
  std::vector<std::vector<Declared>> declarations;  // per leading text element
};

// Keeps the information of a freshly compiled program (the last few programs are kept).
void remember(ProgramInfo info);
// RDSCRIPT of a file, with or without the output window showing the progress.
xb::Value compile_file(const std::string& file, bool window);

// The information of a program, or null when it was not made by RDSCRIPT or was changed since.
const ProgramInfo* known(const xb::Value& program);

}  // namespace kwz::script
