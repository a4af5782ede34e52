// A texture of 24-bit RGB pixels in memory, filled from a drawn frame and
// encoded as PNG: what a screen capture is made of.
#pragma once
#include <cstdint>
#include <vector>

namespace pv {

/// w x h pixels of 8-bit red, green and blue (no alpha, no mip levels), rows
/// top to bottom, 3 bytes per pixel, no padding. Black when made.
class RgbTexture {
public:
    /// A black texture; sizes below 0 count as 0.
    RgbTexture(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    /// The pixels, width * height * 3 bytes.
    const std::vector<uint8_t>& rgb() const { return rgb_; }

    /// Copies the rectangle at (x, y) of size w x h of a frame of 32-bit
    /// 0xAARRGGBB pixels (native endian, rows top to bottom, `pitch` bytes
    /// apart, frameW x frameH) to (destX, destY) of this texture. Parts outside
    /// the frame or the texture are left as they are. Alpha is dropped.
    void CopyFrame(const void* pixels, int frameW, int frameH, int pitch, int x, int y, int w, int h, int destX,
                   int destY);
    /// The texture as a PNG of colour type RGB (8 bits a channel); empty when the texture is.
    std::vector<uint8_t> EncodePng() const;

private:
    int width_, height_;
    std::vector<uint8_t> rgb_;
};

}  // namespace pv
