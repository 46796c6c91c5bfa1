#include "platform/ui/canvas_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "platform/core/application.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/graphics/graphics_backend.h"
#include "platform/ui/event_system.h"
#include "platform/ui/layout.h"
#include "platform/ui/ui_components.h"

namespace quen::engine::UI {
namespace {

struct CachedText {
  std::weak_ptr<const Reflected> owner;
  std::shared_ptr<Font> font;  // keeps the key's font alive
  TextRequest key;
  TextImage image;
};

// The run's drawing state: rasterised texts by component, scratch buffers, counters.
struct RenderState {
  std::unordered_map<const Text*, CachedText> texts;
  std::vector<RenderVertex> vertices;
  std::vector<int> indices;
  RenderStats stats;
};

struct DrawItem {
  int sorting = 0, order = 0;
  Graphic* graphic = nullptr;
  const LayoutNode* node = nullptr;
  float alpha = 1;
  std::optional<ScreenRect> clip;
};

std::optional<ScreenRect> Intersect(const std::optional<ScreenRect>& a, const ScreenRect& b) {
  if (!a) return b;
  int x0 = std::max(a->x, b.x), y0 = std::max(a->y, b.y);
  int x1 = std::min(a->x + a->width, b.x + b.width), y1 = std::min(a->y + a->height, b.y + b.height);
  return ScreenRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void Collect(Transform* t, float alpha, std::optional<ScreenRect> clip, UILayout& layout, std::vector<DrawItem>& out) {
  GameObject* go = t->gameObject();
  if (!go->activeSelf()) return;
  if (auto* group = go->GetComponent<CanvasGroup>(); group && group->enabled()) alpha *= std::clamp(group->alpha, 0.f, 1.f);
  auto* rt = dynamic_cast<RectTransform*>(t);
  const LayoutNode* node = rt ? layout.Find(rt) : nullptr;
  if (node && node->view >= 0) {
    auto* mask = go->GetComponent<Mask>();
    bool masking = mask && mask->enabled();
    for (const auto& c : go->components()) {
      auto* g = dynamic_cast<Graphic*>(c.get());
      if (!g || !g->enabled() || (masking && !mask->showMaskGraphic)) continue;
      out.push_back({node->sortingOrder, node->order, g, node, alpha, clip});
    }
    if (masking) clip = Intersect(clip, node->ScreenBounds());
  }
  for (Transform* child : t->children()) Collect(child, alpha, clip, layout, out);
}

// A point of the rectangle by its fractions (u from the left, v from the bottom).
Vector2 At(const LayoutNode& n, float u, float v) {
  const Vector2 bl = n.screen[0], tl = n.screen[1], br = n.screen[3];
  return {bl.x + (br.x - bl.x) * u + (tl.x - bl.x) * v, bl.y + (br.y - bl.y) * u + (tl.y - bl.y) * v};
}

// Texture coordinates of a sprite's rectangle (v runs down the texture).
struct UvBox {
  float u0 = 0, u1 = 1, v_bottom = 1, v_top = 0;
  Vector2 At(float u, float v) const { return {u0 + (u1 - u0) * u, v_bottom + (v_top - v_bottom) * v}; }
};

UvBox SpriteUv(const Sprite& s) {
  const auto& t = *s.texture();
  float w = static_cast<float>(std::max(t.width(), 1)), h = static_cast<float>(std::max(t.height(), 1));
  Rect r = s.rect();
  return {r.x / w, r.xMax() / w, 1 - r.y / h, 1 - r.yMax() / h};
}

class Painter {
 public:
  Painter(RenderDevice& device, RenderState& state) : device_(device), s_(state) {}

  // A sub-rectangle (fractions of the node) with its texture coordinates.
  void Quad(const LayoutNode& n, float u0, float v0, float u1, float v1, const UvBox& uv, float tu0, float tv0,
            float tu1, float tv1, Color c) {
    int base = static_cast<int>(s_.vertices.size());
    s_.vertices.push_back({At(n, u0, v0), c, uv.At(tu0, tv0)});
    s_.vertices.push_back({At(n, u0, v1), c, uv.At(tu0, tv1)});
    s_.vertices.push_back({At(n, u1, v1), c, uv.At(tu1, tv1)});
    s_.vertices.push_back({At(n, u1, v0), c, uv.At(tu1, tv0)});
    for (int i : {0, 1, 2, 0, 2, 3}) s_.indices.push_back(base + i);
  }
  void Flush(const Texture2D* texture) {
    if (!s_.indices.empty()) {
      device_.DrawGeometry(texture, s_.vertices, s_.indices);
      ++s_.stats.drawCalls;
    }
    s_.vertices.clear();
    s_.indices.clear();
  }

  void DrawImage(const Image& img, const LayoutNode& n, Color c) {
    const Sprite* sprite = img.sprite.get();
    const Texture2D* texture = sprite && sprite->texture() ? sprite->texture().get() : nullptr;
    UvBox uv = sprite && texture ? SpriteUv(*sprite) : UvBox{};
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    Rect local = img.rectTransform()->rect();
    if (local.width <= 0 || local.height <= 0) return;
    if (img.preserveAspect && sprite && sprite->rect().width > 0 && sprite->rect().height > 0 &&
        img.type != ImageType::Sliced) {
      float aspect = sprite->rect().width / sprite->rect().height, box = local.width / local.height;
      Vector2 pivot = img.rectTransform()->pivot;
      if (box > aspect) {
        float keep = aspect / box;
        u0 = (1 - keep) * pivot.x;
        u1 = u0 + keep;
      } else {
        float keep = box / aspect;
        v0 = (1 - keep) * pivot.y;
        v1 = v0 + keep;
      }
    }
    Vector4 border = sprite ? sprite->border() : Vector4{};
    bool has_border = border.x > 0 || border.y > 0 || border.z > 0 || border.w > 0;
    if ((img.type == ImageType::Sliced || img.type == ImageType::Tiled) && sprite && texture && has_border) {
      DrawSliced(img, *sprite, n, local, uv, c);
    } else if (img.type == ImageType::Filled) {
      DrawFilled(img, n, uv, c);
    } else {
      Quad(n, u0, v0, u1, v1, uv, 0, 0, 1, 1, c);
    }
    Flush(texture);
  }

  void DrawSliced(const Image& img, const Sprite& sprite, const LayoutNode& n, Rect local, const UvBox& uv, Color c) {
    Vector4 b = sprite.border();
    float units = sprite.pixelsPerUnit > 0 ? 100.f / sprite.pixelsPerUnit : 1.f;
    // Edges in canvas units, shrunk together when the rectangle is smaller than both.
    auto stops = [&](float lo, float hi, float size) {
      lo *= units;
      hi *= units;
      if (lo + hi > size && lo + hi > 0) {
        float k = size / (lo + hi);
        lo *= k;
        hi *= k;
      }
      return std::array<float, 4>{0, lo / size, 1 - hi / size, 1};
    };
    auto xs = stops(b.x, b.z, local.width), ys = stops(b.y, b.w, local.height);
    Rect r = sprite.rect();
    auto tex = [](float lo, float hi, float size) { return std::array<float, 4>{0, lo / size, 1 - hi / size, 1}; };
    auto txs = tex(b.x, b.z, std::max(r.width, 1.f)), tys = tex(b.y, b.w, std::max(r.height, 1.f));
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        if (i == 1 && j == 1 && !img.fillCenter) continue;
        if (xs[i + 1] <= xs[i] || ys[j + 1] <= ys[j]) continue;
        Quad(n, xs[i], ys[j], xs[i + 1], ys[j + 1], uv, txs[i], tys[j], txs[i + 1], tys[j + 1], c);
      }
  }

  void DrawFilled(const Image& img, const LayoutNode& n, const UvBox& uv, Color c) {
    float f = std::clamp(img.fillAmount, 0.f, 1.f);
    if (f <= 0) return;
    switch (img.fillMethod) {
      case FillMethod::Horizontal:
        if (img.fillOrigin == 1)
          Quad(n, 1 - f, 0, 1, 1, uv, 1 - f, 0, 1, 1, c);
        else
          Quad(n, 0, 0, f, 1, uv, 0, 0, f, 1, c);
        return;
      case FillMethod::Vertical:
        if (img.fillOrigin == 1)
          Quad(n, 0, 1 - f, 1, 1, uv, 0, 1 - f, 1, 1, c);
        else
          Quad(n, 0, 0, 1, f, uv, 0, 0, 1, f, c);
        return;
      default:
        break;
    }
    // Radial: a fan from the centre, a corner or an edge's middle, over the part of the sweep
    // that is filled; clockwise turns towards smaller angles.
    Vector2 centre{0.5f, 0.5f};
    float start = 0, range = 360;
    int o = std::clamp(img.fillOrigin, 0, 3);
    bool cw = img.fillClockwise;
    if (img.fillMethod == FillMethod::Radial90) {
      static const Vector2 kCorners[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
      static const float kCw[4] = {90, 0, -90, 180}, kCcw[4] = {0, -90, 180, 90};
      centre = kCorners[o];
      start = cw ? kCw[o] : kCcw[o];
      range = 90;
    } else if (img.fillMethod == FillMethod::Radial180) {
      static const Vector2 kEdges[4] = {{0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
      static const float kCw[4] = {180, 90, 0, -90}, kCcw[4] = {0, -90, 180, 90};
      centre = kEdges[o];
      start = cw ? kCw[o] : kCcw[o];
      range = 180;
    } else {
      static const float kStart[4] = {-90, 0, 90, 180};
      start = kStart[o];
    }
    float sweep = range * f * (cw ? -1.f : 1.f);
    auto boundary = [&](float degrees) {
      float a = degrees * std::numbers::pi_v<float> / 180, dx = std::cos(a), dy = std::sin(a);
      float t = 1e9f;
      if (dx > 1e-6f) t = std::min(t, (1 - centre.x) / dx);
      if (dx < -1e-6f) t = std::min(t, -centre.x / dx);
      if (dy > 1e-6f) t = std::min(t, (1 - centre.y) / dy);
      if (dy < -1e-6f) t = std::min(t, -centre.y / dy);
      return Vector2{std::clamp(centre.x + dx * t, 0.f, 1.f), std::clamp(centre.y + dy * t, 0.f, 1.f)};
    };
    std::vector<std::pair<float, Vector2>> rim{{0.f, boundary(start)}};
    for (Vector2 corner : {Vector2{0, 0}, Vector2{0, 1}, Vector2{1, 1}, Vector2{1, 0}}) {
      if (corner == centre) continue;
      float d = std::atan2(corner.y - centre.y, corner.x - centre.x) * 180 / std::numbers::pi_v<float>;
      float delta = std::fmod((cw ? start - d : d - start) + 720.f, 360.f);
      if (delta > 0 && delta < std::abs(sweep)) rim.push_back({delta, corner});
    }
    rim.push_back({std::abs(sweep), boundary(start + sweep)});
    std::sort(rim.begin(), rim.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int base = static_cast<int>(s_.vertices.size());
    s_.vertices.push_back({At(n, centre.x, centre.y), c, uv.At(centre.x, centre.y)});
    for (const auto& [delta, p] : rim) s_.vertices.push_back({At(n, p.x, p.y), c, uv.At(p.x, p.y)});
    for (size_t i = 1; i + 1 < rim.size() + 1; ++i) {
      s_.indices.push_back(base);
      s_.indices.push_back(base + static_cast<int>(i));
      s_.indices.push_back(base + static_cast<int>(i) + 1);
    }
  }

  void DrawMesh(const MeshGraphic& g, const LayoutNode& n, Color tint) {
    std::vector<UIMesh> meshes;
    g.PopulateMesh(meshes);
    for (const UIMesh& m : meshes) {
      for (const RenderVertex& v : m.vertices)
        s_.vertices.push_back({n.LocalToScreen(v.position), v.color * tint, v.uv});
      s_.indices = m.indices;
      bool valid = std::all_of(s_.indices.begin(), s_.indices.end(),
                               [&](int i) { return i >= 0 && static_cast<size_t>(i) < s_.vertices.size(); });
      if (!valid || s_.indices.size() % 3 != 0) {
        s_.vertices.clear();
        s_.indices.clear();
        continue;
      }
      if (m.blend != RenderBlend::Normal) device_.SetBlend(m.blend);
      Flush(m.texture.get());
      if (m.blend != RenderBlend::Normal) device_.SetBlend(RenderBlend::Normal);
    }
  }

  void DrawRawImage(const RawImage& img, const LayoutNode& n, Color c) {
    Rect local = img.rectTransform()->rect();
    if (local.width <= 0 || local.height <= 0) return;
    Rect r = img.uvRect;
    UvBox uv{r.x, r.xMax(), 1 - r.y, 1 - r.yMax()};
    Quad(n, 0, 0, 1, 1, uv, 0, 0, 1, 1, c);
    Flush(img.texture.get());
  }

  void DrawText(const Text& text, const LayoutNode& n, float scale, Color c, GraphicsBackend& backend) {
    Rect local = text.rectTransform()->rect();
    if (local.width <= 0 || local.height <= 0 || text.text.empty() || !text.font) return;
    TextRequest request;
    request.text = text.text;
    request.font = text.font.get();
    // A size of 0 or less is the font's own (a BMFont's drawn size).
    int size = text.fontSize > 0 ? text.fontSize : text.font->fontSize;
    request.size = std::max(1, static_cast<int>(std::lround(static_cast<float>(size) * scale)));
    request.style = static_cast<int>(text.fontStyle);
    request.lineSpacing = text.lineSpacing;
    request.boxWidth = std::round(local.width * scale);
    request.boxHeight = std::round(local.height * scale);
    request.wrap = text.horizontalOverflow == HorizontalWrapMode::Wrap;
    request.truncate = text.verticalOverflow == VerticalWrapMode::Truncate;
    request.alignment = static_cast<int>(text.alignment);
    CachedText& cached = s_.texts[&text];
    auto owner = text.weak_from_this();
    bool same_owner = !cached.owner.owner_before(owner) && !owner.owner_before(cached.owner) && !cached.owner.expired();
    if (!same_owner || !(cached.key == request)) {
      cached.owner = owner;
      cached.font = text.font;
      cached.key = request;
      cached.image = backend.RasterizeText(request);
      if (cached.image.texture) ++s_.stats.textRasterized;
    }
    const TextImage& image = cached.image;
    if (!image.texture || request.boxWidth <= 0 || request.boxHeight <= 0) return;
    // Texture pixels onto the screen: along the rectangle's top edge and down its left edge.
    Vector2 tl = n.screen[1];
    Vector2 ex = (n.screen[2] - n.screen[1]) / request.boxWidth, ey = (n.screen[0] - n.screen[1]) / request.boxHeight;
    // Upright and at its own size (the usual case): texel for pixel, on whole pixels, so that no
    // column or row of the glyphs is dropped or doubled.
    if (std::abs(ex.y) < 1e-4f && std::abs(ey.x) < 1e-4f && std::abs(ex.x - 1) < 0.02f && std::abs(ey.y - 1) < 0.02f) {
      ex = {1, 0};
      ey = {0, 1};
      tl = {std::round(tl.x), std::round(tl.y)};
    }
    auto place = [&](float x, float y) { return tl + ex * (x - image.boxOrigin.x) + ey * (y - image.boxOrigin.y); };
    float tw = static_cast<float>(image.texture->width()), th = static_cast<float>(image.texture->height());
    int base = static_cast<int>(s_.vertices.size());
    s_.vertices.push_back({place(0, th), c, {0, 1}});
    s_.vertices.push_back({place(0, 0), c, {0, 0}});
    s_.vertices.push_back({place(tw, 0), c, {1, 0}});
    s_.vertices.push_back({place(tw, th), c, {1, 1}});
    for (int i : {0, 1, 2, 0, 2, 3}) s_.indices.push_back(base + i);
    Flush(image.texture.get());
  }

 private:
  RenderDevice& device_;
  RenderState& s_;
};

void DispatchInput(GraphicsBackend& backend) {
  static thread_local std::vector<InputEvent> events;
  events.clear();
  backend.PollEvents(events);
  for (const InputEvent& e : events) {
    EventSystem* es = EventSystem::current();
    switch (e.kind) {
      case InputEvent::MouseMove:
        if (es) es->InjectScreenPointerMove(e.position);
        break;
      case InputEvent::MouseDown:
        if (e.button == 0 && es) es->InjectScreenPointerDown(e.position);
        if (e.button == 0) Input::InjectKeyDown(KeyCode::Mouse0);
        break;
      case InputEvent::MouseUp:
        if (e.button == 0 && es) es->InjectScreenPointerUp(e.position);
        if (e.button == 0) Input::InjectKeyUp(KeyCode::Mouse0);
        break;
      case InputEvent::KeyDown: Input::InjectKeyDown(static_cast<KeyCode>(e.key)); break;
      case InputEvent::KeyUp: Input::InjectKeyUp(static_cast<KeyCode>(e.key)); break;
      case InputEvent::Resized: Screen::SetSize(e.width, e.height); break;
      case InputEvent::FocusGained:
      case InputEvent::FocusLost: {
        bool focused = e.kind == InputEvent::FocusGained;
        World::Get().SetFocused(focused);
        World::Get().SetPaused(!focused);
        break;
      }
      case InputEvent::Quit: Application::RequestQuit(); break;
    }
  }
}

}  // namespace

void RenderCanvases(RenderDevice& device) {
  auto& state = Runtime::Current().Service<RenderState>();
  UILayout& layout = UILayout::Current();
  layout.Update();
  std::vector<DrawItem> items;
  for (const auto& root : World::Get().roots())
    if (root && !root->IsDestroyed()) Collect(root->transform(), 1.f, std::nullopt, layout, items);
  std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
    return a.sorting != b.sorting ? a.sorting < b.sorting : a.order < b.order;
  });
  GraphicsBackend& backend = GraphicsBackend::Current();
  state.stats.drawCalls = 0;
  device.BeginFrame({0, 0, 0, 1});
  Painter painter(device, state);
  std::optional<ScreenRect> clip;
  const auto& views = layout.views();
  for (const DrawItem& item : items) {
    if (item.clip != clip) {
      clip = item.clip;
      device.SetClip(clip);
    }
    Color c = item.graphic->color;
    c.a *= item.alpha;
    if (c.a <= 0) continue;
    if (auto* image = dynamic_cast<Image*>(item.graphic))
      painter.DrawImage(*image, *item.node, c);
    else if (auto* raw = dynamic_cast<RawImage*>(item.graphic))
      painter.DrawRawImage(*raw, *item.node, c);
    else if (auto* mesh = dynamic_cast<MeshGraphic*>(item.graphic))
      painter.DrawMesh(*mesh, *item.node, c);
    else if (auto* text = dynamic_cast<Text*>(item.graphic))
      painter.DrawText(*text, *item.node, views[static_cast<size_t>(item.node->view)].scale, c, backend);
  }
  device.SetClip(std::nullopt);
  device.EndFrame();
  ++state.stats.frames;
  std::erase_if(state.texts, [](const auto& entry) { return entry.second.owner.expired(); });
}

RenderStats CurrentRenderStats() { return Runtime::Current().Service<RenderState>().stats; }

void StartCanvasRendering() {
  World& world = World::Get();
  world.AddInputHook([] {
    if (GraphicsBackend* backend = GraphicsBackend::Find()) DispatchInput(*backend);
    // Gestures played by code arrive at the same moment of the frame as the window's mouse.
    if (EventSystem* es = EventSystem::current()) es->StepGesture();
  });
  world.AddRenderHook([] {
    GraphicsBackend* backend = GraphicsBackend::Find();
    RenderDevice* device = backend ? backend->device() : nullptr;
    if (!device) {
      UILayout::Current().Update();  // hit-testing follows the layout without a frame too
      return;
    }
    if (device->width() != Screen::width() || device->height() != Screen::height())
      backend->SetFrameSize(Screen::width(), Screen::height());
    RenderCanvases(*device);
  });
}

}  // namespace quen::engine::UI
