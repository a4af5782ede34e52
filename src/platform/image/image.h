// Pictures in memory, decoding of downloaded pictures (PNG, JPEG) and PNG
// encoding of screen captures. Failures return an empty result plus a
// Log::Error line.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pv {

/// An 8-bit RGBA picture, rows top to bottom, 4 bytes per pixel, no padding.
struct Image {
    int width = 0;              ///< pixels
    int height = 0;             ///< pixels
    std::vector<uint8_t> rgba;  ///< width * height * 4 bytes; row 0 is the top row
    /// Whether the picture has no pixels.
    bool empty() const { return width <= 0 || height <= 0 || rgba.empty(); }
};

/// A displayable picture made from an image: the part of the image it shows,
/// its pivot, and how many image pixels make one world unit.
struct Picture {
    std::shared_ptr<const Image> image;         ///< the pixels; null for no picture
    float x = 0, y = 0, width = 0, height = 0;  ///< shown rectangle, pixels from the image's lower-left corner
    float pivotX = 0, pivotY = 0;               ///< pivot, pixels from the rectangle's lower-left corner
    float pixelsPerUnit = 100;                  ///< image pixels per world unit
};

/// Largest width or height DecodePicture accepts, in pixels.
inline constexpr int kMaxPictureSide = 8192;
/// Largest number of pixels (width x height) DecodePicture accepts unless told
/// otherwise: 4 megapixels (16 MB of RGBA), about twice a phone's screen.
inline constexpr size_t kMaxPicturePixels = size_t(2048) * 2048;

/// Decodes a PNG (any colour type) or a JPEG (grey, colour or CMYK) to RGBA,
/// telling them apart by their first bytes; nullopt and `*error` (if given)
/// on bad, unknown or oversized data. A picture whose header declares more
/// than `maxPixels` pixels is refused before any room is made for them.
std::optional<Image> DecodePicture(std::span<const uint8_t> bytes, std::string* error,
                                   size_t maxPixels = kMaxPicturePixels);
/// Encodes `image` as a 24-bit RGB PNG (alpha dropped); empty when `image` is empty or malformed.
std::vector<uint8_t> EncodePngRgb(const Image& image);
/// Encodes `width` x `height` pixels of 3 bytes each (red, green, blue; rows top
/// to bottom) as a PNG of colour type RGB; empty when the sizes and bytes disagree.
std::vector<uint8_t> EncodePngRgb24(int width, int height, std::span<const uint8_t> rgb);
/// Writes `image` as a 24-bit RGB PNG file at `path` (replaced whole); false and `*error` on failure.
bool SavePng(const Image& image, const std::string& path, std::string* error);

}  // namespace pv
