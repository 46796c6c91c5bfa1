// Draws the UI into the run's frame once per frame, and feeds the window's input to the event
// system, the key state, the screen and the application.
//
// Every active root canvas is drawn with its subtree in hierarchy order; the whole is sorted by
// sorting order (a nested canvas with overrideSorting brings its own). Images (simple, sliced by
// the sprite's border, filled horizontally, vertically or radially, with or without their aspect
// kept), raw images with their UV rectangle, and texts; colours multiplied by the alpha of every
// canvas group above; masks clip their subtree to their rectangle on the screen (nested masks
// intersect). Textures are uploaded once (the device keeps them by texture); a text is rasterised
// once for each change of its string, font, size, style, alignment, wrapping or rectangle.
#pragma once

#include <cstdint>

namespace quen::engine {
class RenderDevice;
}

namespace quen::engine::UI {

// Installs the frame's input and render hooks in the current run (the UI types' start does).
void StartCanvasRendering();

// Lays out and draws the UI into a device now (the render hook's body).
void RenderCanvases(RenderDevice& device);

struct RenderStats {
  int64_t frames = 0;
  int64_t drawCalls = 0;       // of the last frame
  int64_t textRasterized = 0;  // in all
};
RenderStats CurrentRenderStats();

}  // namespace quen::engine::UI
