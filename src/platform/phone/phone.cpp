/*
 * Draws what a phone puts over the game (toasts, banner strips, full-screen test ads and an ads
 * inspector) as scene objects in a private Engine layer. The ad host gets this object as its
 * presenter, while the Java hooks touch just the mutex-guarded Shared block. BeginFrame sets the
 * clock and handles the layer's presses. Step then drains the toast inbox, advances the ad host,
 * updates the full-screen ad, toast and inspector, and finishes the layer's frame. Ages are
 * measured against the frame clock now_, so BeginFrame has to come before Step.
 */
#include "platform/phone/phone.h"

#include <algorithm>
#include <cmath>

#include "platform/log/log.h"
#include "platform/render/render.h"
#include "platform/render/text/fit.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv::phone {

namespace {

// Layout is in these reference pixels, with y up; from a centre anchor the screen's top edge is at
// kRefH / 2 = 960.
constexpr float kRefW = 1080, kRefH = 1920;
constexpr float kDp = 3.0f;  // reference pixels per density-independent pixel (a 360 dp wide phone)

/// Each network's colours.
struct Palette {
    // ctaText is the colour of text lying on accent; text and subtle are for text on the card and
    // the backdrop.
    Color backdrop, card, cardShade, accent, text, subtle, ctaText;
};

// Codes without a case, such as the 'U' that the inspector lists, get the default palette, so an
// unknown network still draws.
Palette PaletteOf(char network) {
    switch (network) {
        case 'A':
            return {Rgb(0x0d1b3d), Rgb(0x2f6fde), Rgb(0x163b8c), Rgb(0xf6b51e),
                    Rgb(0xffffff), Rgb(0xc9d8f5), Rgb(0x1a1a1a)};
        case 'I':
            return {Rgb(0x1b0f3b), Rgb(0x5b2ecc), Rgb(0x2c1470), Rgb(0x18c8a8),
                    Rgb(0xffffff), Rgb(0xd6cbf5), Rgb(0x0b2a24)};
        default:
            return {Rgb(0x0b0c10), Rgb(0x2a2d36), Rgb(0x121317), Rgb(0x4fb3ff),
                    Rgb(0xffffff), Rgb(0xb8bcc8), Rgb(0x08233a)};
    }
}

/// The banner strip's own colours: network A's is light, the others' dark.
struct BannerColours {
    Color back, title, subtitle, cta, ctaText, icon;
};

BannerColours BannerColoursOf(char network) {
    switch (network) {
        case 'A': return {Rgb(0xf7f9fc), Rgb(0x1f2430), Rgb(0x5f6673), Rgb(0x2f6fde), Rgb(0xffffff), Rgb(0x2f6fde)};
        case 'I': return {Rgb(0x4b2bb5), Rgb(0xffffff), Rgb(0xd6cbf5), Rgb(0x18c8a8), Rgb(0x0b2a24), Rgb(0x18c8a8)};
        default: return {Rgb(0x1e1f24), Rgb(0xffffff), Rgb(0xb8bcc8), Rgb(0x4fb3ff), Rgb(0x08233a), Rgb(0x4fb3ff)};
    }
}

// Sets the same size on the UiRect and the Sprite; code that resizes a box later must change both,
// as StepFullScreen does for the progress bar. The layer owns the result, which goes away through
// layer_->Remove on its root.
SceneObject* Box(Engine& e, SceneObject* parent, const char* name, Vec2 pos, Vec2 size, Color color,
                 Sprite::Shape shape = Sprite::Shape::Rect, float corner = 0.2f) {
    SceneObject* o = e.CreateObject(name, parent, Space::Screen);
    o->localPosition = {pos.x, pos.y, 0};
    o->Add<UiRect>().size = size;
    auto& s = o->Add<Sprite>();
    s.shape = shape;
    s.size = size;
    s.color = color;
    s.corner = corner;
    return o;
}

// The UiRect is a square of the font size, not the extent of the text, so it can't be used to
// measure a label. The names matter: StepToasts and StepFullScreen find labels again by "text" and
// "label".
SceneObject* Label(Engine& e, SceneObject* parent, const char* name, Vec2 pos, const std::string& text, float size,
                   Color color, bool bold = true, TextLabel::Align align = TextLabel::Align::Center) {
    SceneObject* o = e.CreateObject(name, parent, Space::Screen);
    o->localPosition = {pos.x, pos.y, 0};
    o->Add<UiRect>().size = {size, size};
    auto& t = o->Add<TextLabel>();
    t.text = text;
    t.size = size;
    t.color = color;
    t.bold = bold;
    t.align = align;
    return o;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is stored as C3 A9 and
// counts once, so accented text doesn't widen a toast twice.
size_t CodePoints(const std::string& s) {
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool TopEdge(ads::Slot s) { return s == ads::Slot::TopLeft || s == ads::Slot::TopCenter || s == ads::Slot::TopRight; }
bool BottomEdge(ads::Slot s) {
    return s == ads::Slot::BottomLeft || s == ads::Slot::BottomCenter || s == ads::Slot::BottomRight;
}

std::string NetworkName(char n) { return std::string("Network ") + n; }

/// `line` in rows no wider than `first` (the first row) and `rest` (the others) at a line
/// height of `size`: broken between its fields (the stretches between runs of two spaces or
/// more, "shows 0  |  loaded: ..."), and a field too wide by itself between its words.
std::vector<std::string> Rows(const std::string& line, float first, float rest, float size, bool bold) {
    // gaps[i] is the spacing that follows fields[i], so the two lists stay equally long. "shows 0
    // |  loaded: x" gives the fields "shows 0" and "loaded: x", with the gaps "  |  " and "".
    std::vector<std::string> fields, gaps;
    for (size_t i = 0; i < line.size();) {
        size_t j = line.find("  ", i);
        if (j == std::string::npos) j = line.size();
        // The clamp turns npos into the line's length when the line ends in spaces or has no
        // further gap, which also ends the loop.
        size_t k = std::min(line.find_first_not_of(' ', j), line.size());
        std::string field = line.substr(i, j - i), gap = line.substr(j, k - j);
        // Must come before the bar case, whose continue would otherwise read the same bar again
        // without end.
        i = k;
        // A bar between fields belongs to the gap: a row neither ends nor starts with one.
        if (field == "|" && !gaps.empty()) {
            gaps.back() += field + gap;
            continue;
        }
        fields.push_back(std::move(field));
        gaps.push_back(std::move(gap));
    }
    std::vector<std::string> rows;
    std::string row;
    // Width of the row about to be added: `first` until a row has been stored, `rest` from then
    // on.
    auto width = [&] { return rows.empty() ? first : rest; };
    auto put = [&](std::string text) {
        // A field wider than a row by itself goes on over rows of its own, each as narrow as
        // an indented one.
        const float room = text::LineWidth(text, size, bold) <= width() ? width() : rest;
        const text::Fitted f = text::Fit(text, room, size, size, 8, bold);
        // Cuts the fitted text at its line breaks. At least one row is stored even for empty text,
        // so an empty line still takes up a row.
        for (size_t start = 0;;) {
            const size_t end = std::min(f.text.find('\n', start), f.text.size());
            rows.push_back(f.text.substr(start, end - start));
            if (end == f.text.size()) break;
            start = end + 1;
        }
    };
    // Greedy filling: a field joins the current row together with the gap before it if both fit.
    // Otherwise the row is stored and that gap, bar included, is dropped. The first field has no
    // gap before it, hence the i > 0 tests.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0 && text::LineWidth(row + gaps[i - 1] + fields[i], size, bold) <= width()) {
            row += gaps[i - 1] + fields[i];
            continue;
        }
        if (i > 0) put(row);
        row = fields[i];
    }
    put(row);
    return rows;
}

}  // namespace

