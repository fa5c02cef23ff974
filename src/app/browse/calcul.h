// The pop-up calculator of the browse lists (F1), the progress box of long jobs and the
// lock wait. The calculator's display, memories and decimals last for the whole run.
#pragma once

#include <string>

#include "xbase/value.h"

namespace kwz {

// Runs the calculator until Esc or F10 (F10 types the display's number into the keyboard).
void CALCUL();
// STR(value, 18, d) with the trailing zeros of the decimals dropped.
std::string VIVCHI(double value, int decimals);
// mode 0 start, 1 one step, 2 end with a closing text, 3 draw again.
void ANIMA(int mode, const xb::Value& total, const xb::Value& title, const xb::Value& top,
           const xb::Value& left, const xb::Value& right);
// Waits until the current record is locked; answers true.
bool ZPLOCK();

// The calculator's lasting state, for tests.
struct CalcState {
  std::string display;
  double memory[3];
  int decimals;
};
CalcState& calc_state();
void reset_calc_state();

}  // namespace kwz
