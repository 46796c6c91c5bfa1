#include "platform/core/resources.h"
#include "platform/core/runtime.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/base/log.h"

namespace quen::engine {
namespace {

namespace fs = std::filesystem;

// Loaders run outside the lock, so a loader may load other resources (a sprite its texture).
struct ResourceState {
  std::mutex mutex;
  fs::path builtinRoot;
  fs::path packedRoot;
  struct Loader {
    std::vector<std::string> extensions;
    std::function<std::shared_ptr<void>(const fs::path&)> make;
  };
  std::map<std::type_index, Loader> loaders;
  std::map<std::pair<std::type_index, std::string>, std::shared_ptr<void>, std::less<>> cache;
};

ResourceState& State() { return Runtime::Current().Service<ResourceState>(); }

fs::path RootOf(fs::path ResourceState::*which) {
  std::lock_guard lock(State().mutex);
  return State().*which;
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::string> ReadWhole(const fs::path& file, std::string_view who) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    log::Errorf("{}: cannot open {}", who, file.string());
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) {
    log::Errorf("{}: read error in {}", who, file.string());
    return std::nullopt;
  }
  return std::move(out).str();
}

// root/relative when the path is acceptable and a root is set; logs a refusal.
std::optional<fs::path> Resolve(const fs::path& root, std::string_view relative, std::string_view who) {
  if (auto why = RefuseResourcePath(relative)) {
    log::Warningf("{}: refused path '{}': {}", who, relative, *why);
    return std::nullopt;
  }
  if (root.empty()) {
    log::Warningf("{}: no root folder set; '{}' not found", who, relative);
    return std::nullopt;
  }
  return root / std::string(relative);
}

}  // namespace

std::optional<std::string> RefuseResourcePath(std::string_view p) {
  if (p.empty()) return "empty path";
  if (p.find('\0') != std::string_view::npos) return "NUL byte in the path";
  if (p.find('\\') != std::string_view::npos) return "backslash in the path (paths are '/'-separated)";
  if (p.front() == '/') return "absolute path";
  for (size_t start = 0; start <= p.size();) {
    size_t slash = p.find('/', start);
    std::string_view element = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (element == "..") return "'..' element in the path";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// --- BuiltinResources ---------------------------------------------------------------------------

const std::vector<std::string>& BuiltinResources::TextExtensions() {
  static const std::vector<std::string> extensions{".txt", ".bytes", ".json", ".xml", ".csv",
                                                    ".yaml", ".html", ".htm", ".fnt"};
  return extensions;
}

void BuiltinResources::SetRoot(const fs::path& root) {
  std::lock_guard lock(State().mutex);
  State().builtinRoot = root;
  State().cache.clear();
}

fs::path BuiltinResources::Root() { return RootOf(&ResourceState::builtinRoot); }

std::optional<fs::path> BuiltinResources::FindFile(std::string_view path, const std::vector<std::string>& extensions) {
  auto base = Resolve(Root(), path, "BuiltinResources");
  if (!base) return std::nullopt;
  for (const std::string& ext : extensions) {
    fs::path candidate = *base;
    candidate += ext;
    if (IsRegularFile(candidate)) return candidate;
  }
  if (!extensions.empty()) return std::nullopt;

  std::string stem = base->filename().string();
  std::error_code ec;
  std::vector<fs::path> matches;
  for (const auto& entry : fs::directory_iterator(base->parent_path(), ec)) {
    if (entry.is_regular_file(ec) && entry.path().has_extension() && entry.path().stem() == stem)
      matches.push_back(entry.path());
  }
  if (matches.empty()) return std::nullopt;
  return *std::min_element(matches.begin(), matches.end());
}

std::optional<std::string> BuiltinResources::LoadText(std::string_view path) {
  auto file = FindFile(path, TextExtensions());
  return file ? ReadWhole(*file, "BuiltinResources") : std::nullopt;
}

std::optional<std::string> BuiltinResources::LoadBytes(std::string_view path) { return LoadText(path); }

std::vector<std::string> BuiltinResources::List(std::string_view folder) {
  fs::path root = Root();
  fs::path base = root;
  if (!folder.empty()) {
    auto resolved = Resolve(root, folder, "BuiltinResources");
    if (!resolved) return {};
    base = *resolved;
  }
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    fs::path relative = it->path().lexically_relative(root);
    relative.replace_extension();
    out.push_back(relative.generic_string());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());  // "a.png" and "a.txt" are both "a"
  return out;
}

void BuiltinResources::RegisterErased(std::type_index type, std::vector<std::string> extensions, ErasedLoader loader) {
  std::lock_guard lock(State().mutex);
  State().loaders[type] = {std::move(extensions), std::move(loader)};
  std::erase_if(State().cache, [&](const auto& entry) { return entry.first.first == type; });
}

bool BuiltinResources::HasLoaderErased(std::type_index type) {
  std::lock_guard lock(State().mutex);
  return State().loaders.contains(type);
}

std::shared_ptr<void> BuiltinResources::LoadErased(std::type_index type, std::string_view path) {
  ResourceState& s = State();
  ResourceState::Loader loader;
  {
    std::lock_guard lock(s.mutex);
    if (auto hit = s.cache.find(std::pair{type, std::string(path)}); hit != s.cache.end()) return hit->second;
    auto found = s.loaders.find(type);
    if (found == s.loaders.end()) {
      log::Errorf("BuiltinResources: no loader registered for type {} (loading '{}')", type.name(), path);
      return nullptr;
    }
    loader = found->second;
  }
  auto file = FindFile(path, loader.extensions);
  if (!file) return nullptr;
  std::shared_ptr<void> made;
  try {
    made = loader.make(*file);
  } catch (const std::exception& e) {
    log::Errorf("BuiltinResources: loading {} failed: {}", file->string(), e.what());
    return nullptr;
  }
  if (!made) return nullptr;
  std::lock_guard lock(s.mutex);
  // Another thread may have made it meanwhile; the first one made is the one shared.
  return s.cache.try_emplace(std::pair{type, std::string(path)}, std::move(made)).first->second;
}

void BuiltinResources::UnloadUnused() {
  std::lock_guard lock(State().mutex);
  std::erase_if(State().cache, [](const auto& entry) { return entry.second.use_count() == 1; });
}

void BuiltinResources::Reset() {
  std::lock_guard lock(State().mutex);
  State().cache.clear();
  State().loaders.clear();
}

// --- PackedData ---------------------------------------------------------------------------------

void PackedData::SetRoot(const fs::path& root) {
  std::lock_guard lock(State().mutex);
  State().packedRoot = root;
}

fs::path PackedData::Root() { return RootOf(&ResourceState::packedRoot); }

bool PackedData::Exists(std::string_view relativePath) {
  auto file = Resolve(Root(), relativePath, "PackedData");
  return file && IsRegularFile(*file);
}

std::optional<std::string> PackedData::ReadFile(std::string_view relativePath) {
  auto file = Resolve(Root(), relativePath, "PackedData");
  if (!file || !IsRegularFile(*file)) return std::nullopt;
  return ReadWhole(*file, "PackedData");
}

}  // namespace quen::engine