// ---------------------------------------------------------------- shared with the Java runtime

struct Phone::Shared {
    // Guards the three members below, which the Java hooks may use from another thread. The toasts
    // already moved to toasts_ are outside it and belong to the thread that runs Step.
    mutable std::mutex m;
    std::string packageId;
    std::vector<InstalledApp> apps;
    std::deque<Toast> inbox;  // handed over by the UI thread
};

struct Phone::FullScreen {
    ads::FullScreenSpec spec;
    // countdown and progress are set for rewarded ads alone, so their users test get() first.
    Ref<SceneObject> root, close, hint, countdown, progress;
    // Value of now_ when the ad was shown; its age is now_ - start.
    double start = 0;
    std::string shownText;
};

// The layer gets the screen and input by address, so both must outlive this object. The host is
// given `this` twice, as presenter and in the event callback, so the object must stay at one
// address while ads_ exists.
Phone::Phone(Screen& screen, Input& input, PhoneConfig config) : shared_(std::make_shared<Shared>()) {
    shared_->packageId = config.packageId;
    shared_->apps = std::move(config.installedApps);
    Services s;
    s.screen = &screen;
    s.input = &input;
    layer_ = std::make_unique<Engine>(s);
    ads_ = std::make_unique<ads::Networks>(config.seed, std::move(config.ads));
    ads_->host().presenter = this;
    ads_->host().event = [this](const std::string& e) { Emit(e); };
}

