/*
 * Checks picture decoding and PNG encoding against input made by other means: PNGs put together
 * chunk by chunk with zlib, and JPEGs from libjpeg's own encoder. Good input must come out as RGBA
 * with the top row first; damaged or oversized input must give no image, a filled error text and a
 * logged error. Sizes are faked by writing a header that claims more pixels than the data holds.
 * One test also measures memory in a forked child, to show that the size is refused before room
 * for the pixels is made.
 */
#include <cstddef>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t

#include <jpeglib.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/image/image.h"
#include "temp_dir.h"

namespace pv {
namespace {

// PNG integers are big-endian, so the top byte goes first: 0x0102 is written as 00 00 01 02.
void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

// The caller must make sure that at + 3 is inside `bytes`. Each of the upper bytes is widened
// before its shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Be32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// A chunk is length, type, data and CRC. The length counts the data alone, while the CRC covers
// type and data. `type` must have at least four characters.
void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    PutBe32(out, uint32_t(data.size()));
    // Taken after the length is written, so that the CRC below leaves the length out.
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    PutBe32(out, uint32_t(crc32(0, out->data() + start, uInt(out->size() - start))));
}

// A PNG written by hand with zlib, independent of the code under test.
// `rows` are the raw scanlines top to bottom; colour type 0 = grey, 2 = RGB, 6 = RGBA.
std::vector<uint8_t> HandMadePng(uint32_t width, uint32_t height, uint8_t colorType,
                                 const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    PutBe32(&ihdr, width);
    PutBe32(&ihdr, height);
    // Bit depth 8, the colour type, then compression, filter method and interlacing, all 0.
    // Together with width and height this makes the 13 bytes an IHDR must have.
    ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});
    PutChunk(&png, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    // Nothing ties the number of rows to `height`. Passing {} gives a file with correct chunks and
    // CRCs whose header promises pixels it does not hold, which the size tests rely on.
    for (const auto& row : rows) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), row.begin(), row.end());
    }
    // compressBound gives the worst case. compress then overwrites `size` with the length really
    // used, so the buffer has to be cut to it before it becomes a chunk.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> idat(size);
    EXPECT_EQ(compress(idat.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
    idat.resize(size);
    PutChunk(&png, "IDAT", idat);
    PutChunk(&png, "IEND", {});
    return png;
}

// All four channels depend on the position, so swapped channels or rows show up as differences.
// Pixel (1, 0), for example, is 37, 1, 1, 7. Values past 255 wrap in the cast.
Image Pattern(int width, int height) {
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.rgba.insert(image.rgba.end(),
                              {uint8_t(x * 37 + y), uint8_t(y * 53 + x), uint8_t(x ^ y), uint8_t(x * 7 + y * 3)});
    return image;
}

TEST(Image, EncodeWrites24BitRgbAndDecodeRestoresPixels) {
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {17, 5}, {64, 64}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Image source = Pattern(w, h);
        const std::vector<uint8_t> png = EncodePngRgb(source);
        // 33 bytes are the 8-byte signature plus a whole IHDR chunk (4 length, 4 type, 13 data, 4
        // CRC). It is an ASSERT because the checks below index up to byte 25. The width sits at
        // 16, after signature, length and type.
        ASSERT_GT(png.size(), 33u);
        // IHDR is the first chunk: length, type, width, height, bit depth, colour type.
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        EXPECT_EQ(Be32(png, 16), uint32_t(w));
        EXPECT_EQ(Be32(png, 20), uint32_t(h));
        EXPECT_EQ(png[24], 8) << "bit depth";
        EXPECT_EQ(png[25], 2) << "colour type RGB";

        std::string error;
        const std::optional<Image> back = DecodePicture(png, &error);
        ASSERT_TRUE(back) << error;
        ASSERT_EQ(back->width, w);
        ASSERT_EQ(back->height, h);
        Image expected = source;
        for (size_t i = 3; i < expected.rgba.size(); i += 4) expected.rgba[i] = 255;  // alpha dropped
        EXPECT_EQ(back->rgba, expected.rgba);
    }
}

