#include "platform/lua/script_reference.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/core/type_info.h"
#include "platform/lua/class_builder.h"

namespace quen::lua {
namespace {

using engine::ScriptMember;
using engine::ScriptMemberKind;
using engine::ScriptOverload;
using engine::TypeInfo;

std::string NameOf(engine::ScriptTypeName f) { return f ? f() : "any"; }

bool IsIdentifier(const std::string& s) {
  static const std::set<std::string> kKeywords = {"and", "break", "do", "else", "elseif", "end", "false", "for",
                                                  "function", "goto", "if", "in", "local", "nil", "not", "or",
                                                  "repeat", "return", "then", "true", "until", "while"};
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return !kKeywords.count(s);
}

// The types a table declares that scripts can reach, in the table's order.
std::vector<const TypeInfo*> VisibleTypes(const engine::TypeTable& table) {
  std::vector<const TypeInfo*> out;
  for (auto type : table.types) {
    const TypeInfo& t = type();
    if (t.script_visible) out.push_back(&t);
  }
  return out;
}

struct Signature {
  std::vector<std::string> params;  // script arguments, in order
  std::vector<std::string> results;
};

Signature SignatureOf(const ScriptOverload& o) {
  Signature s;
  if (o.result) s.results.push_back(NameOf(o.result));
  for (size_t i = 0; i < o.params.size(); ++i) {
    bool out = i < o.out_params.size() && o.out_params[i];
    (out ? s.results : s.params).push_back(NameOf(o.params[i]));
  }
  return s;
}

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// ---- Markdown

// A table cell's code: pipes would end the cell.
std::string Code(const std::string& s) {
  std::string out = "`";
  for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out + "`";
}

void MarkdownMember(std::ostringstream& md, const std::string& name, const ScriptMember& m, bool is_static) {
  const char* scope = is_static ? "." : ":";
  switch (m.kind) {
    case ScriptMemberKind::Field:
    case ScriptMemberKind::Property: {
      std::string kind = m.kind == ScriptMemberKind::Field ? "field" : "property";
      if (is_static) kind = "static " + kind;
      if (!m.setter) kind += ", read-only";
      md << "| " << Code(name) << " | " << kind << " | " << Code(NameOf(m.value_type)) << " |\n";
      break;
    }
    case ScriptMemberKind::Event:
      md << "| " << Code(std::string(":") + name + "(\"+\"|\"-\", fn)") << " | event | |\n";
      break;
    case ScriptMemberKind::Method:
      for (const ScriptOverload& o : m.overloads) {
        Signature s = SignatureOf(o);
        md << "| " << Code(scope + name + "(" + Join(s.params, ", ") + ")") << " | "
           << (is_static ? "static function" : "method") << " | "
           << (s.results.empty() ? "" : Code(Join(s.results, ", "))) << " |\n";
      }
      break;
  }
}

void MarkdownType(std::ostringstream& md, const TypeInfo& t) {
  md << "\n### " << Code("CS." + t.FullName());
  if (t.is_enum)
    md << " (enum)";
  else if (t.IsValueType())
    md << " (value type)";
  else if (t.is_static_class)
    md << " (static class)";
  if (t.Base() && t.Base()->script_visible) md << ", inherits " << Code(t.Base()->FullName());
  md << "\n\n";
  if (t.is_enum) {
    for (const auto& [name, value] : t.enum_values) md << "- " << Code(name) << " = " << value << "\n";
    return;
  }
  if (t.IsValueType()) {
    md << "Fields " << Code(Join(t.value_fields, ", ")) << " (numbers); made by " << Code("CS." + t.FullName() + "(...)")
       << " or given as a table with those fields.\n";
    return;
  }
  const NativeMembers* native = FindNativeMembers(t);
  bool any = !t.constructors.empty() || !t.instance_members.empty() || !t.static_members.empty() ||
             (native && (!native->instance.empty() || !native->statics.empty() || native->constructor));
  if (!any) {
    md << "No members of its own.\n";
    return;
  }
  md << "| member | kind | type |\n|---|---|---|\n";
  for (const ScriptOverload& o : t.constructors) {
    Signature s = SignatureOf(o);
    md << "| " << Code(t.Name() + "(" + Join(s.params, ", ") + ")") << " | constructor | " << Code(t.FullName()) << " |\n";
  }
  if (native && native->constructor && t.constructors.empty())
    md << "| " << Code(t.Name() + "(...)") << " | constructor | " << Code(t.FullName()) << " |\n";
  for (const auto& [name, m] : t.static_members) MarkdownMember(md, name, m, true);
  if (native)
    for (const auto& [name, m] : native->statics)
      md << "| " << Code("." + name) << " | static function | " << Code(m.doc.empty() ? "function" : m.doc) << " |\n";
  for (const auto& [name, m] : t.instance_members) MarkdownMember(md, name, m, false);
  if (native)
    for (const auto& [name, m] : native->instance)
      md << "| " << Code(":" + name) << " | method | " << Code(m.doc.empty() ? "function" : m.doc) << " |\n";
}

// ---- annotations

// Declared type names become their CS. names; the Lua types stay as they are.
std::string Annotated(const std::string& name) {
  static const std::regex kIdentifier("[A-Za-z_][A-Za-z0-9_.]*");
  std::string out;
  auto begin = std::sregex_iterator(name.begin(), name.end(), kIdentifier);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += name.substr(last, it->position() - last);
    std::string word = it->str();
    const TypeInfo* t = engine::TypeRegistry::Global().FindByFullName(word);
    out += t && t->script_visible ? "CS." + word : word;
    last = it->position() + it->length();
  }
  return out + name.substr(last);
}

std::string ParamName(size_t i) { return "a" + std::to_string(i + 1); }

void AnnotateFunction(std::ostringstream& lua, const std::string& owner, const std::string& name, bool method,
                      const std::vector<ScriptOverload>& overloads) {
  if (overloads.empty()) return;
  Signature first = SignatureOf(overloads[0]);
  for (size_t i = 0; i < first.params.size(); ++i) lua << "---@param " << ParamName(i) << " " << Annotated(first.params[i]) << "\n";
  for (const std::string& r : first.results) lua << "---@return " << Annotated(r) << "\n";
  for (size_t k = 1; k < overloads.size(); ++k) {
    Signature s = SignatureOf(overloads[k]);
    std::vector<std::string> params;
    if (method) params.push_back("self: " + owner);
    for (size_t i = 0; i < s.params.size(); ++i) params.push_back(ParamName(i) + ": " + Annotated(s.params[i]));
    std::vector<std::string> results;
    for (const std::string& r : s.results) results.push_back(Annotated(r));
    lua << "---@overload fun(" << Join(params, ", ") << ")" << (results.empty() ? "" : ": " + Join(results, ", ")) << "\n";
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < first.params.size(); ++i) names.push_back(ParamName(i));
  lua << "function " << owner << (method ? ":" : ".") << name << "(" << Join(names, ", ") << ") end\n";
}

void AnnotateType(std::ostringstream& lua, const TypeInfo& t) {
  std::string owner = "CS." + t.FullName();
  lua << "\n";
  if (t.is_enum) {
    lua << "---@enum " << owner << "\n" << owner << " = {\n";
    for (const auto& [name, value] : t.enum_values)
      if (IsIdentifier(name)) lua << "  " << name << " = " << value << ",\n";
    lua << "}\n";
    return;
  }
  lua << "---@class " << owner;
  if (t.Base() && t.Base()->script_visible) lua << " : CS." << t.Base()->FullName();
  lua << "\n";
  for (const std::string& f : t.value_fields) lua << "---@field " << f << " number\n";
  auto field_line = [&](const std::string& name, const ScriptMember& m) {
    if (m.kind == ScriptMemberKind::Field || m.kind == ScriptMemberKind::Property)
      lua << "---@field " << name << " " << Annotated(NameOf(m.value_type)) << "\n";
  };
  for (const auto& [name, m] : t.instance_members) field_line(name, m);
  for (const auto& [name, m] : t.static_members) field_line(name, m);
  const NativeMembers* native = FindNativeMembers(t);
  if (native) {
    for (const auto& [name, m] : native->instance) lua << "---@field " << name << " " << Annotated(m.doc.empty() ? "function" : m.doc) << "\n";
    for (const auto& [name, m] : native->statics) lua << "---@field " << name << " " << Annotated(m.doc.empty() ? "function" : m.doc) << "\n";
  }
  for (const ScriptOverload& o : t.constructors) {
    Signature s = SignatureOf(o);
    std::vector<std::string> params;
    for (size_t i = 0; i < s.params.size(); ++i) params.push_back(ParamName(i) + ": " + Annotated(s.params[i]));
    lua << "---@overload fun(" << Join(params, ", ") << "): " << owner << "\n";
  }
  lua << owner << " = {}\n";
  for (const auto& [name, m] : t.static_members)
    if (m.kind == ScriptMemberKind::Method && IsIdentifier(name)) AnnotateFunction(lua, owner, name, false, m.overloads);
  for (const auto& [name, m] : t.instance_members) {
    if (!IsIdentifier(name)) continue;
    if (m.kind == ScriptMemberKind::Method) AnnotateFunction(lua, owner, name, true, m.overloads);
    if (m.kind == ScriptMemberKind::Event)
      lua << "---@param op \"+\"|\"-\"\n---@param fn fun()\nfunction " << owner << ":" << name << "(op, fn) end\n";
  }
}

}  // namespace