Phone::~Phone() {
    // The networks go first: nothing they hold may call back into a half-gone layer.
    ads_.reset();
    // Dropped directly instead of through EndFullScreen, so an ad still on screen ends here
    // without onEnd or onCover; the networks its callbacks may refer to are already gone.
    fullScreen_.reset();
    layer_.reset();
}

void Phone::SetNotificationQueue(std::function<void(std::function<void()>)> post) {
    ads_->host().post = std::move(post);
}

// The hooks hold a weak pointer to Shared and not `this`, so they may outlive the phone: a toast
// is then dropped, a package is "absent" and the package name is nullopt.
std::map<std::string, java::NativeHook> Phone::JavaHooks() {
    std::weak_ptr<Shared> weak = shared_;
    std::map<std::string, java::NativeHook> hooks;
    // Arguments are the text and a length flag. "1" means a long toast; another value or a missing
    // flag means a short one, and missing text becomes an empty toast.
    hooks["toast.show"] = [weak](const std::vector<std::string>& a) -> std::optional<std::string> {
        if (auto s = weak.lock()) {
            double seconds = a.size() > 1 && a[1] == "1" ? kLongToastSeconds : kShortToastSeconds;
            std::lock_guard lock(s->m);
            s->inbox.push_back({a.empty() ? std::string() : a[0], seconds});
        }
        return std::nullopt;
    };
    // Answers "launchable", "installed" (present but not launchable) or "absent". The game's own
    // package is checked first and needs no entry in the list.
    hooks["package.state"] = [weak](const std::vector<std::string>& a) -> std::optional<std::string> {
        auto s = weak.lock();
        if (!s || a.empty()) return std::string("absent");
        std::lock_guard lock(s->m);
        if (a[0] == s->packageId) return std::string("launchable");
        for (const auto& app : s->apps)
            if (app.package == a[0]) return std::string(app.launchable ? "launchable" : "installed");
        return std::string("absent");
    };
    hooks["app.package"] = [weak](const std::vector<std::string>&) -> std::optional<std::string> {
        auto s = weak.lock();
        if (!s) return std::nullopt;
        std::lock_guard lock(s->m);
        return s->packageId;
    };
    hooks["log.error"] = [](const std::vector<std::string>& a) -> std::optional<std::string> {
        if (!a.empty()) Log::Error(a[0]);
        return std::nullopt;
    };
    return hooks;
}

// Queues the toast in the inbox the Java hook uses, so both sources keep one order; nothing
// appears until a Step.
void Phone::ShowToast(const std::string& text, double seconds) {
    std::lock_guard lock(shared_->m);
    shared_->inbox.push_back({text, seconds});
}

// The game's own package counts as installed and launchable without being listed. `launchable` may
// be null; for an unknown package it is set to false.
bool Phone::IsInstalled(const std::string& package, bool* launchable) const {
    std::lock_guard lock(shared_->m);
    bool found = package == shared_->packageId, launch = found;
    for (const auto& app : shared_->apps)
        if (app.package == package) found = true, launch = app.launchable;
    if (launchable) *launchable = launch;
    return found;
}

// Adds up the three stages of a toast: inbox, queue and display. One on screen, two queued and one
// in the inbox make 4.
size_t Phone::pendingToasts() const {
    std::lock_guard lock(shared_->m);
    return shared_->inbox.size() + toasts_.size() + (toast_ ? 1 : 0);
}

// ---------------------------------------------------------------- frame

void Phone::BeginFrame(double now, double dt) {
    // Set before input is handled, because a press on Close compares now_ with the ad's start to
    // choose how the ad ended.
    now_ = now;
    dt_ = dt;
    // The layer has no per-frame steps of its own (and its clock is this
    // one), so it is never begun as a frame: only its input is handled.
    ui::HandleInput(*layer_);
}

