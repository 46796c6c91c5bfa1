// Built-in resources (a folder shipped with the app, loaded by path without extension) and the
// packed application data (a folder of files read by relative path).
//
// Resource paths come from scripts and downloaded content, so both refuse anything that could
// leave their root: an absolute path, a ".." element, a backslash or a NUL byte. Paths are
// '/'-separated and case-sensitive.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace quen::engine {

// Checks a relative resource path; returns why it is refused, or nothing when it is acceptable.
std::optional<std::string> RefuseResourcePath(std::string_view relativePath);

// The last element of a "/"-separated resource path: "Games/Slot/coin.png" → "coin.png".
inline std::string LastPathElement(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

class BuiltinResources {
 public:
  // File endings tried for text and byte assets, in this order.
  static const std::vector<std::string>& TextExtensions();

  static void SetRoot(const std::filesystem::path& root);
  static std::filesystem::path Root();

  // The file for a path without extension: root/path + each of `extensions` in order (".png").
  // With no extensions, any file in that folder whose name without its last ending is the last
  // element of the path ("ui/panel" finds "ui/panel.png", "fx/a.atlas" finds "fx/a.atlas.txt");
  // several candidates are taken in name order.
  static std::optional<std::filesystem::path> FindFile(std::string_view pathWithoutExtension,
                                                       const std::vector<std::string>& extensions = {});
  static std::optional<std::string> LoadText(std::string_view path);
  static std::optional<std::string> LoadBytes(std::string_view path);
  // Resource paths (without extension) of the files under a folder, sorted; "" lists the root.
  static std::vector<std::string> List(std::string_view folder);

  // Registers how a type is made from a file, and which file endings it is found by. Registering
  // a type again replaces its loader and drops the objects cached for it.
  template <class T>
  static void RegisterLoader(std::vector<std::string> extensions,
                             std::function<std::shared_ptr<T>(const std::filesystem::path&)> loader) {
    RegisterErased(typeid(T), std::move(extensions),
                   [loader = std::move(loader)](const std::filesystem::path& file) -> std::shared_ptr<void> {
                     return loader(file);
                   });
  }
  // The object of type T at the path, made once and then shared from the cache; null (and logged)
  // when there is no such file, no loader for T, or the loader fails.
  template <class T>
  static std::shared_ptr<T> Load(std::string_view path) {
    return std::static_pointer_cast<T>(LoadErased(typeid(T), path));
  }
  template <class T>
  static bool HasLoader() {
    return HasLoaderErased(typeid(T));
  }

  // Drops cached objects that nobody else holds any more.
  static void UnloadUnused();
  // Drops every cached object and every registered loader (tests).
  static void Reset();

 private:
  using ErasedLoader = std::function<std::shared_ptr<void>(const std::filesystem::path&)>;
  static void RegisterErased(std::type_index type, std::vector<std::string> extensions, ErasedLoader loader);
  static std::shared_ptr<void> LoadErased(std::type_index type, std::string_view path);
  static bool HasLoaderErased(std::type_index type);
};

class PackedData {
 public:
  static void SetRoot(const std::filesystem::path& root);
  static std::filesystem::path Root();
  // Whether the packed data holds a regular file at the path.
  static bool Exists(std::string_view relativePath);
  // The whole file; nothing when it is missing, refused or unreadable (the last two are logged).
  static std::optional<std::string> ReadFile(std::string_view relativePath);
};

}  // namespace quen::engine
