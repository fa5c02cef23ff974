// kwz entry point: command-line options; the full-screen program starts from here.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/scripts/script.h"
#include "app/shell/startup.h"
#include "rdd/eval_mode.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/format.h"

namespace {

constexpr const char* kVersion = "kwz 0.1.0";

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

// Prints the value as `?` shows it; an error goes to standard error with its general code.
int eval_and_print(const char* text) {
  using namespace kwz::xb;
  try {
    Value v = eval_text(text);
    std::string out = xb_display(v);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  } catch (const XbError& e) {
    std::fprintf(stderr, "kwz: %s (general code %d)\n", e.what(), e.error()->genCode);
  } catch (const BreakSignal&) {
    std::fputs("kwz: BREAK outside a recovery point\n", stderr);
  } catch (const std::bad_alloc&) {
    std::fputs("kwz: Memory low (general code 11)\n", stderr);
  }
  return 1;
}

}  // namespace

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
      kwz::rdd::console_to_stdout();
      if (!kwz::rdd::open_tables_for_eval(argc - 3, argv + 3)) return 1;
      int rc = eval_and_print(argv[2]);
      kwz::rdd::close_all();
      return rc;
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
      kwz::rdd::console_to_stdout();
      if (!kwz::rdd::open_tables_for_eval(argc - 2, argv + 2)) return 1;
      int rc = eval_and_print(argv[1] + 7);
      kwz::rdd::close_all();
      return rc;
    }
    if (argv[1][0] == '-' && argv[1][1] != '\0') {
      std::fprintf(stderr, "kwz: unknown option '%s'\n", argv[1]);
      usage(stderr);
      return 2;
    }
  }
  return kwz::run_program(argc, argv);
}