void Phone::Step() {
    // Called before the inbox is drained, so toasts posted during the call are taken up in this
    // same Step. It must stay outside the lock: a hook running meanwhile needs that mutex.
    if (syncUiThread) syncUiThread();
    {
        // The lock ends with this block. Held any longer, a callback below that reached ShowToast
        // would lock a std::mutex its own thread already holds.
        std::lock_guard lock(shared_->m);
        while (!shared_->inbox.empty()) {
            toasts_.push_back(std::move(shared_->inbox.front()));
            shared_->inbox.pop_front();
        }
    }
    // Runs before the three steps below, so an ad shown or ended here is already reflected in what
    // they draw this frame.
    ads_->host().Advance(now_);
    StepFullScreen();
    StepToasts();
    StepInspector();
    layer_->FinishFrame();
    // What the banners at the bottom edge cover, from the screen's bottom edge, for a game
    // that keeps its play area above them.
    float bottom = 0;
    for (const Banner& b : banners_)
        if (BottomEdge(b.spec.slot) && b.root) bottom += b.spec.sizeDp.y * kDp;
    Screen& screen = layer_->screen();
    const ui::PixelRect area = ui::ReferenceRect(*layer_);
    // Converts to screen pixels and adds the letterbox strip under the reference area. With a
    // screen 2400 high, an area of 1920, a scale of 1 and one 50 dp banner, that is 240 + 150 =
    // 390. Without a bottom banner the result is 0, letterbox or not.
    screen.SetCoveredBottom(
        bottom > 0 ? (static_cast<float>(screen.height()) - area.h) * 0.5f + bottom * ui::Scale(*layer_) : 0);
}

// ---------------------------------------------------------------- toasts

void Phone::StepToasts() {
    // The small tolerance absorbs rounding in summed frame times: ten steps of 0.1 add up to
    // slightly less than 1, and a one-second toast should still end on the tenth.
    if (SceneObject* t = toast_.get(); t && now_ - toastStart_ >= toastSeconds_ - 1e-9) {
        layer_->Remove(t);
        toast_ = nullptr;
    }
    // One toast shows at a time, and the next may start in the same step that removed the last.
    // Its time runs from here, not from when it was queued.
    if (!toast_ && !toasts_.empty()) {
        Toast next = std::move(toasts_.front());
        toasts_.pop_front();
        // A dark pill sized to its text, a little above the bottom edge.
        constexpr float kText = 42, kHeight = 112;
        // Estimates the width from the character count instead of measuring it: 10 characters give
        // 231 + 112 = 343. Short texts stop at 240, and from 39 characters on the pill stays at
        // 1000.
        float w = std::clamp(static_cast<float>(CodePoints(next.text)) * kText * 0.55f + 112.0f, 240.0f, 1000.0f);
        SceneObject* root = layer_->CreateObject("Toast", nullptr, Space::Screen);
        root->order = kToastOrder;
        auto& r = root->Add<UiRect>();
        r.anchor = {0.5f, 0.0f};
        r.size = {w, kHeight};

        auto& pill = root->Add<Sprite>();
        pill.shape = Sprite::Shape::RoundRect;
        pill.size = {w, kHeight};
        pill.corner = 0.5f;
        pill.color = {0.16f, 0.16f, 0.17f, 0.92f};
        Label(*layer_, root, "text", {0, 0}, next.text, kText, {0.96f, 0.96f, 0.96f, 1}, false);
        toast_ = root;
        toastStart_ = now_;
        toastSeconds_ = next.seconds;
        Emit("toast " + next.text);
    }
    // As high as a toast sits on a phone, or above the banners at the bottom;
    // fading in and out over a tenth of its time, at most 0.2 s.
    if (SceneObject* t = toast_.get()) {
        // Worked out anew in each step, so a visible toast moves when a bottom banner comes or
        // goes. One 50 dp banner gives 150 + 60 + 56 = 266, above the usual 240.
        float bottom = 0;
        for (const Banner& b : banners_)
            if (BottomEdge(b.spec.slot)) bottom += b.spec.sizeDp.y * kDp;
        t->localPosition.y = std::max(240.0f, bottom + 60 + t->Get<UiRect>()->size.y * 0.5f);
        double age = now_ - toastStart_, fade = std::min(0.2, toastSeconds_ * 0.1);
        // The smaller of time shown and time left drives the fade, so one formula covers both
        // ends. For a 2 s toast the fade is 0.2 s, and at age 0.05 or 1.95 the alpha is 0.25.
        float a = static_cast<float>(std::clamp(std::min(age, toastSeconds_ - age) / fade, 0.0, 1.0));
        // A toast of zero length has a zero fade and the division above has no usable result, so
        // it is drawn opaque.
        if (fade <= 0) a = 1;
        t->Get<Sprite>()->color.a = 0.92f * a;
        if (auto* c = t->FindChild("text")) c->Get<TextLabel>()->color.a = a;
    }
}

// ---------------------------------------------------------------- banners

