// The picture decoders behind DecodePicture, one per format. Internal to the
// image service: callers use DecodePicture, which picks one by signature.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/image/image.h"

namespace pv::image_detail {

/// Decodes a PNG to RGBA; nullopt and `*error` (without a log line) on bad data, or when its
/// header declares a side over kMaxPictureSide or more than `maxPixels` pixels (checked before
/// anything is allocated for them).
std::optional<Image> DecodePng(std::span<const uint8_t> bytes, size_t maxPixels, std::string* error);
/// Decodes a baseline or progressive JPEG (grey, YCbCr, RGB or CMYK) to RGBA; nullopt and `*error` on
/// failure, or when its header declares more than DecodePng accepts (checked before decoding starts).
std::optional<Image> DecodeJpeg(std::span<const uint8_t> bytes, size_t maxPixels, std::string* error);

/// The refusal of a picture of `width` x `height` pixels for its size, or empty when it is within
/// kMaxPictureSide a side and `maxPixels` in all.
std::string SizeRefusal(uint64_t width, uint64_t height, size_t maxPixels);

}  // namespace pv::image_detail
