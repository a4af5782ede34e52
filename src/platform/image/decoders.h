// The picture decoders behind DecodePicture, one per format. Internal to the
// image service: callers use DecodePicture, which picks one by signature.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/image/image.h"

namespace pv::image_detail {

/// Decodes a PNG to RGBA; nullopt and `*error` (without a log line) on bad or oversized data.
std::optional<Image> DecodePng(std::span<const uint8_t> bytes, std::string* error);
/// Decodes a baseline or progressive JPEG (grey, YCbCr, RGB or CMYK) to RGBA; nullopt and `*error` on failure.
std::optional<Image> DecodeJpeg(std::span<const uint8_t> bytes, std::string* error);

}  // namespace pv::image_detail