void Phone::ShowBanner(const ads::BannerSpec& spec) {
    // Keeps at most one banner per key. A replaced banner loses its place and joins the end of its
    // edge's stack.
    HideBanner(spec.key);
    Engine& e = *layer_;
    Vec2 size{spec.sizeDp.x * kDp, spec.sizeDp.y * kDp};
    BannerColours c = BannerColoursOf(spec.network);
    std::string name = "AdBanner_" + std::string(1, spec.network);
    // A slightly rounded strip (drawn from a cached shape, which is cheaper than a plain fill).
    SceneObject* root = Box(e, nullptr, name.c_str(), {0, 0}, size, c.back, Sprite::Shape::RoundRect, 0.04f);
    root->order = kBannerOrder;
    root->Get<UiRect>()->blocksInput = true;
    // Copied because the button outlives this call, while `spec` is just the caller's reference.
    auto click = spec.onClick;
    root->Add<Button>().onPress = [click] {
        if (click) click();
    };
    float h = size.y, w = size.x;
    float icon = h * 0.62f;
    float left = -w * 0.5f;
    // A thin rule on the inner edge, so a light strip stands off the game.
    Box(e, root, "edge", {0, TopEdge(spec.slot) ? -h * 0.5f + 2 : h * 0.5f - 2}, {w, 4}, {0, 0, 0, 0.18f});
    SceneObject* ic =
        Box(e, root, "icon", {left + 36 + icon * 0.5f, 0}, {icon, icon}, c.icon, Sprite::Shape::RoundRect, 0.22f);
    Box(e, ic, "glyph", {0, 0}, {icon * 0.5f, icon * 0.5f}, {1, 1, 1, 0.9f}, Sprite::Shape::Circle);
    float textX = left + 36 + icon + 28;
    // Text follows the strip's height up to a cap: a 50 dp strip (150 high) gets 39 and 27, a 90
    // dp strip gets the caps 46 and 32.
    float title = std::min(46.0f, h * 0.26f), sub = std::min(32.0f, h * 0.18f);
    Label(e, root, "title", {textX, h * 0.13f}, spec.label, title, c.title, true, TextLabel::Align::Left);
    Label(e, root, "subtitle", {textX, -h * 0.2f}, NetworkName(spec.network) + " \u00b7 test ad", sub, c.subtitle,
          false, TextLabel::Align::Left);
    Vec2 cta{std::min(220.0f, w * 0.24f), std::min(96.0f, h * 0.56f)};
    SceneObject* b = Box(e, root, "cta", {w * 0.5f - 30 - cta.x * 0.5f, 0}, cta, c.cta, Sprite::Shape::RoundRect, 0.5f);
    Label(e, b, "label", {0, 0}, "OPEN", std::min(36.0f, cta.y * 0.42f), c.ctaText);
    SceneObject* badge =
        Box(e, root, "badge", {left + 34, h * 0.5f - 24}, {56, 34}, Rgb(0xf6c343), Sprite::Shape::RoundRect, 0.3f);
    Label(e, badge, "label", {0, 0}, "Ad", 24, Rgb(0x1a1a1a));
    // The strip was built at (0, 0) without an anchor for its slot; LayoutBanners places it, so it
    // has to be in the list first.
    banners_.push_back({spec, Ref<SceneObject>(root)});
    LayoutBanners();
}

// An unknown key does nothing, which ShowBanner relies on. After a removal the remaining banners
// close the gap.
void Phone::HideBanner(const std::string& key) {
    auto it = std::find_if(banners_.begin(), banners_.end(), [&](const Banner& b) { return b.spec.key == key; });
    if (it == banners_.end()) return;
    if (SceneObject* r = it->root.get()) layer_->Remove(r);
    banners_.erase(it);
    LayoutBanners();
}

void Phone::LayoutBanners() {
    // Banners on the same edge stack inwards in the order they appeared.
    float top = 0, bottom = 0;
    // Left, centre and right slots of an edge share one running height, so a TopLeft and a
    // TopRight banner also stack instead of sitting side by side.
    for (Banner& b : banners_) {
        SceneObject* r = b.root.get();
        if (!r) continue;
        Vec2 size{b.spec.sizeDp.x * kDp, b.spec.sizeDp.y * kDp};
        auto* rect = r->Get<UiRect>();
        // Offset from the anchor to the banner's centre: a 960 wide banner anchored left gets x =
        // 480, which puts its left side on the screen's edge.
        float x = 0;
        switch (b.spec.slot) {
            case ads::Slot::TopLeft:
            case ads::Slot::BottomLeft:
                rect->anchor.x = 0;
                x = size.x * 0.5f;
                break;
            case ads::Slot::TopRight:
            case ads::Slot::BottomRight:
                rect->anchor.x = 1;
                x = -size.x * 0.5f;
                break;
            default: rect->anchor.x = 0.5f; break;
        }
        if (TopEdge(b.spec.slot)) {
            rect->anchor.y = 1;
            // Measured down from the top edge: with two banners 150 high, the first is centred at
            // -75 and the second at -225.
            r->localPosition = {x, -top - size.y * 0.5f, 0};
            top += size.y;
        } else if (BottomEdge(b.spec.slot)) {
            rect->anchor.y = 0;
            r->localPosition = {x, bottom + size.y * 0.5f, 0};
            bottom += size.y;
        } else {
            rect->anchor.y = 0.5f;
            r->localPosition = {x, 0, 0};
        }
    }
}

