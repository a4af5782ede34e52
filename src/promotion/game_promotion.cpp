/*
 * Runs the promotion panel: fills it from the SKAds settings, reacts to its two buttons and moves
 * on to the next scene. ShowMenuAd builds MenuadUrl, which OpenUrl and CloseMenuad later open, so
 * the panel must have been opened before either has a link. Each way out goes through
 * CallNextScene, which hides the logo before the scene is loaded.
 */
#include "promotion/game_promotion.h"

#include <algorithm>

#include "ads/sk_ads.h"
#include "platform/engine/system.h"
#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"
#include "platform/render/render.h"
#include "platform/render/text/fit.h"
#include "platform/ui/ui.h"
#include "promotion/app_checker.h"
#include "remote_config/json_reader.h"
#include "remote_config/value_forms.h"

namespace pv {

namespace {

constexpr const char* kStoreLink = "market://details?id=";

// Gives the element's first Sprite of the Picture shape, skipping sprites of other shapes; a null
// element or no match gives nullptr.
Sprite* PictureSprite(SceneObject* element) {
    if (!element) return nullptr;
    for (auto& c : element->components())
        if (auto* s = dynamic_cast<Sprite*>(c.get()); s && s->shape == Sprite::Shape::Picture) return s;
    return nullptr;
}

// Does nothing where the engine has no System service.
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
    // Reads SKAds::MenuAd_Image as it is now, so a loader has to store the picture before it calls
    // ShowMenuAd.
    ShowPicture();
    // 6. The promoted game's store link.
    MenuadUrl = kStoreLink + TextOf(SKAds::MenuAdUrl);
    // 7. The title, fitted to its rectangle: on one or two lines, shrunk at most to titleMinPx.
    if (SceneObject* o = AddTitleTxt.get())
        if (auto* label = o->Get<TextLabel>()) {
            // Taken once, because the fitted size overwrites label->size below; a second opening
            // would otherwise start from the shrunken size.
            if (titlePx_ <= 0) titlePx_ = label->size;
            const UiRect* rect = o->Get<UiRect>();
            // With titleMinPx at 0 the lower limit equals the designed size, so the title can wrap
            // but not shrink.
            const text::Fitted fitted = text::Fit(TextOf(SKAds::addtitle), rect ? rect->size.x : 0, titlePx_,
                                                  titleMinPx > 0 ? titleMinPx : titlePx_, 2, label->bold);
            label->text = fitted.text;
            label->size = fitted.size;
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
    // Without an AppChecker each app counts as not installed, so the first store link is opened.
    // The ids passed in are the same texts that follow "id=" in the store links.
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
        // Drops a picture set by an earlier opening, so the panel does not show an outdated one.
        sprite->picture.reset();
        return;
    }
    sprite->picture = picture->image;
    // Fitted whole into the element's rectangle, keeping its proportions.
    const UiRect* rect = frame->Get<UiRect>();
    const Vec2 box = rect ? rect->size : Vec2{picture->width, picture->height};
    // The smaller ratio keeps both sides inside the box: a 400 x 200 picture in a 300 x 300 box
    // gets min(0.75, 1.5) = 0.75 and is drawn 300 x 150. Without a UiRect the box is the picture's
    // own size and the scale is 1. The size checks above keep the divisors positive.
    const float scale = std::min(box.x / picture->width, box.y / picture->height);
    sprite->size = {picture->width * scale, picture->height * scale};
}

void GamePromotion::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "MenuadUrl", MenuadUrl);
}

}  // namespace pv
