/*
 * Plays the phone's system services on the desktop with files and scene objects. Opening an
 * address records it and shows a notice; sharing saves the form's picture and message and reports
 * the outcome in a notice. One notice is held at a time, and Tick both supplies the clock and
 * removes the notice when its time is up, so it has to be called regularly. The dialog builds its
 * card from scene objects and gives its answer through the callbacks of its two buttons.
 */
#include "app/sim_services.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/share_folder.h"
#include "platform/log/log.h"
#include "platform/net/form.h"
#include "platform/render/render.h"
#include "platform/render/text/fit.h"
#include "platform/ui/ui.h"

namespace pv {

namespace {

/// Characters a notice line holds at its full text size.
constexpr size_t kNoticeLine = 40;
/// The most characters of an address a notice shows.
constexpr size_t kNoticeAddress = 64;

/// Characters (not bytes) of UTF-8 text.
size_t Characters(const std::string& utf8) {
    // Bytes of the form 10xxxxxx continue a character in UTF-8, so counting the others counts
    // characters: "é" is two bytes and counts once.
    return size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

/// `text` cut to `most` characters, whole characters only, with "..." where it was cut.
std::string Cut(const std::string& text, size_t most) {
    // The dots are part of the limit: with 64, a longer text keeps 61 characters and gets three
    // dots. `most` must be at least 3, because the subtraction below is unsigned.
    if (Characters(text) <= most) return text;
    size_t end = 0;
    // Each round steps over one leading byte and then its continuation bytes, so `end` always
    // stops between characters.
    for (size_t kept = 0; end < text.size() && kept < most - 3; ++kept) do
            ++end;
        while (end < text.size() && (text[end] & 0xC0) == 0x80);
    return text.substr(0, end) + "...";
}

}  // namespace

std::string OpenedNotice(const std::string& url) {
    static const std::string kStoreLink = "market://details?id=";
    const bool store = url.rfind(kStoreLink, 0) == 0;
    const std::string label = store ? "Store page" : "Web page";
    const std::string what = Cut(store ? url.substr(kStoreLink.size()) : url, kNoticeAddress);
    if (what.empty()) return label;
    if (label.size() + 2 + Characters(what) <= kNoticeLine) return label + ": " + what;
    return label + ":\n" + what;
}

void SimSystem::OpenURL(const std::string& url) {
    {
        // The lock covers the list alone and is released before the engine and the notice are
        // used. urls() returns a copy made under the same lock.
        std::lock_guard lock(m_);
        urls_.push_back(url);
    }
    if (engine_) engine_->Event("url " + url);
    // Nothing is opened on the desktop: the notice is the player's sign that the page would be.
    ShowNotice(OpenedNotice(url));
}

std::vector<std::string> SimSystem::urls() const {
    std::lock_guard lock(m_);
    return urls_;
}

void SimSystem::ShowNotice(const std::string& text, double seconds) {
    if (!engine_) return;
    Engine& e = *engine_;
    e.Event("notice " + text);
    if (SceneObject* old = notice_.get()) e.Remove(old);
    // A dark pill near the bottom, above everything, kept across scene switches,
    // as wide as its longest line; lines longer than the pill holds get smaller text.
    size_t longest = 0, lines = 1;
    // find gives npos on the last line, which min turns into the text's size, and that ends the
    // loop. An empty text counts as one line of length 0.
    for (size_t start = 0, end;; start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, Characters(text.substr(start, end - start)));
        if (end == text.size()) break;
        ++lines;
    }
    // A character is taken to be 0.56 of the text size wide. Up to 39 characters keep size 40; 64
    // characters get about 24.6. The max with 1 avoids a division by zero for an empty text.
    const float textSize = std::min(40.0f, 880.0f / (0.56f * static_cast<float>(std::max<size_t>(longest, 1))));
    // Twenty characters at size 40 give 120 + 448 = 568. The text part cannot pass 880, so the
    // widest pill is 1000.
    const float width = std::min(1000.0f, 120.0f + textSize * 0.56f * static_cast<float>(longest));
    const float height = 110.0f + 1.3f * textSize * static_cast<float>(lines - 1);
    auto* n = e.CreateObject("notice", nullptr, Space::Screen);
    n->order = 900;
    n->localPosition = {0, 300, 0};
    auto& r = n->Add<UiRect>();
    r.anchor = {0.5f, 0.0f};
    r.size = {width, height};
    auto& s = n->Add<Sprite>();
    s.shape = Sprite::Shape::RoundRect;
    s.size = {width, height};
    // One line has height 110 and gives 0.5; a taller notice gets a smaller value.
    s.corner = 55.0f / height;
    s.color = Rgb(0x1B2236, 0.88f);
    auto& t = n->Add<TextLabel>();
    t.text = text;
    t.size = textSize;
    t.color = Rgb(0xFFFFFF);
    t.layer = 2;
    e.KeepAcrossScenes(n);
    notice_ = Ref<SceneObject>(n);
    // The deadline counts from the time of the latest Tick, the same clock that Tick compares it
    // with.
    noticeUntil_ = now_ + seconds;
}

void SimSystem::Tick(double platformTime) {
    now_ = platformTime;
    if (SceneObject* n = notice_.get(); n && now_ >= noticeUntil_) {
        if (engine_) engine_->Remove(n);
        notice_ = {};
    }
}

void SimSystem::Share(const WebForm& form) {
    // The copy is kept before any check, so the last share can be looked at even when the form is
    // incomplete or the save fails.
    lastShare_ = std::make_unique<WebForm>(form);
    const WebForm::Field *image = nullptr, *message = nullptr;
    // If a name occurs more than once, the last matching field wins. A field of the right name but
    // the wrong sort, such as an "image" that is not a file, is passed over.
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
        // The full reason goes to the log, while the player gets a short notice without paths.
        Log::Error("Share: " + error);
        ShowNotice("Could not save the screenshot");
        return;
    }
    // Reached only once both files are written, so a failed share leaves no event and does not
    // touch the clipboard.
    if (engine_) engine_->Event("share " + saved->png);
    if (clipboard) clipboard(text);
    const std::filesystem::path png(saved->png);
    const char* home = std::getenv("HOME");
    // Without HOME the empty string makes HomeShortened return the folder unchanged.
    const std::string folder = HomeShortened(png.parent_path().string(), home ? home : "");
    const std::string name = png.filename().string();
    ShowNotice("Saved in " + Cut(folder, kNoticeAddress) + ":\n" + name + (clipboard ? ", message copied" : ""));
}

void SimDialog::Show(const std::string& title, const std::string& message, const std::string& yes,
                     const std::string& no, std::function<void()> onYes, std::function<void()> onNo) {
    // Without an engine neither callback runs, so a caller must not count on getting an answer.
    if (!engine_) return;
    engine_->Event("dialog " + title);
    // The objects go into `layer` when one is set, but the event above is still logged by the main
    // engine.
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
        // The height follows the fitted text: one line at size 64 gives 76.8.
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
        // The handler outlives Show, so it holds its own copies of `self` and `action`. `e` refers
        // to the engine itself, which must live as long as the button. An empty action just closes
        // the card.
        b->Add<Button>().onPress = [self, action, &e] {
            if (SceneObject* r = self.get()) e.Remove(r);
            if (action) action();
        };
    };
    // The centres are 400 apart and each button is 340 wide, which leaves a gap of 60 between
    // them.
    button("No", no, -200, Rgb(0x9aa0a6), std::move(onNo));
    button("Yes", yes, 200, Rgb(0x2e9e5b), std::move(onYes));
}

}  // namespace pv