std::string ScriptReferenceMarkdown(const engine::TypeTable& top) {
  std::ostringstream md;
  md << "# Script reference\n\n"
     << "The native classes scripts reach under `CS`, library by library from the bottom layer up. "
     << "Made from the type declarations by `quen api --markdown`; do not edit by hand.\n\n"
     << "Instance members are called with `:`, class members with `.`; a method's out parameters come "
     << "back as extra results after its own; `T?` may be nil, `T[]` is a sequence.\n";
  for (const engine::TypeTable* table : engine::TablesInLayerOrder(top)) {
    std::vector<const TypeInfo*> types = VisibleTypes(*table);
    if (types.empty()) continue;
    md << "\n## " << table->library << "\n";
    for (const TypeInfo* t : types) MarkdownType(md, *t);
  }
  return md.str();
}

std::string ScriptReferenceAnnotations(const engine::TypeTable& top) {
  std::ostringstream lua;
  std::vector<const TypeInfo*> all;
  for (const engine::TypeTable* table : engine::TablesInLayerOrder(top))
    for (const TypeInfo* t : VisibleTypes(*table)) all.push_back(t);
  lua << "---@meta\n"
      << "-- The native classes scripts reach under CS, for the Lua Language Server. Made from the type\n"
      << "-- declarations by `quen api --lua-annotations`; do not edit by hand.\n\n"
      << "CS = CS or {}\n";
  std::set<std::string> namespaces;
  for (const TypeInfo* t : all) {
    // Every prefix of the namespace: "Vornic.UI" needs "Vornic" first.
    const std::string& ns = t->Namespace();
    if (ns.empty()) continue;
    for (size_t dot = ns.find('.'); dot != std::string::npos; dot = ns.find('.', dot + 1)) namespaces.insert(ns.substr(0, dot));
    namespaces.insert(ns);
  }
  std::vector<std::string> ordered(namespaces.begin(), namespaces.end());
  std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '.'); };
    return depth(a) != depth(b) ? depth(a) < depth(b) : a < b;
  });
  for (const std::string& ns : ordered) lua << "CS." << ns << " = CS." << ns << " or {}\n";
  for (const TypeInfo* t : all) AnnotateType(lua, *t);
  return lua.str();
}

}  // namespace quen::lua
