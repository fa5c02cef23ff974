// The expression calculator (any xBase expression evaluated in the current work area) and
// the date format chooser of the options menu.
#pragma once

#include <string>
#include <vector>

namespace kwz {

void CALC_EXP();
void DATEMAN(int top, int left, int bottom, int right);

// The formats offered, in their order.
const std::vector<std::string>& date_formats();

}  // namespace kwz
