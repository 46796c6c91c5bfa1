// Each library's list of its script-visible and scene-authored types. A table names the tables of
// the libraries it stands on (exactly its link list), so walking a table walks the layers below it
// first: start-up walks the top table of the run, and a type nobody walked cannot be missed by
// name.
#pragma once

#include <string_view>
#include <vector>

#include "platform/core/type_info.h"

namespace quen::engine {

struct TypeTable {
  std::string_view library;
  std::vector<const TypeTable& (*)()> below;
  std::vector<const TypeInfo& (*)()> types;
  // What the library sets up in each run that declares it: loaders, resolvers. Runs once per run.
  void (*start)() = nullptr;
};

// Declares every type of `top` and of the tables below it, lower layers first and each once, and
// runs each table's start in the current run (once per run).
void DeclareTypes(const TypeTable& top);
// The tables in that order.
std::vector<const TypeTable*> TablesInLayerOrder(const TypeTable& top);

}  // namespace quen::engine
