// What the game draws: procedural sprites, text, pictures, particle bursts and
// animation triggers, all as components on scene objects. World objects are
// drawn through the main camera; on-screen elements (Space::Screen) on top, in
// reference pixels (see ui.h). One drawing path serves the window and headless:
// a front end walks the scene into a draw list (draw_list.h) that a backend
// replays; the software backend (software/) is the one we have.
// Depends on: engine (components, objects), image (pictures, read-backs).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/image/image.h"

namespace pv {

class TaskService;

/// A filled shape or a picture, centred on its object. Sizes are in the
/// object's units (world units, or reference pixels on screen) before scale.
class Sprite : public Component {
public:
    enum class Shape { Rect, RoundRect, Circle, Ring, Sector, Picture };
    Shape shape = Shape::Rect;
    Vec2 size{1, 1};                       ///< width, height
    Color color{1, 1, 1, 1};               ///< fill colour (tint for pictures)
    float corner = 0.2f;                   ///< RoundRect corner radius, fraction of min(w, h)
    float inner = 0.0f;                    ///< Ring and Sector inner radius, fraction of the outer
    float fromDeg = 0, toDeg = 90;         ///< Sector span, counter-clockwise from +x
    Color outline{0, 0, 0, 0};             ///< outline colour; alpha 0 for none
    float outlineWidth = 0;                ///< outline width, fraction of min(w, h)
    Color shade{0, 0, 0, 0};               ///< optional vertical gradient colour at the bottom
    std::shared_ptr<const Image> picture;  ///< for Shape::Picture
    int layer = 0;                         ///< drawn after lower layers of the same space
};

/// Text on an object (world text or an on-screen text label).
class TextLabel : public Component {
public:
    enum class Align { Center, Left, Right };
    std::string text;
    float size = 0.5f;  ///< cap height-ish: line height in the object's units
    Color color{1, 1, 1, 1};
    Color outline{0, 0, 0, 0};  ///< alpha 0 for none
    bool bold = true;
    Align align = Align::Center;
    int layer = 1;
};

/// Draws the sprites of its object and of the object's descendants (world
/// space; text and particles apart) as one picture, made in the object's own
/// frame once per look and turned and placed as a whole: a turning group of
/// shapes (a wheel) costs one turned copy a frame instead of one per shape.
/// The parts keep their order among themselves; the picture goes where the
/// lowest layer of its parts would. While a part is under a tween (a flash),
/// the parts are drawn one by one as usual.
class DrawAsOne : public Component {};

/// A burst emitter: Emit(n) sends n particles outwards from the object.
class ParticleEmitter : public Component {
public:
    Color color{1, 1, 1, 1};
    float speed = 3.0f;     ///< initial speed, world units per second
    float lifetime = 0.8f;  ///< seconds
    float size = 0.18f;     ///< particle diameter, world units
    float gravity = -4.0f;  ///< world units per second squared
    int layer = 10;         ///< drawn among world sprites by layer (on top by default)
    /// Emits `n` particles at once.
    void Emit(int n);
    /// Live particles (for drawing and tests).
    struct Particle {
        Vec2 pos, vel;
        float age, life, size;
    };
    const std::vector<Particle>& particles() const { return particles_; }
    void OnFrame() override;

private:
    std::vector<Particle> particles_;
    uint32_t seed_ = 0x9e3779b9u;  ///< own generator, so bursts repeat run to run
};

/// Small tweens started by named triggers ("flash", "ScoreZoom").
class Animator : public Component {
public:
    /// A tween: over `seconds`, scale rises to `peakScale` and back; the tint
    /// moves to `flash` and back (alpha of `flash` is the blend amount).
    struct Tween {
        float seconds = 0.3f;
        float peakScale = 1.0f;
        Color flash{1, 1, 1, 0};
    };
    /// Registers a trigger.
    void Define(std::string trigger, Tween t) { tweens_[std::move(trigger)] = t; }
    /// Starts the tween of `trigger`; unknown triggers do nothing.
    void Fire(const std::string& trigger);
    /// Current scale factor (1 when idle).
    float scaleFactor() const;
    /// Current flash colour and blend (alpha 0 when idle).
    Color flash() const;
    /// The last trigger fired ("" when none).
    const std::string& lastTrigger() const { return last_; }
    void OnFrame() override;

private:
    std::map<std::string, Tween> tweens_;
    std::string last_;
    const Tween* active_ = nullptr;
    float t_ = 0;
};

/// A read-only view of a drawn frame: the screen's pixels at the screen's
/// size, 32-bit 0xAARRGGBB (native endian, SDL_PIXELFORMAT_ARGB8888), rows
/// top to bottom, `pitch` bytes apart. Owned by the renderer; valid until the
/// next DrawFrame.
struct FrameView {
    const void* pixels = nullptr;
    int width = 0, height = 0;  ///< pixels: the screen's size
    int pitch = 0;              ///< bytes per row
};

/// A rectangle of the drawn frame in its pixels, y down.
struct FrameRect {
    int x = 0, y = 0, w = 0, h = 0;
};

/// Where frames are drawn: a surface of the screen's size (the rendering
/// resolution the display set-up asks for), whatever shows it; a window
/// scales it to fit. Drawing redraws only what changed since the last frame.
class Renderer {
public:
    virtual ~Renderer() = default;
    /// The last drawn frame (empty before the first DrawFrame).
    virtual FrameView frame() const = 0;
    /// Draws the loaded scene: background, world objects, on-screen elements.
    virtual void DrawFrame(Engine& engine) = 0;
    /// Draws the on-screen elements of `layer` over the last drawn frame, without
    /// clearing it (the phone's own layer above the game). Where it draws, or
    /// drew before, is part of changed(). Between the next DrawFrame and
    /// DrawLayer, ReadPixels gives the game's frame alone.
    virtual void DrawLayer(Engine& layer) = 0;
    /// The last drawn frame as an RGBA image of the screen's size (row 0 at the top).
    virtual Image ReadPixels() const = 0;
    /// The parts of frame() that the last DrawFrame changed; empty when it
    /// changed nothing (a device need not show the frame again).
    virtual std::vector<FrameRect> changed() const { return {}; }
    /// Forgets what the last frame holds: the next frame is drawn whole.
    virtual void Invalidate() {}
    /// Bytes held by the renderer's cached textures (shapes, text, pictures,
    /// kept copies), for tests and benchmarks; bounded however long it runs.
    virtual size_t textureBytes() const { return 0; }
};

/// What the software renderer may leave out of a frame.
struct RendererOptions {
    /// Pictures seen for the first time are made into textures on a thread of
    /// their own and drawn from the first frame after they are ready, so that
    /// no frame waits for them (a window). Otherwise the frame that first
    /// draws one makes it, and every run draws the same frames (headless).
    bool picturesAside = false;
    /// The app's worker threads: a new scene's textures are baked there as
    /// one batch, and pictures aside are made there. nullptr: all on the
    /// drawing thread (and no picture is left aside).
    TaskService* tasks = nullptr;
    /// The screen's size in pixels at the first frame, when known (0: not):
    /// that frame's pages are made ahead on `tasks` while the app starts.
    int firstWidth = 0, firstHeight = 0;
    /// With `tasks`, frames are drawn in horizontal bands side by side, one
    /// band for every `bandWork` pixels to draw (a turned copy's count eight
    /// times), up to one per thread; 0: on the drawing thread alone. Waking
    /// the workers costs CPU time, so bands suit runs that go as fast as
    /// they can (headless), not a window paced by its display.
    long bandWork = 0;
};

/// The work per band of a headless run (RendererOptions::bandWork): a frame
/// with less is drawn on one thread, where waking a worker would cost more
/// than it saves.
inline constexpr long kHeadlessBandWork = 128 * 1024;

/// The software renderer: our own rasteriser on 32-bit pixels, in its own
/// surface. Fonts are found at run time (DejaVu Sans); without one, text is
/// skipped with one line on stderr.
std::unique_ptr<Renderer> MakeSoftwareRenderer(RendererOptions options = {});

}  // namespace pv
