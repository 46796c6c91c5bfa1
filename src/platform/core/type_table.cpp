#include "platform/core/type_table.h"

#include <algorithm>
#include <set>

#include "platform/core/runtime.h"

namespace quen::engine {
namespace {

void Visit(const TypeTable& table, std::vector<const TypeTable*>& out) {
  if (std::ranges::count(out, &table)) return;
  for (auto below : table.below) Visit(below(), out);
  out.push_back(&table);
}

// The tables whose start has run in this run.
RunLocal<std::set<const TypeTable*>> g_started;

}  // namespace

std::vector<const TypeTable*> TablesInLayerOrder(const TypeTable& top) {
  std::vector<const TypeTable*> out;
  Visit(top, out);
  return out;
}

void DeclareTypes(const TypeTable& top) {
  for (const TypeTable* table : TablesInLayerOrder(top)) {
    for (auto type : table->types) (void)type();
    if (table->start && g_started.get().insert(table).second) table->start();
  }
}

}  // namespace quen::engine
