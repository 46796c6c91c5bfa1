#include "ui/widgets/font_manager.h"

#include <stdexcept>

#include <fmt/format.h>

#include "lua/asset_mapper.h"
#include "platform/core/resources.h"

namespace quen {

using engine::Font;
using engine::UI::Text;

std::string ToLowerInvariant(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

FontManager* FontManager::getInstance() { return engine::FindRecordedComponent<FontManager>(m_pMainObject, m_pContainer); }

void FontManager::Awake() {
  m_pMainObject = gameObject()->weak_from_this();
  m_pContainer = std::weak_ptr<engine::Reflected>();
}

int FontManager::IndexOf(const std::string& fontName) const {
  std::string wanted = ToLowerInvariant(fontName);
  for (size_t i = 0; i < fontNameList.size(); ++i)
    if (fontNameList[i] == wanted) return static_cast<int>(i);
  return -1;
}

std::shared_ptr<Font> FontManager::getDefaultFont() { return Font::GetBuiltin("Arial.ttf"); }

std::shared_ptr<Font> FontManager::getFont(const std::string& fontName) {
  int i = IndexOf(fontName);
  size_t at = i < 0 ? 0 : static_cast<size_t>(i);
  if (at >= fontList.size())
    throw std::out_of_range(fmt::format("FontManager.getFont(\"{}\"): index {} is outside fontList ({} font(s))", fontName,
                                        at, fontList.size()));
  return fontList[at];
}

std::shared_ptr<Font> FontManager::loadFont(const std::string& path) {
  std::string mapped = AssetMapper::getFilePath(path + ".ttf");
  if (mapped.size() >= 4) mapped.resize(mapped.size() - 4);
  return engine::BuiltinResources::Load<Font>(mapped);
}

Text* FontManager::MakeTextElement(const std::string& name) {
  engine::GameObject* go = engine::GameObject::Create(name);
  auto* rt = go->AddComponent<engine::RectTransform>();
  rt->pivot = {0.5f, 0.5f};
  rt->localPosition = {0, 0, 0};
  rt->anchorMin = rt->anchorMax = {0.5f, 0.5f};
  rt->sizeDelta = {100, 50};
  auto* text = go->AddComponent<Text>();
  text->font = nullptr;
  text->alignment = engine::UI::TextAnchor::MiddleCenter;
  text->horizontalOverflow = engine::UI::HorizontalWrapMode::Overflow;
  text->verticalOverflow = engine::UI::VerticalWrapMode::Overflow;
  return text;
}

Text* FontManager::createText(const std::string& name) {
  Text* text = MakeTextElement(name);
  text->font = getDefaultFont();
  return text;
}

Text* FontManager::createTextByFontName(const std::string& name, const std::string& fontName) {
  Text* text = MakeTextElement(name);
  int i = IndexOf(fontName);
  text->font = i >= 0 && static_cast<size_t>(i) < fontList.size() ? fontList[static_cast<size_t>(i)] : getDefaultFont();
  return text;
}

Text* FontManager::createBMFontText(const std::string& name, const std::string& path, const std::string& defaultPath) {
  Text* text = MakeTextElement(name);
  auto font = engine::BuiltinResources::Load<Font>(AssetMapper::getFilePath(path));
  if (!font && !defaultPath.empty()) font = engine::BuiltinResources::Load<Font>(AssetMapper::getFilePath(defaultPath));
  text->font = font;
  return text;
}

}  // namespace quen
