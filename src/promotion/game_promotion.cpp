#include "promotion/game_promotion.h"

#include <algorithm>

#include "ads/sk_ads.h"
#include "platform/engine/system.h"
#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"
#include "promotion/app_checker.h"
#include "remote_config/json_reader.h"
#include "remote_config/value_forms.h"

namespace pv {

namespace {

constexpr const char* kStoreLink = "market://details?id=";

/// Rough width of a bold glyph of the UI font, as a fraction of the line height.
constexpr float kGlyphWidth = 0.52f;

size_t CodePoints(const std::string& utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

Sprite* PictureSprite(SceneObject* element) {
    if (!element) return nullptr;
    for (auto& c : element->components())
        if (auto* s = dynamic_cast<Sprite*>(c.get()); s && s->shape == Sprite::Shape::Picture) return s;
    return nullptr;
}

void OpenWithSystem(Engine& e, const std::string& url) {
    if (System* system = e.services().system) system->OpenURL(url);
}

}  // namespace

void GamePromotion::OnCreated() { instance_ = this; }

void GamePromotion::ShowMenuAd() {
    // 1.
    Log::Info(std::string("##  w ---- Menu Ad ") + (JsonReader::IsNetAvailable ? "True" : "False"));
    // 2.
    if (SKAds* ads = SKAds::mee()) ads->HideLogo();
    // 3. No panel wanted: on to the next scene.
    if (!IsOn(SKAds::NeedMenuAd)) {
        CallNextScene();
        return;
    }
    // 4, 5. The panel with the promoted game's picture.
    if (SceneObject* panel = GamePromotion_obj.get()) panel->SetActive(true);
    ShowPicture();
    // 6. The promoted game's store link.
    MenuadUrl = kStoreLink + TextOf(SKAds::MenuAdUrl);
    // 7. The title, shrunk when it would overflow its line.
    if (SceneObject* o = AddTitleTxt.get())
        if (auto* label = o->Get<TextLabel>()) {
            if (titlePx_ <= 0) titlePx_ = label->size;
            label->text = TextOf(SKAds::addtitle);
            const UiRect* rect = o->Get<UiRect>();
            const float width = rect ? rect->size.x : 0;
            const size_t glyphs = CodePoints(label->text);
            label->size = (width > 0 && glyphs > 0) ? std::min(titlePx_, width / (kGlyphWidth * glyphs)) : titlePx_;
        }
}

void GamePromotion::OpenUrl() {
    HidePanel();
    CallNextScene();
    OpenWithSystem(engine(), MenuadUrl);
}

void GamePromotion::CloseMenuad() {
    // 1.
    HidePanel();
    CallNextScene();
    // 2.
    if (!IsOn(SKAds::forceOpen)) return;
    AppChecker* checker = AppChecker::mee();
    auto installed = [checker](const std::string& id) { return checker && checker->IsAppInstalled(id); };
    // 3. The promoted game, when it is not installed.
    if (!installed(TextOf(SKAds::MenuAdUrl))) {
        OpenWithSystem(engine(), MenuadUrl);
        return;
    }
    // 4. Else the second game, when that one is not installed.
    if (!installed(TextOf(SKAds::MenuAd2Url))) OpenWithSystem(engine(), kStoreLink + TextOf(SKAds::MenuAd2Url));
}

void GamePromotion::CallNextScene() {
    if (SKAds* ads = SKAds::mee()) ads->HideLogo();
    engine().LoadScene(size_t{1});
}

void GamePromotion::HidePanel() {
    if (SceneObject* panel = GamePromotion_obj.get()) panel->SetActive(false);
}

void GamePromotion::ShowPicture() {
    if (GameInfo.empty()) return;
    SceneObject* frame = GameInfo[0].get();
    Sprite* sprite = PictureSprite(frame);
    const std::shared_ptr<const Picture>& picture = SKAds::MenuAd_Image;
    if (!sprite) return;
    if (!picture || !picture->image || picture->width <= 0 || picture->height <= 0) {
        sprite->picture.reset();
        return;
    }
    sprite->picture = picture->image;
    // Fitted whole into the element's rectangle, keeping its proportions.
    const UiRect* rect = frame->Get<UiRect>();
    const Vec2 box = rect ? rect->size : Vec2{picture->width, picture->height};
    const float scale = std::min(box.x / picture->width, box.y / picture->height);
    sprite->size = {picture->width * scale, picture->height * scale};
}

void GamePromotion::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "MenuadUrl", MenuadUrl);
}

}  // namespace pv
