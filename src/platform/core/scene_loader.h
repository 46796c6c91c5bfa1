// Scenes and object templates: one JSON object-tree format, its loader, and instancing. The
// format is written down in docs/app-folder.md ("Scenes and templates"); every file is checked
// whole when it is parsed, and a fault is a SceneError naming the file and the JSON pointer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/serialize.h"

namespace quen::engine {

inline constexpr int kMaxTreeDepth = 256;

// A parsed scene or template, kept in memory and instanced any number of times. It holds the
// loaded objects as a pattern: they are outside the world and never awoken; each instance is a
// copy of them made through the reflection, with references inside the tree remapped.
class ObjectTree {
  struct Key {};

 public:
  explicit ObjectTree(Key) {}
  ObjectTree(const ObjectTree&) = delete;
  ObjectTree& operator=(const ObjectTree&) = delete;
  ~ObjectTree();

  // Throws SceneError.
  static std::shared_ptr<ObjectTree> Parse(std::string_view json, const std::string& file_name);
  static std::shared_ptr<ObjectTree> LoadFile(const std::filesystem::path& path);

  const std::string& file() const { return file_; }
  // A scene ("objects") rather than a template ("root").
  bool is_scene() const { return is_scene_; }
  const std::vector<std::shared_ptr<GameObject>>& roots() const { return roots_; }
  // Objects in the whole tree.
  size_t object_count() const { return object_count_; }

 private:
  std::string file_;
  bool is_scene_ = false;
  std::vector<std::shared_ptr<GameObject>> roots_;
  size_t object_count_ = 0;
};

// A new instance of the tree (under parent, or as a root of the world). For a scene, every root is
// instanced and the first is returned (null for an empty scene). Awake and OnEnable run once the
// whole copy exists and its references are set, for the objects active in the hierarchy.
GameObject* Instantiate(const ObjectTree& tree, GameObject* parent = nullptr);

// A deep copy of a live object and its descendants, with their names, active and enabled flags,
// transforms and every declared field. References into the copied tree point into the copy;
// references outside it stay as they are. Components whose type cannot be made are left out (and
// logged). Null for a null or destroyed original.
GameObject* Instantiate(GameObject* original, GameObject* parent = nullptr);

// Unloads the current scene (everything not marked to survive) and instances the tree's roots.
void LoadScene(const ObjectTree& scene);

// Lets the built-in resources load object templates (".prefab" files) as ObjectTree.
void RegisterTemplateLoader();

}  // namespace quen::engine