// Uses hand-made files because a round trip cannot notice a mistake, such as flipped rows, that
// encoder and decoder make alike.
TEST(Image, DecodeKeepsTopRowFirstAndExpandsOtherFormats) {
    const std::vector<uint8_t> rgbTopRedBottomBlue =
        HandMadePng(2, 2, 2, {{255, 0, 0, 255, 0, 0}, {0, 0, 255, 0, 0, 255}});
    std::optional<Image> image = DecodePicture(rgbTopRedBottomBlue, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}));

    const std::vector<uint8_t> grey = HandMadePng(2, 1, 0, {{0, 200}});
    image = DecodePicture(grey, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));

    // Colour type 6 carries its own alpha, so 40 must survive instead of being replaced by 255.
    const std::vector<uint8_t> rgba = HandMadePng(1, 1, 6, {{10, 20, 30, 40}});
    image = DecodePicture(rgba, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{10, 20, 30, 40}));
}

// A single row keeps the pixel count low, so the side limit alone is tested. The "too wide" case
// below is one pixel more.
TEST(Image, SizeLimitIsInclusive) {
    const std::vector<uint8_t> widest = HandMadePng(kMaxPictureSide, 1, 0, {std::vector<uint8_t>(kMaxPictureSide, 7)});
    const std::optional<Image> image = DecodePicture(widest, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, kMaxPictureSide);
}

