// quen api: the script reference, made from the type declarations of the whole shell.
#include <cstdio>
#include <fstream>

#include <CLI/CLI.hpp>

#include "main/commands.h"
#include "platform/core/runtime.h"
#include "platform/lua/script_reference.h"

namespace quen::cli {
namespace {

bool WriteOut(const std::string& file, const std::string& text) {
  if (file == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return true;
  }
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "quen api: cannot write %s\n", file.c_str());
    return false;
  }
  return true;
}

}  // namespace

int ApiCommand(const Args& args) {
  std::string markdown, annotations;
  CLI::App app("Writes the script reference: every class scripts reach under CS, with its namespace, members, "
               "argument and result types, events and enums.",
               "quen api");
  app.add_option("--markdown", markdown, "write the reference as Markdown to FILE (- for standard output)");
  app.add_option("--lua-annotations", annotations,
                 "write annotations for the Lua Language Server to FILE (- for standard output)");
  if (int status = Parse(app, args); status >= 0) return status;
  if (markdown.empty() && annotations.empty()) {
    std::fprintf(stderr, "quen api: give --markdown FILE, --lua-annotations FILE or both\n");
    return 2;
  }
  engine::Runtime run;
  engine::DeclareTypes(ShellTypes());
  if (!markdown.empty() && !WriteOut(markdown, lua::ScriptReferenceMarkdown(ShellTypes()))) return 1;
  if (!annotations.empty() && !WriteOut(annotations, lua::ScriptReferenceAnnotations(ShellTypes()))) return 1;
  return 0;
}

}  // namespace quen::cli
