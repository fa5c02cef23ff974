// The configuration reader: "kwz.ini" and any file of KEY=VALUE lines in sections.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace kwz {

using xb::Value;

// Apply mode: assigns the lines before the first section header and those of the named
// sections (upper case).  Returns the number of lines read plus one, 0 when the file cannot
// be opened.  A line that cannot be applied is reported (below) and leaves its variable as
// it was; reading goes on with the next line.
int RDINI(const std::string& file, const std::vector<std::string>& sections = {});
// Collect mode: appends {section, {{KEY, value text}, ...}} pairs to `into` (an array).
int rdini_collect(const std::string& file, const Value& into);
// A scalar value: "text" literally, anything else evaluated as an expression.
Value RDZNACH(std::string_view text);
// Appends the elements of an array literal to the array held by the named variable (or by
// any expression naming an array element, such as X[2]).
void RDARR(std::string_view name, std::string_view literal);

// How a bad line is reported: the file, its line number, the line and what is wrong.
using IniReporter = std::function<void(const std::string& file, int line,
                                       const std::string& text, const std::string& problem)>;
// Replaces the reporter (tests collect the reports); returns the previous one.  The default
// shows an alert box.
IniReporter set_ini_reporter(IniReporter r);

}  // namespace kwz