// ---------------------------------------------------------------- full-screen ads

bool Phone::ShowFullScreen(ads::FullScreenSpec spec) {
    // One full-screen ad at a time: a second request is refused without calling its onEnd, and the
    // caller learns of it from the result.
    if (fullScreen_) return false;
    Engine& e = *layer_;
    Palette p = PaletteOf(spec.network);
    bool rewarded = spec.kind == ads::Kind::Rewarded;
    auto fs = std::make_unique<FullScreen>();
    fs->start = now_;

    // The backdrop covers the whole screen, letterbox included, and takes every press.
    SceneObject* root = Box(e, nullptr, "Ad", {0, 0}, {4000, 4000}, p.backdrop);
    root->order = kFullScreenOrder;
    root->Get<UiRect>()->blocksInput = true;

    SceneObject* card = Box(e, root, "creative", {0, 40}, {940, 1380}, p.card, Sprite::Shape::RoundRect, 0.06f);
    card->Get<Sprite>()->shade = p.cardShade;
    // The creative's art: a bright disc with rings, a few sparks.
    Box(e, card, "halo", {0, 300}, {560, 560}, {1, 1, 1, 0.08f}, Sprite::Shape::Circle);
    Box(e, card, "ring", {0, 300}, {440, 440}, {1, 1, 1, 0.22f}, Sprite::Shape::Ring)->Get<Sprite>()->inner = 0.86f;
    Box(e, card, "disc", {0, 300}, {320, 320}, p.accent, Sprite::Shape::Circle);
    Label(e, card, "mark", {0, 300}, rewarded ? "\u2605" : std::string(1, spec.network), 170, p.ctaText);
    const Vec2 sparks[] = {{-300, 480}, {310, 420}, {-250, 120}, {280, 170}};
    const float sparkSize[] = {44, 30, 26, 38};
    for (int i = 0; i < 4; ++i)
        Box(e, card, "spark", sparks[i], {sparkSize[i], sparkSize[i]}, {1, 1, 1, 0.7f}, Sprite::Shape::Circle);
    Label(e, card, "headline", {0, -10}, spec.label, 52, p.text);
    Label(e, card, "body", {0, -100},
          rewarded ? "Watch to the end to earn your reward." : "This is a test ad. Tap to learn more.", 36, p.subtle,
          false);
    Label(e, card, "rating", {0, -200}, "\u2605\u2605\u2605\u2605\u2606   4.6   \u00b7   Free", 40, p.accent, false);
    SceneObject* cta = Box(e, card, "Action", {0, -400}, {600, 150}, p.accent, Sprite::Shape::RoundRect, 0.5f);
    Label(e, cta, "label", {0, 0}, rewarded ? "PLAY NOW" : "INSTALL", 52, p.ctaText);
    // A copy for the button, since `spec` is moved into the FullScreen record below.
    auto click = spec.onClick;
    cta->Add<Button>().onPress = [click] {
        if (click) click();
    };
    Label(e, root, "network", {0, -780}, NetworkName(spec.network) + " \u00b7 test ad", 34, p.subtle, false);
    SceneObject* badge = Box(e, root, "badge", {-470, 880}, {76, 46}, Rgb(0xf6c343), Sprite::Shape::RoundRect, 0.3f);
    Label(e, badge, "label", {0, 0}, "Ad", 30, Rgb(0x1a1a1a));

    if (rewarded) {
        SceneObject* pill =
            Box(e, root, "countdown", {-230, 880}, {340, 84}, {0, 0, 0, 0.55f}, Sprite::Shape::RoundRect, 0.5f);
        fs->countdown = Label(e, pill, "label", {0, 0}, "", 36, {1, 1, 1, 1});
        Box(e, root, "track", {0, -930}, {kRefW, 16}, {1, 1, 1, 0.18f});
        // Starts with no width at the left edge; StepFullScreen widens it.
        SceneObject* bar = Box(e, root, "progress", {-kRefW * 0.5f, -930}, {0, 16}, p.accent);
        fs->progress = bar;
    }
    // Until the close button comes, a small dimmed count where it will be.
    SceneObject* hint = Box(e, root, "wait", {440, 870}, {96, 96}, {0, 0, 0, 0.45f}, Sprite::Shape::Circle);
    Label(e, hint, "label", {0, 0}, "", 38, {1, 1, 1, 0.8f});
    fs->hint = hint;
    SceneObject* close = Box(e, root, "Close", {440, 870}, {112, 112}, {0, 0, 0, 0.7f}, Sprite::Shape::Circle);
    close->Get<Sprite>()->outline = {1, 1, 1, 0.85f};
    close->Get<Sprite>()->outlineWidth = 0.05f;
    Label(e, close, "label", {0, 4}, "\u00d7", 72, {1, 1, 1, 1});
    close->Add<Button>().onPress = [this] {
        if (!fullScreen_) return;
        // Input is handled before Step, so Close can be pressed in the very frame in which the
        // time runs out, before StepFullScreen has ended the ad. That press still counts as
        // Finished and not as Skipped.
        bool ranOut = now_ - fullScreen_->start >= fullScreen_->spec.seconds - 1e-9;
        if (fullScreen_->spec.kind != ads::Kind::Rewarded) EndFullScreen(ads::End::Closed);
        else EndFullScreen(ranOut ? ads::End::Finished : ads::End::Skipped);
    };
    close->SetActive(false);
    fs->close = close;
    fs->root = root;
    fs->spec = std::move(spec);
    fullScreen_ = std::move(fs);
    // Sets the counts and the close button for age 0, so the first frame drawn is already right.
    // fullScreen_ must be assigned by now, as this call reads it.
    StepFullScreen();
    if (onCover) onCover(true);
    return true;
}

