// Picture decoding (by signature: PNG or JPEG), and PNG decode and encode
// through libpng's simplified API, which does its own error recovery and
// never longjmps into our frames.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/image/decoders.h"
#include "platform/image/image.h"
#include "platform/log/log.h"

namespace pv {
namespace {

// Logs the text, then moves it to the caller if one asked for it; the log line must come first
// because the move empties the string. The constant false lets bool functions return the call
// directly.
bool Fail(std::string* error, std::string text) {
    Log::Error("Image: " + text);
    if (error) *error = std::move(text);
    return false;
}

// Whether the pixel buffer matches the stated size.
bool WellFormed(const Image& image) {
    return !image.empty() && image.width <= kMaxPictureSide && image.height <= kMaxPictureSide &&
           image.rgba.size() == size_t(image.width) * size_t(image.height) * 4;
}

// The length test comes first: std::equal reads as many bytes as the signature has, so shorter
// data must be turned away before it.
bool Starts(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

}  // namespace

namespace image_detail {

// The order of the tests matters: once both sides are at most 8192, the product is at most
// 67,108,864 and cannot overflow. With the default limit of 4,194,304 pixels, 4096x1024 just
// passes and 4096x1025 is refused, though both sides are within bounds.
std::string SizeRefusal(uint64_t width, uint64_t height, size_t maxPixels) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
    if (width > uint64_t(kMaxPictureSide) || height > uint64_t(kMaxPictureSide))
        return "picture too large: " + size + " (at most " + std::to_string(kMaxPictureSide) + " a side)";
    if (width * height > maxPixels)
        return "picture too large: " + size + " (at most " + std::to_string(maxPixels) + ")";
    return {};
}

std::optional<Image> DecodePng(std::span<const uint8_t> bytes, size_t maxPixels, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // Each failure after this point leaves through here, so libpng's read state is released on
    // every early return.
    auto fail = [&](std::string text) -> std::optional<Image> {
        if (error) *error = std::move(text);
        png_image_free(&png);
        return std::nullopt;
    };
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return fail(std::string("cannot read PNG header: ") + png.message);
    // The header alone is read so far: a size past the bounds is refused before its pixels have room.
    if (std::string refusal = SizeRefusal(png.width, png.height, maxPixels); !refusal.empty())
        return fail(std::move(refusal));
    // Reading the header filled in the file's own format; overwriting it makes libpng convert any
    // colour type to 8-bit RGBA. The size and stride macros below compute from this field, so it
    // must be set before them: 100x50 pixels then need 20,000 bytes.
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = int(png.width);
    image.height = int(png.height);
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    // A positive row stride stores the first PNG row (the top) first.
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), PNG_IMAGE_ROW_STRIDE(png), nullptr))
        return fail(std::string("cannot decode PNG: ") + png.message);
    return image;
}

}  // namespace image_detail

std::optional<Image> DecodePicture(std::span<const uint8_t> bytes, std::string* error, size_t maxPixels) {
    // The decoders only fill this text and do not log, so a refused picture gets its single log
    // line from Fail below.
    std::string why;
    std::optional<Image> image;
    if (bytes.empty()) why = "no picture data";
    else if (Starts(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}))
        image = image_detail::DecodePng(bytes, maxPixels, &why);
    else if (Starts(bytes, {0xFF, 0xD8, 0xFF})) image = image_detail::DecodeJpeg(bytes, maxPixels, &why);
    else why = "not a PNG or JPEG picture";
    if (!image) Fail(error, why);
    return image;
}

std::vector<uint8_t> EncodePngRgb(const Image& image) {
    if (!WellFormed(image)) {
        Fail(nullptr, "cannot encode a picture of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                          " with " + std::to_string(image.rgba.size()) + " bytes");
        return {};
    }
    std::vector<uint8_t> rgb(size_t(image.width) * size_t(image.height) * 3);
    // Source and destination advance at different steps, 4 and 3 bytes, which skips each alpha
    // byte. WellFormed has already proved that the buffer holds whole pixels, so src + 2 stays
    // inside it.
    for (size_t src = 0, dst = 0; src < image.rgba.size(); src += 4, dst += 3) {
        rgb[dst] = image.rgba[src];
        rgb[dst + 1] = image.rgba[src + 1];
        rgb[dst + 2] = image.rgba[src + 2];
    }
    return EncodePngRgb24(image.width, image.height, rgb);
}

std::vector<uint8_t> EncodePngRgb24(int width, int height, std::span<const uint8_t> rgb) {
    // libpng gets only a pointer to the pixels and trusts the stated size, so the byte count must
    // match exactly before it reads them.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        rgb.size() != size_t(width) * size_t(height) * 3) {
        Fail(nullptr, "cannot encode " + std::to_string(width) + "x" + std::to_string(height) + " RGB pixels from " +
                          std::to_string(rgb.size()) + " bytes");
        return {};
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(width);
    png.height = png_uint_32(height);
    png.format = PNG_FORMAT_RGB;
    // First call measures, second writes.
    png_alloc_size_t size = 0;
    // A null buffer asks only for the size needed. The row stride of 0 means rows packed without
    // padding, width * 3 bytes each, which is the layout checked above.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        Fail(nullptr, std::string("cannot encode PNG: ") + png.message);
        return {};
    }
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
        Fail(nullptr, std::string("cannot encode PNG: ") + png.message);
        return {};
    }
    // The second call sets size to the bytes really written, so the buffer is cut to the PNG's
    // true length.
    out.resize(size);
    return out;
}

bool SavePng(const Image& image, const std::string& path, std::string* error) {
    const std::vector<uint8_t> png = EncodePngRgb(image);
    // The encoder has already logged its own reason, so a failed encoding leaves two log lines;
    // this one adds the path.
    if (png.empty()) return Fail(error, "nothing to save to " + path);
    // Write beside the target and rename, so a reader never sees half a file.
    const std::string temp = path + ".part";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        // Closing flushes the buffered bytes, so a full disk shows in the stream's state before
        // the rename. A file that never opened is caught by the same test.
        file.close();
        if (!file) {
            std::remove(temp.c_str());
            return Fail(error, "cannot write " + temp);
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        return Fail(error, "cannot replace " + path + ": " + ec.message());
    }
    return true;
}

}  // namespace pv
