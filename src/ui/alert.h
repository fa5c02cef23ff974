// ALERT(): a centred box with a message and a row of buttons; the screen under it comes back.
//
//   int choice = kwz::ui::alert("File is damaged;Rebuild it?", {"Yes", "No"});  // 0 = Esc
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kwz::ui {

// `message`: lines separated by ';' (CP866).  `colour`: box colour and, in its second slot,
// the chosen button's colour ("" for the defaults).  `delay` > 0: seconds without a key
// after which 0 is answered.  Returns the button number (1-based) or 0 for Esc.
int alert(std::string_view message, const std::vector<std::string>& options = {"Ok"},
          std::string_view colour = {}, double delay = 0);

}  // namespace kwz::ui
