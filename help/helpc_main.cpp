// citac-helpc: compiles a help source text into a help file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "help/help_compiler.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: citac-helpc SOURCE OUTPUT\n", stderr);
    return 2;
  }
  const std::string source = argv[1], output = argv[2];
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "citac-helpc: cannot read %s\n", source.c_str());
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const helpc::Compiled compiled = helpc::CompileHelp(text.str());
  for (const helpc::Problem& p : compiled.problems)
    std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), p.line, p.message.c_str());
  if (!compiled.problems.empty()) return 1;

  // Written aside and renamed, so a failed run never leaves a half file for the build to use.
  const std::string temporary = output + ".tmp";
  bool ok;
  {
    TDosStream out(temporary, stCreate);
    WriteHelpFile(out, compiled.entries);
    ok = out.status == stOk && out.Flush();
  }
  if (!ok || std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "citac-helpc: cannot write %s\n", output.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
