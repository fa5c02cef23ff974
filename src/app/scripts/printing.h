// Printing: plain text lines to the printer or to a file the user names, through the runtime's
// alternate output (console output off meanwhile), so that every QOUT/QQOUT goes to the
// destination only. SETPCH chooses and opens the destination, ENDPCH closes it; the printers
// of the browse list (PECH) and of the structure listing (PRNSTRU1) sit between the two.
//
// The printer ("LPT1", "PRN") is the system's print spooler: the lines are collected and handed
// to the spooler command (the SPOOLER setting, default "lp") as one job when the destination
// closes; a spooler that is missing or fails is reported.
#pragma once

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz {

// SETPCH(): the destination menu; false when the user cancelled or the destination cannot be
// opened (nothing is printed then).
bool SETPCH();
// ENDPCH(): closes the destination (submitting a printer job), console output back on, the
// screen under the menu restored. False when the output could not be written or printed.
bool ENDPCH();
// PECH(): prints the rows of the main browse list (MSLIST) with its columns; true.
bool PECH();
// PRNSTRU1(): on Alt-P (the last key) prints the structure listing M1 of the current slot;
// answers 2 (the menu goes on with its current item).
int PRNSTRU1();
// PCHCYCL(count, expression, column): evaluates the expression count times (J1 = 1..count);
// a non-empty value is written at row NLINE and the column, or on a new line; true.
bool PCHCYCL(int count, std::string_view expression, const xb::Value& column);

}  // namespace kwz
