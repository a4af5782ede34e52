#include "content/promotion_panel.h"

#include <algorithm>
#include <cmath>

#include "content/palette.h"
#include "content/ui_kit.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"
#include "promotion/game_promotion.h"

namespace pv::content {

namespace {

using kit::Place;
using kit::Style;

constexpr int kPanelOrder = 60;        // above the start-up logo
constexpr Vec2 kCard{920, 1240};       // the panel's card
constexpr Vec2 kPictureBox{800, 450};  // the picture's frame (16:9)
constexpr int kFallbackW = 800, kFallbackH = 450;

/// A cross, white on transparent, `px` square: the close button's icon.
std::shared_ptr<const Image> CrossIcon(int px) {
    auto img = std::make_shared<Image>();
    img->width = img->height = px;
    // Starts fully transparent; the loop below then writes all four channels of each pixel.
    img->rgba.assign(size_t(px) * size_t(px) * 4, 0);
    for (int j = 0; j < px; ++j)
        for (int i = 0; i < px; ++i) {
            int hits = 0;
            for (int s = 0; s < 16; ++s) {
                // Sixteen sample points on a 4 x 4 grid inside the pixel, mapped to -1..1 with y
                // pointing up.
                const float x = ((i + (s % 4 + 0.5f) / 4) / px) * 2 - 1, y = 1 - ((j + (s / 4 + 0.5f) / 4) / px) * 2;
                // The square limit cuts the two diagonal strokes off at half the image's extent,
                // which leaves a clear margin: at 96 px the cross covers the middle 48.
                const bool inside = std::abs(x) <= 0.5f && std::abs(y) <= 0.5f &&
                                    (std::abs(x - y) <= 0.16f || std::abs(x + y) <= 0.16f);
                hits += inside ? 1 : 0;
            }
            uint8_t* p = &img->rgba[(size_t(j) * size_t(px) + size_t(i)) * 4];
            p[0] = p[1] = p[2] = 255;
            // Coverage becomes alpha, so 8 hits of 16 give 127. Colour stays white even where
            // alpha is 0.
            p[3] = uint8_t(hits * 255 / 16);
        }
    return img;
}

// Linear blend: t = 0 gives a, t = 1 gives b. The result is opaque whatever the inputs' alpha.
Color Mix(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}

// Clamps before scaling, so a value outside 0..1 cannot wrap around in the byte.
uint8_t Byte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

}  // namespace

std::shared_ptr<const Picture> PromotionFallbackPicture() {
    // The static initialiser runs once, even with concurrent first callers; later calls return the
    // same shared picture.
    static const std::shared_ptr<const Picture> made = [] {
        auto img = std::make_shared<Image>();
        img->width = kFallbackW;
        img->height = kFallbackH;
        img->rgba.resize(size_t(kFallbackW) * kFallbackH * 4);
        const float w = kFallbackW, h = kFallbackH;
        // Soft discs drifting over a diagonal sky, and a play badge in the middle.
        struct Disc {
            // Centre as fractions of width and height, radius as a fraction of height alone so the
            // disc stays round, and the share of white to blend in.
            float x, y, r, a;
        };
        const Disc discs[] = {{0.12f, 0.25f, 0.22f, 0.10f}, {0.85f, 0.20f, 0.30f, 0.08f}, {0.70f, 0.85f, 0.18f, 0.12f},
                              {0.30f, 0.80f, 0.12f, 0.14f}, {0.50f, 0.10f, 0.09f, 0.16f}, {0.95f, 0.65f, 0.10f, 0.12f}};
        // With h = 450 the badge's radius is 117 and the ring's 135, a band 18 pixels wide.
        const float badge = 0.26f * h, ring = 0.30f * h;
        for (int j = 0; j < kFallbackH; ++j)
            for (int i = 0; i < kFallbackW; ++i) {
                float acc[3] = {0, 0, 0};
                for (int s = 0; s < 4; ++s) {
                    const float x = i + (s % 2 + 0.5f) / 2, y = j + (s / 2 + 0.5f) / 2;
                    Color c =
                        Mix(palette::kSecondary, palette::kAccent, std::clamp((x / w + y / h) * 0.5f, 0.0f, 1.0f));
                    // Blended in list order, so overlapping discs add up to a lighter patch.
                    for (const Disc& d : discs) {
                        const float ex = x - d.x * w, ey = y - d.y * h, er = d.r * h;
                        if (ex * ex + ey * ey <= er * er) c = Mix(c, palette::kWhite, d.a);
                    }
                    const float dx = x - w / 2, dy = y - h / 2, r2 = dx * dx + dy * dy;
                    if (r2 <= ring * ring && r2 > badge * badge) c = Mix(c, palette::kWhite, 0.35f);
                    if (r2 <= badge * badge) {
                        c = palette::kWhite;
                        // The play triangle, pointing right, in the badge's centre.
                        const float tx = dx + badge * 0.12f, half = badge * 0.42f;
                        // The half-height shrinks linearly from about 57 pixels at the left edge
                        // to 0 at the tip, where tx equals half.
                        if (tx >= -half && tx <= half && std::abs(dy) <= (half - tx) * 0.58f) c = palette::kPrimary;
                    }
                    acc[0] += c.r;
                    acc[1] += c.g;
                    acc[2] += c.b;
                }
                uint8_t* p = &img->rgba[(size_t(j) * kFallbackW + size_t(i)) * 4];
                p[0] = Byte(acc[0] / 4);
                p[1] = Byte(acc[1] / 4);
                p[2] = Byte(acc[2] / 4);
                p[3] = 255;
            }
        auto picture = std::make_shared<Picture>();
        picture->image = std::move(img);
        picture->width = w;
        picture->height = h;
        picture->pixelsPerUnit = 100;
        return std::shared_ptr<const Picture>(std::move(picture));
    }();
    return made;
}

void BuildPromotionPanel(Engine& e, GamePromotion& promotion) {
    SceneObject* panel = kit::Popup(e, "GamePromotion_obj", kCard, kPanelOrder);
    // Places are measured from the card's centre with y up, so top is 620 and the bottom edge is
    // -620.
    const float top = kCard.y / 2;

    SceneObject* badge = kit::Panel(e, "badge", panel, {430, 84}, {{0, top - 110}}, palette::kAccent, 0.5f);
    kit::Text(e, "badgeText", badge, "NEW FROM US", 44, palette::kWhite, {});

    // The picture on a mat, fitted into a 16:9 frame.
    kit::Panel(e, "mat", panel, {kPictureBox.x + 28, kPictureBox.y + 28}, {{0, top - 440}}, palette::kCardEdge, 0.06f);
    SceneObject* frame = kit::Panel(e, "GameInfo", panel, kPictureBox, {{0, top - 440}}, palette::kInkSoft, 0.03f);
    // Gets no image here; the frame holding it is passed on as GameInfo below.
    auto& picture = frame->Add<Sprite>();
    picture.shape = Sprite::Shape::Picture;
    picture.size = kPictureBox;
    picture.layer = 1;

    // The title between the picture and the subtitle, with room for two lines: a long one
    // wraps, and shrinks no smaller than the subtitle (see GamePromotion::titleMinPx).
    constexpr float kTitlePx = 66, kSubtitlePx = 42;
    SceneObject* title = kit::Text(e, "AddTitleTxt", panel, "", kTitlePx, palette::kInk, {{0, top - 785}});
    // One line high and 820 wide, leaving 50 on each side of the card.
    title->Get<UiRect>()->size = {kCard.x - 100, kTitlePx};
    kit::Text(e, "subtitle", panel, "Free on Google Play", kSubtitlePx, palette::kInkSoft, {{0, top - 895}});

    // Both button callbacks hold promotion by reference, so it must outlive the panel's buttons.
    kit::Button(e, "OpenUrl", panel, "Install", {640, 180}, {{0, -top + 180}}, Style::Primary,
                [&promotion] { promotion.OpenUrl(); });
    kit::IconButton(e, "CloseMenuad", panel, 120, {{kCard.x / 2 - 40, top - 40}}, CrossIcon(96),
                    [&promotion] { promotion.CloseMenuad(); });

    promotion.GamePromotion_obj = panel;
    promotion.GameInfo = {Ref<SceneObject>(frame)};
    promotion.AddTitleTxt = title;
    promotion.titleMinPx = kSubtitlePx;
}

}  // namespace pv::content
