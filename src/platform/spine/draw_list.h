// What a renderer draws for a skeleton's current pose: world-space triangles in draw order.
//
// Every visible region and mesh attachment becomes vertices (position, colour, page texture
// coordinates) and triangle indices; consecutive attachments on the same page with the same blend
// mode and dark colour share one command, whose indices count from its first vertex. Vertex is
// laid out like SDL_Vertex, so a command's vertices and indices go to SDL_RenderGeometry as they
// are. Positions are Spine's world space (y up); the renderer maps them to the screen.
//
// Colour is skeleton x slot x attachment; on a premultiplied-alpha page the colour is
// premultiplied too. Build reuses the buffers of the previous call, so a steady pose allocates
// nothing. Clipping attachments are not applied; bounding boxes, paths and points are not drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/spine/skeleton.h"

namespace quen::spine {

struct Vertex {
  float x, y;
  uint8_t r, g, b, a;
  float u, v;
};
static_assert(sizeof(Vertex) == 20, "Vertex must match SDL_Vertex");

struct DrawCommand {
  const AtlasPage* page = nullptr;  // null for attachments read without an atlas
  BlendMode blend = BlendMode::Normal;
  bool premultiplied = false;
  Color dark{0, 0, 0, 1};  // the slot's dark colour for two-colour tinting (black when unused)
  uint32_t first_vertex = 0, vertex_count = 0;
  uint32_t first_index = 0, index_count = 0;
};

class DrawList {
 public:
  void Build(const Skeleton& skeleton);

  const std::vector<Vertex>& vertices() const { return vertices_; }
  const std::vector<int>& indices() const { return indices_; }
  const std::vector<DrawCommand>& commands() const { return commands_; }

 private:
  std::vector<Vertex> vertices_;
  std::vector<int> indices_;
  std::vector<DrawCommand> commands_;
  std::vector<float> world_;  // scratch for world positions
};

}  // namespace quen::spine
