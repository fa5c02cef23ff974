// The utility library: number, file-name, character-set, date and accumulation helpers. Every
// routine is also registered under its name for user expressions and script lines.
#pragma once

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz {

// n cut to its integer part, then "0"s in front of its digits (and sign) up to width w;
// never cut ("0-5" for -5 in 3).
std::string NUM_STR(double n, int w);
// The name without / only its extension, by the last "." anywhere in the text.
std::string CUTEXTEN(std::string_view name);
std::string FILEXTEN(std::string_view name);
// Cyrillic letters between code page 866 and Windows-1251; other bytes unchanged.
std::string DOSTOWIN(std::string_view text);
std::string WINTODOS(std::string_view text);

double PLIF(double n);
// TRANSFORM(n, "999 999 999 999") when ROU_DEC is 0, else "999 999 999.99".
std::string TRANSNUM(const xb::Value& n);
// Sums keep the decimals of their terms. Sum of the first n elements, or of element [column] of the first n rows.
xb::Value SUMMAS(int n, const xb::Value& array, int column = 0);
// Sum of elements from..to (1-based, inclusive; 0 = defaults).
xb::Value ASUM(const xb::Value& array, int from = 0, int to = 0);

// Accumulators over named arrays (see the .cpp for the variables they use).
xb::Value SCHDIV(const xb::Value& key, const xb::Value& amount);
xb::Value NAMDIV(const xb::Value& key, const xb::Value& amount, const xb::Value& amount2);
xb::Value FNDSCH(const xb::Value& key, int which = 1);
bool ACONDADD(const xb::Value& array, int count, const xb::Value& row);
xb::Value AFIND(const xb::Value& key, int column, const xb::Value& array, int count);

// -1 / 0 / 1: date before, in, after the month (quarter when KVARTAL) of base.
int PERIOD(xb::Jdn date, xb::Jdn base);
std::string DC2000(xb::Jdn date, std::string_view sep = "/");
xb::Jdn DATEY();
xb::Jdn ADDMONTH(xb::Jdn date, int n);

// The amount in Russian words (code page 866), roubles/kopecks or dollars/cents.
std::string PROPIS(std::string_view amount, bool dollars = false);
// Evaluates the top-level comma-separated expressions of a text; the last value.
xb::Value EXECUTE(std::string_view text);
// Cuts a text into pieces of at most width characters ending after a blank, comma or period.
std::string SDIV(std::string_view text, int width);
std::string STRINDIV(std::string_view text, int width, int n);
void READPARAM(const xb::Value& p1, const xb::Value& p2, const xb::Value& p3);

// Seeks the key in the named order, the order in force before made current again; found flag.
bool ORSEEK(const xb::Value& key, const xb::Value& order);
// Seeks the key in the current order and walks its records: counts those passing the condition
// text (into KOLZ), evaluating the block for each (only the first without a block); ends on the
// first counted record.
int OBRSUB(const xb::Value& key, const xb::Value& condition, const xb::Value& block);
bool STROUT(int row, int col, std::string_view text);

}  // namespace kwz
