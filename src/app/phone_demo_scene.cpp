/*
 * Builds a scene that tries out the simulated phone's three ad networks and its toasts. One
 * component starts the networks, listens to their callbacks and turns what they report into short
 * notes, which go to the log and to a three-line panel on the screen. Three buttons call into the
 * same component for a toast, an interstitial and a rewarded video. Callbacks and buttons hold a
 * Ref to the component and do nothing when get() returns null.
 */
#include "app/phone_demo_scene.h"

#include <deque>

#include "platform/ads/networks.h"
#include "platform/engine/system.h"
#include "platform/engine/trace_fields.h"
#include "platform/java/java.h"
#include "platform/java/jni/java_jni.h"
#include "platform/log/log.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {

namespace {

/// Asks the phone for a toast the way an Android app does: on the UI thread,
/// through the activity, Toast.makeText(...).show().
void ToastThroughJava(const std::string& text) {
    using java::Class;
    using java::Object;
    Object activity = Class::Find(java::kPlayerClass).GetStaticObjectField("currentActivity", "Landroid/app/Activity;");
    // The Runnable captures the activity and the text by value, because it may run on the UI
    // thread after this function has returned.
    activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V", {java::NewRunnable([activity, text] {
                          Log::Info("Toast made on the UI thread");
                          Object context = activity.CallObject("getApplicationContext", "()Landroid/content/Context;");
                          Class toast = Class::Find("android.widget.Toast");
                          Object t = toast.CallStaticObject(
                              "makeText", "(Landroid/content/Context;Ljava/lang/CharSequence;I)Landroid/widget/Toast;",
                              {context, java::NewString(text), toast.GetStaticIntField("LENGTH_SHORT")});
                          // makeText only builds the toast; nothing appears until show is called.
                          t.CallVoid("show", "()V");
                      })});
}

/// Drives the three networks and shows what they say.
class PhoneShowcase : public Component {
public:
    // Counts the notes made, not the lines on screen, so it keeps rising after the panel is full.
    int32_t notifications = 0;
    // Goes up only for a rewarded video watched to its end.
    int32_t rewards = 0;
    // Set by BuildPhoneDemoScene once the panel's lines exist. While it is empty, notes are still
    // counted, logged and kept.
    Ref<SceneObject> status;

    void OnStart() override {
        Ref<PhoneShowcase> self(this);
        ads::Networks& n = engine().ads();

        // Network A: child-directed requests, a banner once it is ready, an interstitial loading.
        n.a().SetRequestConfiguration({true});
        // Comes after the request configuration, so that it is in force before the first ad
        // request. The banner and the interstitial wait in StartA until this callback reports that
        // the network is ready.
        n.a().Initialize([self](const ads::a::InitializationStatus&) {
            if (auto* s = self.get()) s->StartA();
        });

        // Network I: a banner at the bottom; it makes rewarded videos available by itself.
        auto& i = n.i();
        i.SetClientSideCallbacks(true);
        i.ValidateIntegration();
        i.SetUserId(engine().system().deviceId());
        i.Init("pellavine-demo");
        // The banner handlers are connected before LoadBanner is called, so that a result cannot
        // arrive with nobody listening.
        i.bannerLoaded.Connect([self] {
            if (auto* s = self.get()) s->Note("I banner loaded");
        });
        i.bannerLoadFailed.Connect([self](const ads::i::Error& e) {
            if (auto* s = self.get()) s->Note("I banner failed: " + e.ToString());
        });
        i.rewardedVideoAvailabilityChanged.Connect([self](bool on) {
            if (auto* s = self.get()) s->Note(std::string("I rewarded available: ") + (on ? "yes" : "no"));
        });
        i.LoadBanner(ads::i::BannerSize::Banner(), ads::i::kBottom);
        i.DisplayBanner();

        // Network U: a banner at the bottom left and a rewarded video, once it has started.
        listener_ = std::make_shared<Listener>(self);
        // listener_ has to be set before this call, because OnInitializationComplete hands the
        // same pointer on to Load.
        n.u().Initialize("pellavine-demo", false, true, listener_);
    }

    // Keeps the newest three lines, oldest on top: a fourth note pushes the first one out. While
    // there are fewer than three, the remaining labels are set to an empty text.
    void Note(const std::string& line) {
        ++notifications;
        Log::Info(line);
        lines_.push_back(line);
        while (lines_.size() > 3) lines_.pop_front();
        // Takes the panel's first three children to be its line labels, so another child must not
        // be added ahead of them.
        if (SceneObject* st = status.get())
            for (size_t k = 0; k < 3; ++k)
                if (SceneObject* l = st->child(k)) l->Get<TextLabel>()->text = k < lines_.size() ? lines_[k] : "";
    }