TEST(Image, BadDataGivesErrorNeverCrash) {
    const std::vector<uint8_t> good = EncodePngRgb(Pattern(16, 16));
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    std::vector<uint8_t> badCrc = good;
    badCrc[20] ^= 0x01;  // height byte: IHDR's CRC no longer matches
    std::vector<uint8_t> junkData = good;
    // The bytes start at 41: 33 for signature and IHDR, then 8 for the length and type of an IDAT
    // that follows directly. The last 12 bytes are the empty IEND chunk and stay intact. The range
    // takes in IDAT's CRC as well as its data.
    for (size_t i = 41; i < junkData.size() - 12; ++i) junkData[i] = uint8_t(i * 131);  // IDAT bytes
    // Carries a full row of real pixels, so the width is the one thing wrong with it.
    const std::vector<uint8_t> tooWide =
        HandMadePng(kMaxPictureSide + 1, 1, 0, {std::vector<uint8_t>(kMaxPictureSide + 1, 0)});
    const std::vector<uint8_t> tooTall = HandMadePng(1, 100000, 0, {});  // rejected before pixel data is read
    const std::string text = "<html>Not Found</html>";

    // The cuts fall at different stages: 8 leaves the bare signature, 20 ends after the width but
    // before the height, and 33 ends exactly between two chunks.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"text", std::vector<uint8_t>(text.begin(), text.end())},
        {"signature only", cut(8)},
        {"cut inside IHDR", cut(20)},
        {"cut after IHDR", cut(33)},
        {"cut inside IDAT", cut(good.size() / 2)},
        {"bad IHDR CRC", badCrc},
        {"corrupt IDAT", junkData},
        {"too wide", tooWide},
        {"too tall", tooTall},
    };
    for (const auto& [name, bytes] : cases) {
        // Made anew for each case, so an error logged for one input cannot satisfy the check for
        // the next.
        test::LogCapture log;
        std::string error;
        EXPECT_FALSE(DecodePicture(bytes, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_TRUE(log.HasError("Image: ")) << name;
    }
}

// A JPEG written with libjpeg's encoder: `components` bytes a pixel in `space`, rows top to bottom.
std::vector<uint8_t> EncodedJpeg(int width, int height, int components, J_COLOR_SPACE space,
                                 const std::vector<uint8_t>& pixels) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    // The error manager must be in place before the compressor is created, since creation can
    // already report errors through it.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    // Starting from null and 0 makes jpeg_mem_dest allocate the buffer itself and grow it as
    // needed.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    // Needs in_color_space to be set already, as it chooses the JPEG's colour space from it. The
    // quality has to follow, because the defaults install their own quantisation tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        // JSAMPROW points to non-const samples, hence the cast; the encoder just reads them. Rows
        // are packed without padding, so row y starts at y * width * components.
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t(y) * size_t(width) * size_t(components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // `out` and `size` are final once jpeg_finish_compress has run. Destroying the compressor does
    // not release the buffer, so the bytes are copied and the malloc'ed memory is freed here.
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

// Top half one colour, bottom half another, `components` bytes a pixel.
std::vector<uint8_t> TwoBands(int width, int height, const std::vector<uint8_t>& top,
                              const std::vector<uint8_t>& bottom) {
    std::vector<uint8_t> px;
    // The halves meet at height / 2, rounded down, so with an odd height the bottom band is one
    // row taller.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px.insert(px.end(), (y < height / 2 ? top : bottom).begin(), (y < height / 2 ? top : bottom).end());
    return px;
}

TEST(Image, JpegDecodesColourGreyAndCmykTopRowFirst) {
    struct Case {
        const char* name;
        int components;
        J_COLOR_SPACE space;
        std::vector<uint8_t> top, bottom;      // as encoded
        std::array<int, 3> topRgb, bottomRgb;  // as decoded
    };
    // In the lower CMYK band cyan, magenta and yellow are all at full ink, which gives black
    // although the black channel itself is empty.
    const std::vector<Case> cases = {
        {"colour", 3, JCS_RGB, {230, 20, 20}, {20, 20, 230}, {230, 20, 20}, {20, 20, 230}},
        {"grey", 1, JCS_GRAYSCALE, {200}, {40}, {200, 200, 200}, {40, 40, 40}},
        // Adobe's CMYK stores inverted ink: red is no cyan, full magenta and yellow, no black.
        {"cmyk", 4, JCS_CMYK, {255, 0, 0, 255}, {0, 0, 0, 255}, {255, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = EncodedJpeg(32, 16, c.components, c.space, TwoBands(32, 16, c.top, c.bottom));
        std::string error;
        const std::optional<Image> image = DecodePicture(jpeg, &error);
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->width, 32);
        ASSERT_EQ(image->height, 16);
        ASSERT_EQ(image->rgba.size(), 32u * 16 * 4);
        // JPEG is lossy, so colours may differ by 12 per channel, while alpha must be exactly 255.
        // The two corners used lie far from the edge between the bands, where compression mixes
        // the colours.
        auto near = [&](size_t pixel, std::array<int, 3> rgb) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(image->rgba[pixel * 4 + k], rgb[k], 12) << "pixel " << pixel;
            EXPECT_EQ(image->rgba[pixel * 4 + 3], 255);
        };
        near(0, c.topRgb);               // top-left
        near(32 * 16 - 1, c.bottomRgb);  // bottom-right
    }
}

TEST(Image, BadJpegDataGivesErrorNeverCrash) {
    const std::vector<uint8_t> good = EncodedJpeg(16, 16, 3, JCS_RGB, TwoBands(16, 16, {1, 2, 3}, {4, 5, 6}));
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    // The frame header (SOF0: FF C0, length, precision, height, width) made to claim a huge width.
    std::vector<uint8_t> tooWide = good;
    // From the FF at i, height is at i + 5 and i + 6 and width at i + 7 and i + 8, high byte
    // first. The loop bound keeps i + 8 inside the data, and the break leaves later matches alone.
    for (size_t i = 0; i + 8 < tooWide.size(); ++i)
        if (tooWide[i] == 0xFF && tooWide[i + 1] == 0xC0) {
            tooWide[i + 7] = uint8_t((kMaxPictureSide + 1) >> 8);
            tooWide[i + 8] = uint8_t((kMaxPictureSide + 1) & 0xFF);
            break;
        }
    // The first three bytes are FF D8 FF, so the appended D9 completes an end-of-image marker
    // before any frame header has appeared.
    std::vector<uint8_t> noFrame(good.begin(), good.begin() + 3);
    noFrame.insert(noFrame.end(), {0xD9, 0, 0, 0, 0});
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"signature only", cut(3)},
        {"cut inside the header", cut(40)},
        {"end marker at once", noFrame},
        {"too wide", tooWide},
    };
    for (const auto& [name, bytes] : cases) {
        test::LogCapture log;
        std::string error;
        EXPECT_FALSE(DecodePicture(bytes, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_TRUE(log.HasError("Image: ")) << name;
    }
    // Data that ends inside the scan still gives the picture's full size: the rest is filled in.
    std::vector<uint8_t> noise;
    // Busy pixels compress badly, which makes the scan long enough for a cut at three quarters to
    // land inside it and not in the headers.
    for (int i = 0; i < 64 * 64 * 3; ++i) noise.push_back(uint8_t(i * 7919 % 251));
    const std::vector<uint8_t> busy = EncodedJpeg(64, 64, 3, JCS_RGB, noise);
    std::string error;
    const std::optional<Image> partial = DecodePicture(std::span(busy).first(busy.size() * 3 / 4), &error);
    ASSERT_TRUE(partial) << error;
    EXPECT_EQ(partial->width, 64);
    EXPECT_EQ(partial->height, 64);
}

// A progressive JPEG of `side` x `side` grey pixels, written by libjpeg's encoder.
std::vector<uint8_t> ProgressiveJpeg(int side) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = info.image_height = JDIMENSION(side);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Must come after the defaults and before compression starts. It turns the frame header into
    // SOF2, and a decoder has to keep the coefficients of a progressive picture between scans, so
    // its memory grows with the size claimed.
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // One row of 128s is written for each line; flat content keeps the file tiny.
    std::vector<uint8_t> row(size_t(side) * 3, 128);
    for (int y = 0; y < side; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

// `jpeg` with its frame header (SOF0 or SOF2: FF Cx, length, precision, height, width) claiming `w` x `h`.
std::vector<uint8_t> ClaimingSize(std::vector<uint8_t> jpeg, int w, int h) {
    // A JPEG header has no checksum, so overwriting four bytes is enough, and the scan data still
    // describes the original picture. 8192 is 0x2000 and is stored as 20 00. The first match is
    // patched and returned.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(h >> 8);
            jpeg[i + 6] = uint8_t(h & 0xFF);
            jpeg[i + 7] = uint8_t(w >> 8);
            jpeg[i + 8] = uint8_t(w & 0xFF);
            return jpeg;
        }
    // Marks the test as failed but does not stop it; the caller gets the bytes unchanged.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// The process's peak resident size so far, in kB (VmHWM), or -1.
long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// How far `work`, run in a child process of its own, raises the child's peak
// resident size, in kB; -1 when it could not be measured.
long PeakGrowthKb(const std::function<void()>& work) {
    // A process's peak never goes down, so a large picture decoded by an earlier test could hide
    // the growth. A child is therefore measured on its own and sends its result back through a
    // pipe.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const long before = PeakResidentKb();
        work();
        const long after = PeakResidentKb();
        const long growth = before < 0 || after < 0 ? -1 : after - before;
        (void)!write(fds[1], &growth, sizeof growth);
        // Ends the child without exit handlers or flushing stdio, so output buffered before the
        // fork is not printed twice and the remaining tests do not run in the child.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing makes read return 0
    // instead of blocking for ever. The short read then gives -1.
    close(fds[1]);
    long growth = -1;
    if (child < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    int status = 0;
    // Done after the read, to collect the ended child so that it does not stay behind as a zombie.
    if (child > 0) waitpid(child, &status, 0);
    return growth;
}

TEST(Image, PicturesDeclaringMoreThanTheirBoundAreRefusedBeforeTheirPixelsExist) {
    // A few hundred bytes that declare 8192 x 8192 pixels: 256 MB of RGBA, and for
    // the progressive JPEG its coefficients besides, were they made.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> bombs = {
        {"PNG", HandMadePng(8192, 8192, 2, {})},
        {"progressive JPEG", ClaimingSize(ProgressiveJpeg(16), 8192, 8192)},
    };
    for (const auto& [name, bytes] : bombs) {
        SCOPED_TRACE(name);
        // Shows that the file itself is tiny, so any large growth must come from the size it
        // declares.
        ASSERT_LT(bytes.size(), 4096u);
        test::LogCapture log;
        std::string error;
        const long growthKb = PeakGrowthKb([&] { (void)DecodePicture(bytes, &error); });
        ASSERT_GE(growthKb, 0) << "peak memory not measured";
        // The bound is 16 MB, a sixteenth of what the RGBA pixels alone would take, which leaves
        // room for the decoder's ordinary needs.
        EXPECT_LT(growthKb, 16 * 1024) << "the decoder made room for the pixels the header declares";
        // Decodes again in this process: the child's call changed its own copies of `error` and
        // the captured log, and nothing of that reached the parent.
        EXPECT_FALSE(DecodePicture(bytes, &error));
        EXPECT_EQ(error, "picture too large: 8192x8192 pixels (at most " + std::to_string(kMaxPicturePixels) + ")");
        EXPECT_TRUE(log.HasError("Image: picture too large: 8192x8192"));
    }
}

TEST(Image, ThePixelBoundIsInclusiveAndEachCallMayNameItsOwn) {
    struct Case {
        const char* name;
        int width, height;
        size_t maxPixels;
        bool decodes;
    };
    // The last two rows pin the default bound to at least 2048 * 2048 = 4194304 and less than 2048
    // * 2049 = 4196352 pixels. The small ones pass 48 themselves: 8 * 6 just fits, 8 * 7 = 56 and
    // 9 * 6 = 54 do not.
    const Case cases[] = {
        {"at the bound", 8, 6, 48, true},
        {"one row over", 8, 7, 48, false},
        {"one column over", 9, 6, 48, false},
        {"a phone screen under the default bound", 1080, 1920, kMaxPicturePixels, true},
        {"a square at the default bound", 2048, 2048, kMaxPicturePixels, true},
        {"one row over the default bound", 2048, 2049, kMaxPicturePixels, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<uint8_t>> rows(size_t(c.height), std::vector<uint8_t>(size_t(c.width), 50));
        const std::vector<uint8_t> png = HandMadePng(uint32_t(c.width), uint32_t(c.height), 0, rows);
        // The scan stays that of a 16 x 16 picture whatever size is claimed. A decoder fills in
        // what is missing, so the checks below compare sizes and not pixels.
        const std::vector<uint8_t> jpeg = ClaimingSize(ProgressiveJpeg(16), c.width, c.height);
        for (const auto& bytes : {png, jpeg}) {
            test::LogCapture log;
            std::string error;
            const std::optional<Image> image = DecodePicture(bytes, &error, c.maxPixels);
            EXPECT_EQ(bool(image), c.decodes) << error;
            if (image) {
                EXPECT_EQ(image->width, c.width);
                EXPECT_EQ(image->height, c.height);
            } else {
                EXPECT_NE(error.find("picture too large"), std::string::npos) << error;
            }
        }
    }
}

TEST(Image, EncodeRejectsMalformedImages) {
    // A 4 x 4 image needs 64 bytes; this one has 63.
    Image shortBuffer = Pattern(4, 4);
    shortBuffer.rgba.pop_back();
    // With -1 x -1 the product is a harmless-looking 1, so a check of the pixel count alone would
    // let it through.
    for (const Image& image : {Image{}, Image{0, 5, {}}, shortBuffer, Image{-1, -1, {}}}) {
        test::LogCapture log;
        EXPECT_TRUE(EncodePngRgb(image).empty());
        EXPECT_TRUE(log.HasError("cannot encode"));
    }
}

TEST(Image, SavePngWritesADecodableFileOrReportsWhyNot) {
    test::TempDir dir;
    const std::string path = dir / "shot.png";
    std::string error;
    ASSERT_TRUE(SavePng(Pattern(5, 3), path, &error)) << error;
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const std::optional<Image> image = DecodePicture(bytes, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, 5);
    EXPECT_EQ(image->height, 3);
    // No ".part" file may remain beside the picture after a successful save.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    test::LogCapture log;
    error.clear();
    // The folder does not exist and SavePng is expected to fail, not to create it.
    EXPECT_FALSE(SavePng(Pattern(5, 3), dir / "missing/folder/shot.png", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(log.HasError("Image: "));
}

}  // namespace
}  // namespace pv
