// The prompt menu: @..PROMPT adds prompts, MENU TO chooses one.  Also WAIT.
//
//   kwz::ui::at_prompt(10, 34, " TO PRINTER ");
//   kwz::ui::at_prompt(11, 34, " TO FILE    ");
//   int choice = kwz::ui::menu_to(1);          // 0 after Esc
#pragma once

#include <string>
#include <string_view>

namespace kwz::ui {

// __ATPROMPT: shows the prompt in the standard colour and adds it to the pending list.
void at_prompt(int row, int col, std::string_view text, std::string_view message = {});
// __MENUTO: highlights prompt `initial` (1 when out of range), reads keys until a choice;
// returns it (0 after Esc) and empties the pending list.
int menu_to(int initial);
// Empties the pending prompt list.
void clear_prompts();

// __WAIT: shows the prompt as ? does (nothing for an empty prompt), waits for a key and
// returns its character ("" for keys without one).
std::string wait_key(std::string_view prompt);

}  // namespace kwz::ui
