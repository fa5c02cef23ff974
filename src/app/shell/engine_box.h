// The engine's message box (its "show the last error" call): a centred alert with the title
// on its first line and the engine's text below, waiting for a key.
#pragma once

namespace kwz {

void install_engine_box();

}  // namespace kwz
