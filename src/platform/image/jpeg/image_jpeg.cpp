// JPEG decoding through libjpeg(-turbo). libjpeg reports fatal errors by
// calling error_exit, which must not return: ours longjmps back into Run(),
// whose frame holds nothing but plain pointers; everything with a destructor
// lives in the caller's Job, so nothing is skipped and nothing is lost.
// jpeglib.h uses size_t and FILE without including their headers.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <vector>

#include "platform/image/decoders.h"

namespace pv::image_detail {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;  // first, so libjpeg's pointer converts to ours
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnFatal(j_common_ptr info) {
    auto* self = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, self->message);
    std::longjmp(self->back, 1);
}

// Warnings (such as data that ends early) are not printed: the picture is
// still decoded as far as the data goes.
void OnMessage(j_common_ptr) {}

/// One decode's state and result; owned by the caller of Run().
struct Job {
    jpeg_decompress_struct info{};
    ErrorManager err{};
    std::span<const uint8_t> bytes;
    size_t maxPixels = 0;
    Image image;
    std::vector<uint8_t> row;  // one scanline as libjpeg writes it (4 bytes a pixel)
    std::string error;
};

// CMYK as Adobe writes it (inverted) or plain, to RGBA.
void CmykToRgba(const uint8_t* cmyk, uint8_t* rgba, int width, bool inverted) {
    for (int x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        rgba[0] = uint8_t(c * k / 255);
        rgba[1] = uint8_t(m * k / 255);
        rgba[2] = uint8_t(y * k / 255);
        rgba[3] = 255;
    }
}

bool Run(Job& job) {
    jpeg_decompress_struct& info = job.info;
    ErrorManager& err = job.err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnFatal;
    err.base.output_message = OnMessage;
    if (setjmp(err.back)) {
        job.error = std::string("cannot decode JPEG: ") + err.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Only the header is read: a size past the bounds is refused before jpeg_start_decompress
    // makes room for the pixels (and, for a progressive picture, for all its coefficients).
    job.error = SizeRefusal(info.image_width, info.image_height, job.maxPixels);
    if (!job.error.empty()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const int width = int(info.output_width), height = int(info.output_height);
    job.image.width = width;
    job.image.height = height;
    job.image.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    job.row.assign(size_t(width) * 4, 0);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        uint8_t* dst = job.image.rgba.data() + size_t(y) * size_t(width) * 4;
        JSAMPROW out = cmyk ? job.row.data() : dst;
        if (jpeg_read_scanlines(&info, &out, 1) != 1) break;
        if (cmyk) CmykToRgba(job.row.data(), dst, width, info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::optional<Image> DecodeJpeg(std::span<const uint8_t> bytes, size_t maxPixels, std::string* error) {
    Job job;
    job.bytes = bytes;
    job.maxPixels = maxPixels;
    if (!Run(job)) {
        if (error) *error = job.error;
        return std::nullopt;
    }
    return std::move(job.image);
}

}  // namespace pv::image_detail
