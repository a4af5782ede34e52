#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/image/image.h"
#include "temp_dir.h"

namespace pv {
namespace {

void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

uint32_t Be32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    PutBe32(out, uint32_t(data.size()));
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
    ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});
    PutChunk(&png, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    for (const auto& row : rows) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), row.begin(), row.end());
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> idat(size);
    EXPECT_EQ(compress(idat.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
    idat.resize(size);
    PutChunk(&png, "IDAT", idat);
    PutChunk(&png, "IEND", {});
    return png;
}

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

TEST(Image, DecodeKeepsTopRowFirstAndExpandsOtherFormats) {
    const std::vector<uint8_t> rgbTopRedBottomBlue = HandMadePng(2, 2, 2, {{255, 0, 0, 255, 0, 0}, {0, 0, 255, 0, 0, 255}});
    std::optional<Image> image = DecodePicture(rgbTopRedBottomBlue, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}));

    const std::vector<uint8_t> grey = HandMadePng(2, 1, 0, {{0, 200}});
    image = DecodePicture(grey, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));

    const std::vector<uint8_t> rgba = HandMadePng(1, 1, 6, {{10, 20, 30, 40}});
    image = DecodePicture(rgba, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{10, 20, 30, 40}));
}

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
    for (size_t i = 41; i < junkData.size() - 12; ++i) junkData[i] = uint8_t(i * 131);  // IDAT bytes
    const std::vector<uint8_t> tooWide = HandMadePng(kMaxPictureSide + 1, 1, 0, {std::vector<uint8_t>(kMaxPictureSide + 1, 0)});
    const std::vector<uint8_t> tooTall = HandMadePng(1, 100000, 0, {});  // rejected before pixel data is read
    const std::string text = "<html>Not Found</html>";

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
        test::LogCapture log;
        std::string error;
        EXPECT_FALSE(DecodePicture(bytes, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_TRUE(log.HasError("Image: ")) << name;
    }
}

TEST(Image, EncodeRejectsMalformedImages) {
    Image shortBuffer = Pattern(4, 4);
    shortBuffer.rgba.pop_back();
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
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    test::LogCapture log;
    error.clear();
    EXPECT_FALSE(SavePng(Pattern(5, 3), dir / "missing/folder/shot.png", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(log.HasError("Image: "));
}

}  // namespace
}  // namespace pv
