// The script reference, made from the type declarations: every class the scripts reach under `CS`,
// with its namespace, members, argument and result types, events and enum values, library by
// library in layer order. Two forms: Markdown for reading, and annotations in the Lua Language
// Server's format (`---@class`, `---@field`, `---@param`, `---@return`) so that editors complete
// `CS.` names. The annotations file is itself valid Lua.
#pragma once

#include <string>

#include "platform/core/type_table.h"

namespace quen::lua {

std::string ScriptReferenceMarkdown(const engine::TypeTable& top);
std::string ScriptReferenceAnnotations(const engine::TypeTable& top);

}  // namespace quen::lua
