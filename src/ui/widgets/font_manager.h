// FontManager: the game's fonts for the scripts, and ready-to-use text elements.
//
// A text element is a new scene object without a parent, with a rectangle of 100 × 50 centred on
// its anchors (pivot and anchors (0.5, 0.5), local position 0) and a text component aligned
// middle-centre that never wraps or cuts its text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/graphics/font.h"
#include "platform/ui/ui_components.h"

namespace quen {

class FontManager : public engine::Behaviour {
  QUEN_REFLECT(FontManager)
 public:
  // Entry i of fontNameList names font i of fontList; names are compared exactly with a lower-
  // cased query, so a listed name with capitals never matches.
  std::vector<std::shared_ptr<engine::Font>> fontList;
  std::vector<std::string> fontNameList;

  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pMainObject{};
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pContainer{};
  static FontManager* getInstance();
  void Awake() override;

  std::shared_ptr<engine::Font> getDefaultFont();
  // The listed font of that name, else the first font; an std::out_of_range when fontList is empty.
  std::shared_ptr<engine::Font> getFont(const std::string& fontName);
  std::shared_ptr<engine::Font> loadFont(const std::string& path);
  engine::UI::Text* createText(const std::string& name);
  engine::UI::Text* createTextByFontName(const std::string& name, const std::string& fontName);
  engine::UI::Text* createBMFontText(const std::string& name, const std::string& path, const std::string& defaultPath);

  // The text element with no font yet.
  static engine::UI::Text* MakeTextElement(const std::string& name);

 private:
  int IndexOf(const std::string& fontName) const;
};

// Lower case of ASCII letters; other characters unchanged (culture-independent).
std::string ToLowerInvariant(std::string text);

}  // namespace quen