    // On another platform this leaves a note and never reaches the Java calls. A JavaError thrown
    // while the toast is being requested becomes a note too, so pressing the button does not end
    // the run.
    void Toast(const std::string& text = "Hello from the phone") {
        if (!engine().system().isPhone()) {
            Note("toasts need the phone platform");
            return;
        }
        try {
            ToastThroughJava(text);
        } catch (const java::JavaError& e) { Note(std::string("toast failed: ") + e.what()); }
    }

    // The pointer is null until StartA has run, and after that the ad may still be loading; both
    // cases end in the same note.
    void ShowInterstitial() {
        if (interstitial_ && interstitial_->IsLoaded()) interstitial_->Show();
        else Note("A interstitial not ready");
    }

    // Makes no readiness check of its own: the outcome arrives through the listener as a start, a
    // failure or a completion.
    void ShowRewarded() { engine().ads().u().Show("Rewarded_Android", listener_); }

    void TraceFields(trace::Fields& out) const override {
        trace::Add(out, "notifications", notifications);
        trace::Add(out, "rewards", rewards);
    }

private:
    // The component owns the listener through a shared_ptr, and the listener points back through a
    // Ref, which it tests in each callback before touching the component.
    struct Listener final : ads::u::Listener {
        explicit Listener(Ref<PhoneShowcase> s) : self(std::move(s)) {}
        Ref<PhoneShowcase> self;
        void OnInitializationComplete() override {
            auto* s = self.get();
            if (!s) return;
            s->Note("U initialised");
            auto& u = s->engine().ads().u();
            u.SetBannerPosition(ads::u::BannerPosition::BottomLeft);
            u.LoadBanner("Banner_Android", {[r = self] {
                                                if (auto* s = r.get()) s->Note("U banner loaded");
                                            },
                                            [r = self](const std::string& m) {
                                                if (auto* s = r.get()) s->Note("U banner error: " + m);
                                            }});
            // Asked for straight after the load request, without waiting for the loaded callback,
            // which only writes a note.
            u.ShowBanner("Banner_Android");
            u.Load("Rewarded_Android", s->listener_);
        }
        void OnPlacementLoaded(const std::string& id) override {
            if (auto* s = self.get()) s->Note("U loaded " + id);
        }
        void OnPlacementFailedToLoad(const std::string& id, ads::u::LoadError, const std::string& m) override {
            if (auto* s = self.get()) s->Note("U failed to load " + id + ": " + m);
        }
        void OnShowStart(const std::string& id) override {
            if (auto* s = self.get()) s->Note("U show start " + id);
        }
        void OnShowFailure(const std::string& id, ads::u::ShowError, const std::string& m) override {
            if (auto* s = self.get()) s->Note("U show failed " + id + ": " + m);
        }
        void OnShowComplete(const std::string& id, ads::u::ShowCompletion result) override {
            auto* s = self.get();
            if (!s) return;
            // A skipped video still ends up in this callback, so the result has to be tested
            // before a reward is counted.
            bool finished = result == ads::u::ShowCompletion::Completed;
            s->Note("U show complete " + id + (finished ? " finished" : " skipped"));
            if (finished) {
                ++s->rewards;
                s->Toast("Coins_reward");
            }
            // Runs after a finished and a skipped video alike, so that another one is requested
            // for the next press.
            s->engine().ads().u().Load(id, s->listener_);
        }
    };

    // Called from the network's initialisation callback, so no ad of network A is created before
    // then.
    void StartA() {
        Ref<PhoneShowcase> self(this);
        Note("A initialised");
        auto& a = engine().ads().a();
        // Held in a member because the view is needed beyond this function. Its handlers are
        // connected before LoadAd, so that neither outcome is missed.
        banner_ = a.CreateBannerView("demo-banner", {320, 100}, ads::a::AdPosition::Top);
        banner_->onLoaded.Connect([self] {
            if (auto* s = self.get()) s->Note("A banner loaded");
        });
        banner_->onFailedToLoad.Connect([self](const ads::a::AdError& e) {
            if (auto* s = self.get()) s->Note("A banner failed: " + e.ToString());
        });
        banner_->LoadAd({});
        banner_->Show();
        LoadInterstitial();
    }

    // Makes a new ad object with handlers of its own for each round. Closing one interstitial
    // calls this again, which replaces interstitial_ and starts the next load; until that
    // finishes, ShowInterstitial reports that it is not ready.
    void LoadInterstitial() {
        Ref<PhoneShowcase> self(this);
        interstitial_ = engine().ads().a().CreateInterstitialAd("demo-interstitial");
        interstitial_->onLoaded.Connect([self] {
            if (auto* s = self.get()) s->Note("A interstitial loaded");
        });
        interstitial_->onFailedToLoad.Connect([self](const ads::a::AdError& e) {
            if (auto* s = self.get()) s->Note("A interstitial failed: " + e.ToString());
        });
        interstitial_->onOpening.Connect([self] {
            if (auto* s = self.get()) s->Note("A interstitial opening");
        });
        interstitial_->onClosed.Connect([self] {
            if (auto* s = self.get()) {
                s->Note("A interstitial closed");
                s->LoadInterstitial();
            }
        });
        interstitial_->LoadAd({});
    }

