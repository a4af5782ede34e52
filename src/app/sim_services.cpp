#include "app/sim_services.h"

#include "platform/render/render.h"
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

void SimDialog::Show(const std::string& title, const std::string& message, const std::string& yes,
                     const std::string& no, std::function<void()> onYes, std::function<void()> onNo) {
    if (!engine_) return;
    Engine& e = *engine_;
    e.Event("dialog " + title);
    // A modal card over everything; either button closes it, then runs its action.
    auto* root = e.CreateObject("Dialog", nullptr, Space::Screen);
    root->order = 1000;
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
        auto* o = e.CreateObject(name, card);
        o->localPosition = {0, y, 0};
        o->Add<UiRect>().size = {800, size * 1.4f};
        auto& l = o->Add<TextLabel>();
        l.text = t;
        l.size = size;
        l.color = c;
    };
    text("title", title, 170, 64, Rgb(0x222831));
    text("message", message, 40, 36, Rgb(0x444a55));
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
