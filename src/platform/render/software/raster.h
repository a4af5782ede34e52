// Pixel work of the software renderer, on 32-bit premultiplied pixels
// 0xAARRGGBB (SDL_PIXELFORMAT_ARGB8888 in memory): fills, blended fills with
// SDL's arithmetic, and copies of indexed textures, unturned (run by run) or
// turned and scaled (bilinear). Every operation is clipped to a rectangle and
// gives each pixel the same value whatever the clip, so that a frame redrawn
// in parts equals one drawn whole. Internal to the renderer.
// Depends on: math (Color); SSE2 where the compiler has it, plain code elsewhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/math/math.h"

namespace pv::raster {

/// A rectangle of whole pixels, [x0, x1) x [y0, y1), y down.
struct IRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    long area() const { return empty() ? 0 : static_cast<long>(x1 - x0) * (y1 - y0); }
    bool contains(const IRect& r) const { return r.empty() || (r.x0 >= x0 && r.x1 <= x1 && r.y0 >= y0 && r.y1 <= y1); }
    friend bool operator==(const IRect&, const IRect&) = default;
};
IRect Intersect(const IRect& a, const IRect& b);
/// The smallest rectangle holding both (an empty one holds nothing).
IRect Union(const IRect& a, const IRect& b);
/// `a` minus `b`: up to four rectangles appended to `out`.
void Subtract(const IRect& a, const IRect& b, std::vector<IRect>& out);

/// Pixels to draw into: `stride` pixels from one row to the next. Pixel
/// (x, y) is px[(y - oy) * stride + x - ox], so that a buffer can stand for a
/// part of a larger picture and be drawn in that picture's coordinates.
struct Target {
    uint32_t* px = nullptr;
    int w = 0, h = 0, stride = 0;
    int ox = 0, oy = 0;  ///< coordinates of px[0]
    /// Optional, one byte a pixel (`stride` a row), what the pixel depends
    /// on: 1 once covered opaquely (no longer on what lay under it); 2 for
    /// plain background, which fills may mark and a translucent draw turns to
    /// 0 (the background, through what lies over it); other draws leave it.
    uint8_t* opaque = nullptr;
    /// Pixel (x, y).
    uint32_t* at(int x, int y) const { return px + static_cast<ptrdiff_t>(y - oy) * stride + (x - ox); }
    /// Its byte in `opaque` (which must be there).
    uint8_t* opaqueAt(int x, int y) const { return opaque + static_cast<ptrdiff_t>(y - oy) * stride + (x - ox); }
    IRect bounds() const { return {ox, oy, ox + w, oy + h}; }
};

/// A texture as the blits read it: its rows as runs of texels, each run one
/// texel value repeated or a stretch of texels kept as they are (premultiplied
/// ARGB, or for a mask, where every texel is white, their alpha). A copy that
/// turns or scales it needs every texel: a padded grid is then made once.
struct Texture {
    int w = 0, h = 0;                  ///< texels
    std::shared_ptr<const void> keep;  ///< keeps a source alive while cached (pictures)
    bool isMask = false;               ///< white texels: `coverage` holds their alpha, else `pixels` the texels
    /// The texels of the mixed runs, packed in run order.
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> coverage;
    /// A stretch of one row that is not transparent: texels [x, x + len);
    /// `colour` is the premultiplied texel every one of them shares, or 0 when
    /// they differ and are kept from `first` on in `pixels` or `coverage`.
    struct Run {
        uint16_t x, len;
        uint32_t colour;
        uint32_t first;
    };
    std::vector<Run> runs;
    /// runs[rowStart[j]] .. runs[rowStart[j + 1]] are row j's, left to right (h + 1 entries).
    std::vector<uint32_t> rowStart;
    /// Bounds of the non-transparent texels in the padded grid, [x0, x1) x [y0, y1).
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    /// The padded grid (a transparent border of one texel round it), made by Expand.
    mutable std::vector<uint32_t> gridPixels;
    mutable std::vector<uint8_t> gridCoverage;
    /// Per grid texel: 0 unless the 2 x 2 block from it holds one value; else the
    /// chessboard distance (at most 255) from that block to the nearest block that does not.
    mutable std::vector<uint8_t> flat;
    /// For text: a mask of the glyphs' own coverage, for a flash laid over them; else none.
    std::unique_ptr<Texture> fillMask;
    /// For a kept copy (PackRuns): the pixel its top-left texel goes to.
    int atX = 0, atY = 0;
    /// Texels within this distance of the texture's centre are all opaque
    /// (so a copy turned about its centre hides a square there); 0 when unknown.
    float solidRadius = 0;
    /// Every texel beyond this distance of the texture's centre is transparent
    /// (so a copy turned about its centre stays within a square of twice it); 0 when unknown.
    float reach = 0;

