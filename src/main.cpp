// kwz entry point: command-line options; the full-screen program starts from here.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/scripts/script.h"
#include "app/shell/command_line_eval.h"
#include "app/shell/startup.h"

namespace {

constexpr const char* kVersion = "kwz 0.1.0";

// The caller picks the stream: asked-for help goes to standard output with status 0, while a
// command-line mistake prints the same text to standard error with status 2.
void usage(std::FILE* to) {
  std::fputs(
      "Usage: kwz [FILE]\n"
      "       kwz --eval EXPR [TABLE ...]\n"
      "       kwz --script FILE.scr [TABLE ...]\n"
      "Full-screen tool for xBase tables (DBF with DBT/FPT memos, NTX/CDX indexes).\n"
      "\n"
      "  FILE         a table or a view file (.vew) to open at start\n"
      "  --eval EXPR  print the value of an xBase expression and exit; the tables named\n"
      "               after it are opened first (shared, read-only), one per work area\n"
      "  --script FILE  compile and run a script once without the full screen; the tables\n"
      "               after it are opened as for --eval (a script that writes opens its\n"
      "               table itself with DBUSEAREA); the output window's lines go to\n"
      "               standard output, WNDGET reads a line of standard input, errors go\n"
      "               to standard error with the script's line; exit status 0 or 1\n"
      "  --help       show this help and exit\n"
      "  --version    show the version and exit\n",
      to);
}

}  // namespace

// Only the first argument is tested as an option, so an option placed after a file name is not
// recognised here and goes on to run_program with the rest.
int main(int argc, char** argv) {
  if (argc > 1) {
    if (!std::strcmp(argv[1], "--version")) {
      std::puts(kVersion);
      return 0;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
      usage(stdout);
      return 0;
    }
    if (!std::strcmp(argv[1], "--eval")) {
      if (argc < 3) {
        std::fputs("kwz: --eval needs one expression\n", stderr);
        usage(stderr);
        return 2;
      }
      // For "kwz --eval EXPR a b", argc is 5, so two tables are passed, starting at argv[3]; with
      // no tables the count is 0.
      return kwz::run_command_line_eval(argv[2], argc - 3, argv + 3);
    }
    if (!std::strcmp(argv[1], "--script")) {
      if (argc < 3) {
        std::fputs("kwz: --script needs a script file\n", stderr);
        usage(stderr);
        return 2;
      }
      return kwz::script_batch(argv[2], argc - 3, argv + 3);
    }
    if (!std::strncmp(argv[1], "--eval=", 7)) {
      // The expression starts after the 7 characters of "--eval=", so the tables begin at argv[2],
      // one place earlier than in the two-word form.
      return kwz::run_command_line_eval(argv[1] + 7, argc - 2, argv + 2);
    }
    // This must stay below the known options, since it rejects whatever else starts with a dash; a
    // lone "-" passes through to run_program.
    if (argv[1][0] == '-' && argv[1][1] != '\0') {
      std::fprintf(stderr, "kwz: unknown option '%s'\n", argv[1]);
      usage(stderr);
      return 2;
    }
  }
  return kwz::run_program(argc, argv);
}