    std::shared_ptr<ads::a::BannerView> banner_;
    std::shared_ptr<ads::a::InterstitialAd> interstitial_;
    std::shared_ptr<Listener> listener_;
    std::deque<std::string> lines_;
};

// The touch area, the drawn shape and the label's area are separate components, each given the
// same 600 x 140. A change of size has to be made in all of them, or the visible button and the
// area that reacts drift apart.
SceneObject* DemoButton(Engine& e, const char* name, const char* text, float y, uint32_t colour,
                        std::function<void()> press) {
    auto* b = e.CreateObject(name, nullptr, Space::Screen);
    b->localPosition = {0, y, 0};
    b->Add<UiRect>().size = {600, 140};
    auto& s = b->Add<Sprite>();
    s.shape = Sprite::Shape::RoundRect;
    s.size = {600, 140};
    s.corner = 0.4f;
    s.color = Rgb(colour);
    auto* label = e.CreateObject("label", b);
    label->Add<UiRect>().size = {600, 140};
    auto& t = label->Add<TextLabel>();
    t.text = text;
    t.size = 54;
    b->Add<Button>().onPress = std::move(press);
    return b;
}

}  // namespace

void BuildPhoneDemoScene(Engine& e) {
    auto* cam = e.CreateObject("Main Camera");
    cam->localPosition = {0, 0, -10};
    auto& c = cam->Add<Camera>();
    c.halfHeight = 5;
    c.background = Rgb(0x17324a);

    auto* title = e.CreateObject("title");
    // The title and subtitle are not created in screen space like the buttons, so they use the
    // camera's units: with a half height of 5, a y of 2.6 is about halfway from the centre to the
    // top. That is also why their text sizes are fractions while the buttons use 54.
    title->localPosition = {0, 2.6f, 0};
    auto& tl = title->Add<TextLabel>();
    tl.text = "Pellavine phone demo";
    tl.size = 0.42f;
    auto* sub = e.CreateObject("subtitle");
    sub->localPosition = {0, 2.05f, 0};
    auto& sl = sub->Add<TextLabel>();
    sl.text = "ads and toasts of the simulated phone";
    sl.size = 0.24f;
    sl.bold = false;
    sl.color = Rgb(0xb8cde0);

    auto* host = e.CreateObject("PhoneShowcase");
    auto& show = host->Add<PhoneShowcase>();
    // The buttons keep this Ref and not the plain reference, so that a press can test whether the
    // component is still there.
    Ref<PhoneShowcase> ref(&show);
    // The three buttons sit 180 apart, at 200, 20 and -160; with a height of 140 that leaves gaps
    // of 40.
    DemoButton(e, "Toast", "Toast", 200, 0x06a77d, [ref] {
        if (auto* s = ref.get()) s->Toast();
    });
    DemoButton(e, "Interstitial", "Interstitial", 20, 0x2f6fde, [ref] {
        if (auto* s = ref.get()) s->ShowInterstitial();
    });
    DemoButton(e, "Rewarded", "Rewarded video", -160, 0xd1495b, [ref] {
        if (auto* s = ref.get()) s->ShowRewarded();
    });

    auto* status = e.CreateObject("status", nullptr, Space::Screen);
    status->localPosition = {0, -390, 0};
    status->Add<UiRect>().size = {960, 170};
    auto& bg = status->Add<Sprite>();
    bg.shape = Sprite::Shape::RoundRect;
    bg.size = {960, 170};
    bg.corner = 0.15f;
    bg.color = {0, 0, 0, 0.28f};
    for (int k = 0; k < 3; ++k) {
        auto* l = e.CreateObject("line", status);
        // Gives y values of 50, 0 and -50, from top to bottom in the order in which Note fills the
        // lines. At a height of 44 each, they stay 6 apart and fit in the panel's 170.
        l->localPosition = {0, 50.0f - 50.0f * static_cast<float>(k), 0};
        l->Add<UiRect>().size = {900, 44};
        auto& t = l->Add<TextLabel>();
        t.size = 34;
        t.bold = false;
        t.color = Rgb(0xe6eef5);
    }
    // Assigned last, when the three labels are in place, so that Note never finds a half-built
    // panel.
    show.status = status;
}

}  // namespace pv