    /// Makes the padded grid and its flat map, once (turned and scaled copies need them).
    void Expand() const;
    /// Gives the grid and its flat map back (Expand makes them again when needed).
    void DropGrid() const;
    /// Bytes held, for the caches' caps.
    size_t bytes() const;
};

/// A texture from `w` x `h` ARGB words (`pitch` bytes a row); R, G, B, A
/// bytes when `rgbaBytes`; premultiplied with `premultiplied`. Stored as a
/// mask when every texel is white.
Texture MakeTexture(const void* px, int w, int h, int pitch, bool rgbaBytes, bool premultiplied = false);
/// A mask from `w` x `h` coverage bytes (`pitch` a row).
Texture MakeMask(const uint8_t* cover, int w, int h, int pitch);
/// Premultiplied `w` x `h` pixels (`stride` pixels a row) as runs only, for
/// BlitRuns: texels are kept for the runs that need them and nothing else.
Texture PackRuns(const uint32_t* px, int w, int h, int stride);
/// `parts`, PackRuns of a picture's rows in consecutive stretches (top first, one
/// width), joined into the texture PackRuns gives of the whole; the parts are used up.
Texture StackRuns(std::vector<Texture>& parts);

/// A tint as premultiplied factors out of 256: colour by colour and alpha, alpha by alpha.
struct Factors {
    uint32_t ma, ka, kr, kg, kb;
    bool plain;  ///< no change at all
    explicit Factors(Color c);
    /// Premultiplied texel `p` tinted.
    uint32_t operator()(uint32_t p) const {
        if (plain) return p;
        uint32_t a = p >> 24, r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
        a = (a * ka) >> 8, r = (r * kr) >> 8, g = (g * kg) >> 8, b = (b * kb) >> 8;
        return a << 24 | r << 16 | g << 8 | b;
    }
};

/// Opaque fill of `r` (clipped to `clip`); `mark` goes into the target's
/// `opaque` bytes there (2 for plain background, 1 for an opaque draw).
void Fill(const Target& t, IRect r, const IRect& clip, uint32_t argb, uint8_t mark = 1);
/// The pixels of `r` marked plain background (2 in the target's opaque bytes) set to `argb`.
void FillPlain(const Target& t, IRect r, uint32_t argb);
/// `r` blended with (red, green, blue, alpha) bytes the way SDL's software
/// renderer blends a filled rectangle (truncating), four pixels at a time.
/// With `keepsPlain` the plain background under it stays marked plain.
void BlendFill(const Target& t, IRect r, const IRect& clip, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
               bool keepsPlain = false);
/// One pixel `d` as BlendFill leaves it.
uint32_t BlendPixel(uint32_t d, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
/// A filled rectangle at float coordinates as SDL places one: whole pixels from the truncated corner and size.
IRect FillRectOf(float x, float y, float w, float h);

/// Premultiplied `s` over `d`, as the copies blend.
uint32_t OverPixel(uint32_t d, uint32_t s);
/// `r` of `out` from a picture drawn over transparency (`above`, laid out as
/// `out`), by `out`'s opaque bytes: 1 takes the picture's pixel, 2 `plain`,
/// and 0 the picture over `background`. With `keepOpaque`, pixels marked 1
/// are left as they are (they hold the picture's already).
void Compose(const Target& out, const Target& above, IRect r, uint32_t background, uint32_t plain,
             bool keepOpaque = false);

/// `e` unscaled and unturned with its top-left texel at pixel (x, y), tinted by `c`, over the target.
void BlitRuns(const Target& t, const IRect& clip, const Texture& e, int x, int y, Color c);
/// `e` scaled to `w` x `h` pixels centred on (cx, cy) and turned `angle`
/// degrees clockwise about that centre, sampled bilinearly, tinted by `c`,
/// over the target. A pixel samples the texture half a texel towards its
/// top-left from where its centre falls, plus `phase` texels (0.5 puts texel
/// centres on pixel centres, as a scaled copy of SDL's does).
void BlitAffine(const Target& t, const IRect& clip, const Texture& e, double cx, double cy, double w, double h,
                double angle, Color c, double phase = 0);
/// The pixels BlitAffine would touch (a bound).
IRect AffineBounds(const Texture& e, double cx, double cy, double w, double h, double angle);
/// A closer bound of them, from the texels of `e` that are not transparent: a
/// turned sector of a disc touches the bounds of its quarter, not of the disc.
IRect AffineReach(const Texture& e, double cx, double cy, double w, double h, double angle, double phase = 0);

}  // namespace pv::raster
