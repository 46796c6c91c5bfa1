#include "platform/facebook/graph/graph_dialog.h"

#include "platform/ui/ui_components.h"

namespace quen::engine::facebook {
namespace {

using UI::Button;
using UI::Canvas;
using UI::Image;
using UI::Text;
using UI::TextAnchor;

RectTransform* Rect(GameObject* go, Vector2 anchor_min, Vector2 anchor_max, Vector2 size, Vector2 position) {
  auto* rt = go->AddComponent<RectTransform>();
  rt->anchorMin = anchor_min;
  rt->anchorMax = anchor_max;
  rt->sizeDelta = size;
  rt->anchoredPosition = position;
  return rt;
}

Text* Label(GameObject* parent, const char* name, const std::string& text, int size, Vector2 box, Vector2 at) {
  GameObject* go = GameObject::Create(name, parent);
  Rect(go, {0.5f, 0.5f}, {0.5f, 0.5f}, box, at);
  auto* t = go->AddComponent<Text>();
  t->text = text;
  t->fontSize = size;
  t->alignment = TextAnchor::MiddleCenter;
  t->color = {0.11f, 0.12f, 0.14f, 1};
  t->raycastTarget = false;
  return t;
}

Button* MakeButton(GameObject* parent, const char* name, const std::string& caption, Color color, Vector2 at) {
  GameObject* go = GameObject::Create(name, parent);
  Rect(go, {0.5f, 0.5f}, {0.5f, 0.5f}, {220, 64}, at);
  go->AddComponent<Image>()->color = color;
  auto* button = go->AddComponent<Button>();
  Text* label = Label(go, "Text", caption, 24, {220, 64}, {0, 0});
  label->color = {1, 1, 1, 1};
  return button;
}

}  // namespace

std::shared_ptr<DialogView> DialogView::Open(const Texts& texts, std::function<void(bool)> clicked) {
  auto view = std::make_shared<DialogView>();
  view->clicked_ = std::move(clicked);
  GameObject* root = GameObject::Create(kRootName);
  root->SetDontDestroyOnLoad();
  Rect(root, {0, 0}, {1, 1}, {0, 0}, {0, 0});
  auto* canvas = root->AddComponent<Canvas>();
  canvas->overrideSorting = true;
  canvas->sortingOrder = 30000;  // above every window

  GameObject* backdrop = GameObject::Create("Backdrop", root);
  Rect(backdrop, {0, 0}, {1, 1}, {0, 0}, {0, 0});
  backdrop->AddComponent<Image>()->color = {0, 0, 0, 0.6f};  // takes the clicks meant for what is below

  GameObject* panel = GameObject::Create("Panel", root);
  Rect(panel, {0.5f, 0.5f}, {0.5f, 0.5f}, {640, 380}, {0, 0});
  panel->AddComponent<Image>()->color = {1, 1, 1, 1};
  Label(panel, "Title", texts.title, 30, {580, 60}, {0, 130})->color = {0.23f, 0.35f, 0.6f, 1};
  Label(panel, "Body", texts.body, 22, {580, 150}, {0, 25});
  std::weak_ptr<DialogView> weak = view;
  MakeButton(panel, "Accept", texts.accept, {0.09f, 0.47f, 0.95f, 1}, {130, -125})->onClick.Add([weak] {
    if (auto v = weak.lock()) v->Clicked(true);
  });
  MakeButton(panel, "Cancel", texts.cancel, {0.55f, 0.57f, 0.6f, 1}, {-130, -125})->onClick.Add([weak] {
    if (auto v = weak.lock()) v->Clicked(false);
  });
  view->root_ = root->shared();
  return view;
}

DialogView::~DialogView() { Close(); }

GameObject* DialogView::root() const {
  auto root = root_.lock();
  return root && !root->IsDestroyed() ? root.get() : nullptr;
}

bool DialogView::open() const { return root() != nullptr; }

void DialogView::Close() {
  GameObject* root = this->root();
  root_.reset();
  if (root) Object::Destroy(root);
}

void DialogView::Clicked(bool accepted) {
  if (!open()) return;
  auto clicked = std::move(clicked_);
  Close();
  if (clicked) clicked(accepted);
}

}  // namespace quen::engine::facebook
