#include "app/sim_services.h"

#include <algorithm>
#include <filesystem>

#include "app/share_folder.h"
#include "platform/log/log.h"
#include "platform/net/form.h"
#include "platform/render/render.h"
#include "platform/render/text/fit.h"
#include "platform/ui/ui.h"

namespace pv {

void SimSystem::OpenURL(const std::string& url) {
    {
        std::lock_guard lock(m_);
        urls_.push_back(url);
    }
    if (engine_) engine_->Event("url " + url);
}

std::vector<std::string> SimSystem::urls() const {
    std::lock_guard lock(m_);
    return urls_;
}

void SimSystem::ShowNotice(const std::string& text) {
    if (!engine_) return;
    Engine& e = *engine_;
    e.Event("notice " + text);
    if (SceneObject* old = notice_.get()) e.Remove(old);
    // A dark pill near the bottom, above everything, kept across scene switches.
    const float width = std::min(1000.0f, 120.0f + 40.0f * 0.56f * static_cast<float>(text.size()));
    auto* n = e.CreateObject("notice", nullptr, Space::Screen);
    n->order = 900;
    n->localPosition = {0, 300, 0};
    auto& r = n->Add<UiRect>();
    r.anchor = {0.5f, 0.0f};
    r.size = {width, 110};
    auto& s = n->Add<Sprite>();
    s.shape = Sprite::Shape::RoundRect;
    s.size = {width, 110};
    s.corner = 0.5f;
    s.color = Rgb(0x1B2236, 0.88f);
    auto& t = n->Add<TextLabel>();
    t.text = text;
    t.size = 40;
    t.color = Rgb(0xFFFFFF);
    t.layer = 2;
    e.KeepAcrossScenes(n);
    notice_ = Ref<SceneObject>(n);
    noticeUntil_ = now_ + kNoticeSeconds;
}

void SimSystem::Tick(double platformTime) {
    now_ = platformTime;
    if (SceneObject* n = notice_.get(); n && now_ >= noticeUntil_) {
        if (engine_) engine_->Remove(n);
        notice_ = {};
    }
}

void SimSystem::Share(const WebForm& form) {
    lastShare_ = std::make_unique<WebForm>(form);
    const WebForm::Field *image = nullptr, *message = nullptr;
    for (const auto& f : form.fields()) {
        if (f.name == "image" && f.isFile) image = &f;
        if (f.name == "message" && !f.isFile) message = &f;
    }
    if (!image || !message) return;
    const std::string text(message->data.begin(), message->data.end());
    if (shareDir.empty()) {
        ShowNotice("Sharing is not set up here");
        return;
    }
    std::string error;
    auto saved = SaveShare(shareDir, image->data, text, &error);
    if (!saved) {
        Log::Error("Share: " + error);
        ShowNotice("Could not save the screenshot");
        return;
    }
    if (engine_) engine_->Event("share " + saved->png);
    if (clipboard) clipboard(text);
    const std::string name = std::filesystem::path(saved->png).filename().string();
    ShowNotice(clipboard ? "Saved " + name + ", message copied" : "Saved " + name);
}

void SimDialog::Show(const std::string& title, const std::string& message, const std::string& yes,
                     const std::string& no, std::function<void()> onYes, std::function<void()> onNo) {
    if (!engine_) return;
    engine_->Event("dialog " + title);
    Engine& e = layer ? *layer : *engine_;
    // A modal card over everything; either button closes it, then runs its action.
    auto* root = e.CreateObject("Dialog", nullptr, Space::Screen);
    root->order = order;
    auto& backdrop = root->Add<UiRect>();
    backdrop.size = {1080, 1920};
    backdrop.blocksInput = true;
    auto& dim = root->Add<Sprite>();
    dim.size = {4000, 4000};
    dim.color = {0, 0, 0, 0.55f};
    auto* card = e.CreateObject("card", root);
    card->Add<UiRect>().size = {880, 560};
    auto& cs = card->Add<Sprite>();
    cs.shape = Sprite::Shape::RoundRect;
    cs.size = {880, 560};
    cs.corner = 0.08f;
    cs.color = Rgb(0xFAFAFA);
    auto text = [&](const char* name, const std::string& t, float y, float size, Color c) {
        // Within the card's margins: a long text wraps onto up to three lines, shrinking a little if it must.
        const text::Fitted fitted = text::Fit(t, 760, size, size * 0.8f, 3, true);
        auto* o = e.CreateObject(name, card);
        o->localPosition = {0, y, 0};
        o->Add<UiRect>().size = {800, fitted.size * 1.2f * static_cast<float>(fitted.lines)};
        auto& l = o->Add<TextLabel>();
        l.text = fitted.text;
        l.size = fitted.size;
        l.color = c;
    };
    text("title", title, 170, 64, Rgb(0x222831));
    text("message", message, 45, 38, Rgb(0x444a55));
    Ref<SceneObject> self(root);
    // The buttons sit directly under the dialog so that they answer to "Dialog/Yes" and "Dialog/No".
    auto button = [&](const char* name, const std::string& label, float x, Color c, std::function<void()> action) {
        auto* b = e.CreateObject(name, root);
        b->localPosition = {x, -170, 0};
        b->Add<UiRect>().size = {340, 130};
        auto& s = b->Add<Sprite>();
        s.shape = Sprite::Shape::RoundRect;
        s.size = {340, 130};
        s.corner = 0.35f;
        s.color = c;
        auto* l = e.CreateObject("label", b);
        l->Add<UiRect>().size = {340, 130};
        auto& t = l->Add<TextLabel>();
        t.text = label;
        t.size = 52;
        b->Add<Button>().onPress = [self, action, &e] {
            if (SceneObject* r = self.get()) e.Remove(r);
            if (action) action();
        };
    };
    button("No", no, -200, Rgb(0x9aa0a6), std::move(onNo));
    button("Yes", yes, 200, Rgb(0x2e9e5b), std::move(onYes));
}

}  // namespace pv