void Phone::StepFullScreen() {
    if (!fullScreen_) return;
    FullScreen& fs = *fullScreen_;
    double age = now_ - fs.start;
    bool rewarded = fs.spec.kind == ads::Kind::Rewarded;
    // The age > 0 test keeps a rewarded ad of zero length from ending inside ShowFullScreen, where
    // onEnd and onCover(false) would run before onCover(true). Such an ad ends on the first Step
    // with a later clock.
    if (rewarded && age > 0 && age >= fs.spec.seconds - 1e-9) {
        // Destroys the record that `fs` refers to, so nothing after this may use it.
        EndFullScreen(ads::End::Finished);
        return;
    }
    bool closable = age >= fs.spec.closeSeconds - 1e-9;
    if (SceneObject* c = fs.close.get()) c->SetActive(closable);
    if (SceneObject* h = fs.hint.get()) {
        h->SetActive(!closable);
        // Rounds up to whole seconds: with closeSeconds 5 the count is 5 at age 0, 4 at age 1 and
        // 1 at age 4.2. The tolerance stops rounding noise from holding a number for an extra
        // frame.
        int left = static_cast<int>(std::ceil(fs.spec.closeSeconds - age - 1e-9));
        if (auto* l = h->FindChild("label")) l->Get<TextLabel>()->text = std::to_string(std::max(left, 1));
    }
    if (rewarded) {
        int left = std::max(1, static_cast<int>(std::ceil(fs.spec.seconds - age - 1e-9)));
        if (SceneObject* c = fs.countdown.get()) c->Get<TextLabel>()->text = "Reward in " + std::to_string(left) + " s";
        if (SceneObject* bar = fs.progress.get()) {
            // Halfway through, the bar is 540 wide and centred at -540 + 270 = -270, so its left
            // end stays at the screen's edge while it grows.
            float w = kRefW * static_cast<float>(std::clamp(age / fs.spec.seconds, 0.0, 1.0));
            bar->Get<Sprite>()->size.x = w;
            bar->Get<UiRect>()->size.x = w;
            bar->localPosition.x = -kRefW * 0.5f + w * 0.5f;
        }
    }
}

void Phone::EndFullScreen(ads::End end) {
    if (!fullScreen_) return;
    // Taken out before the callbacks run: onEnd may then show the next ad, and a nested call to
    // this method returns at once. The local owner keeps the spec alive while its onEnd executes.
    // onCover(false) comes first, so an ad shown from onEnd leaves the game covered.
    std::unique_ptr<FullScreen> fs = std::move(fullScreen_);
    if (SceneObject* r = fs->root.get()) layer_->Remove(r);
    if (onCover) onCover(false);
    if (fs->spec.onEnd) fs->spec.onEnd(end);
}

