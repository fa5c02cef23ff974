#include "app/shell/engine_box.h"

#include <string>

#include "engine/engine.h"
#include "ui/alert.h"

namespace kwz {

void install_engine_box() {
  engine::set_message_box_hook([](std::string_view title, std::string_view text) {
    // The alert breaks lines at ';': the engine's text stays on its own lines as it is.
    std::string body(text);
    for (char& c : body)
      if (c == ';') c = ',';
    constexpr size_t kLine = 60;
    std::string wrapped;
    while (body.size() > kLine) {
      size_t cut = body.rfind(' ', kLine);
      if (cut == std::string::npos || cut == 0) cut = kLine;
      wrapped += body.substr(0, cut) + ";";
      body.erase(0, body[cut] == ' ' ? cut + 1 : cut);
    }
    ui::alert(std::string(title) + ";" + wrapped + body);
  });
}

}  // namespace kwz
