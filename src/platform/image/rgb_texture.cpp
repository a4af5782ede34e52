/*
 * Holds a packed RGB buffer that CopyFrame fills from a 32-bit frame and EncodePng passes to the
 * PNG encoder.
 */
#include "platform/image/rgb_texture.h"

#include <algorithm>
#include <cstring>

#include "platform/image/image.h"

namespace pv {

RgbTexture::RgbTexture(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), rgb_(size_t(width_) * size_t(height_) * 3, 0) {}

void RgbTexture::CopyFrame(const void* pixels, int frameW, int frameH, int pitch, int x, int y, int w, int h, int destX,
                           int destY) {
    if (!pixels) return;
    // Clip the source rectangle to the frame, then the destination to the texture.
    int x0 = std::max({x, 0, x + (0 - destX)}), y0 = std::max({y, 0, y + (0 - destY)});
    int x1 = std::min({x + w, frameW, x + (width_ - destX)}), y1 = std::min({y + h, frameH, y + (height_ - destY)});
    const auto* base = static_cast<const uint8_t*>(pixels);
    for (int sy = y0; sy < y1; ++sy) {
        const auto* src = reinterpret_cast<const uint32_t*>(base + size_t(sy) * size_t(pitch));
        // Maps the clipped source pixel back to its place in the texture. With x = 10 and destX =
        // -4, clipping gives x0 = 14, and 14 - 10 - 4 is column 0.
        uint8_t* dst = &rgb_[(size_t(sy - y + destY) * size_t(width_) + size_t(x0 - x + destX)) * 3];
        for (int sx = x0; sx < x1; ++sx, dst += 3) {
            uint32_t p = 0;
            std::memcpy(&p, src + sx, sizeof p);
            // Shifting the value rather than picking bytes works in either byte order: 0xFF102030
            // gives 0x10, 0x20, 0x30, and the alpha byte is dropped.
            dst[0] = uint8_t(p >> 16);
            dst[1] = uint8_t(p >> 8);
            dst[2] = uint8_t(p);
        }
    }
}

std::vector<uint8_t> RgbTexture::EncodePng() const { return EncodePngRgb24(width_, height_, rgb_); }

}  // namespace pv