// ---------------------------------------------------------------- inspector

void Phone::SetInspectorShown(bool shown) {
    // Turning the inspector on draws nothing here; the next Step builds the panel. Turning it off
    // also clears the remembered lines.
    inspector_ = shown;
    ads_->host().inspecting = shown;
    if (!shown) {
        if (SceneObject* r = inspectorRoot_.get()) layer_->Remove(r);
        inspectorRoot_ = nullptr;
        inspectorText_.clear();
    }
}

// Collects the text in each step while shown, but rebuilds the panel's objects just when the text
// differs from what is on screen or no panel exists.
void Phone::StepInspector() {
    if (!inspector_) return;
    // The lines as they stand in this frame: each network's record is its own, kept as it
    // acts (the game, paused under a full-screen ad, hears the notifications later).
    std::vector<std::string> lines{"Ads inspector"};
    for (char code : {'A', 'I', 'U'}) {
        ads::Status s = ads_->status(code);
        // The double spaces and bars are what Rows breaks at, so a new field needs the same
        // separators.
        lines.push_back(std::string(1, code) + "  " + (s.initialised ? "initialised" : "not initialised") +
                        "  |  shows " + std::to_string(s.shows) +
                        "  |  loaded: " + (s.loaded.empty() ? "-" : s.loaded));
        std::string last = s.lastNotification.empty() ? "-" : s.lastNotification;
        if (s.waiting > 0) last += " (" + std::to_string(s.waiting) + " not heard by the game yet)";
        // The four leading spaces mark a detail line; the row loop below tests for them, strips
        // them and turns them into an indent and a dimmer colour.
        lines.push_back("    last: " + last + "  |  error: " + (s.lastError.empty() ? "-" : s.lastError));
    }
    for (const auto& [key, text] : ads_->host().inspectorLines()) lines.push_back(key + ": " + text);
    if (lines == inspectorText_ && inspectorRoot_) return;

    // Each line within the panel's width: a long one goes on under itself, indented.
    constexpr float kLine = 46, kText = 30, kWidth = 1040, kPad = 24, kIndent = 40;
    struct Row {
        std::string text;
        Color color;
        bool bold;
        float x;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool title = i == 0, detail = lines[i].rfind("    ", 0) == 0;
        const Color c = title ? Rgb(0xffd166) : detail ? Rgb(0xb8c0cc) : Rgb(0xf2f4f8);
        const float x = detail ? kIndent : 0;
        const std::string text = detail ? lines[i].substr(4) : lines[i];
        const float room = kWidth - 2 * kPad - x;
        const std::vector<std::string> parts = Rows(text, room, room - kIndent, kText, title);
        for (size_t n = 0; n < parts.size(); ++n) rows.push_back({parts[n], c, title, n ? x + kIndent : x});
    }
    // The extra 36 is the 18 left free above the first row and below the last. The least content,
    // a title and two lines for each of three networks, gives 7 * 46 + 36 = 358.
    float h = kLine * static_cast<float>(rows.size()) + 36;
    if (SceneObject* r = inspectorRoot_.get()) layer_->Remove(r);
    Engine& e = *layer_;
    SceneObject* root = Box(e, nullptr, "Inspector", {0, 0}, {kWidth, h}, {0.05f, 0.06f, 0.08f, 0.82f},
                            Sprite::Shape::RoundRect, 0.03f);
    root->order = kInspectorOrder;
    auto* rect = root->Get<UiRect>();
    rect->anchor = {0.5f, 0.5f};
    // Below the banners at the top.
    float top = 0;
    for (const Banner& b : banners_)
        if (TopEdge(b.spec.slot)) top += b.spec.sizeDp.y * kDp;
    // Puts the panel's top 24 below the lowest top banner. With no banner and a height of 358 its
    // centre is at 960 - 24 - 179 = 757.
    root->localPosition = {0, kRefH * 0.5f - top - 24 - h * 0.5f, 0};
    for (size_t i = 0; i < rows.size(); ++i)
        Label(e, root, "line",
              {-kWidth * 0.5f + kPad + rows[i].x, h * 0.5f - 18 - kLine * (static_cast<float>(i) + 0.5f)}, rows[i].text,
              kText, rows[i].color, rows[i].bold, TextLabel::Align::Left);
    inspectorRoot_ = root;
    inspectorText_ = std::move(lines);
}

}  // namespace pv::phone
