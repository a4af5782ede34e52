#include "platform/ads/ads.h"

#include <algorithm>

namespace pv::ads {

namespace {
int Index(char code) { return code == 'A' ? 0 : code == 'I' ? 1 : 2; }

/// Each network draws from a generator of its own, so that one network's
/// loads never shift another's draws (nor the game's).
uint64_t NetworkSeed(uint64_t seed, char code) { return seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(code); }
}  // namespace

NetworkProfile Profiles::Defaults(char code) {
    NetworkProfile p;
    switch (code) {
        case 'A':
            p.initSeconds = 0.3;
            p.loadSeconds = 0.8;
            p.noFillMessage = "No fill.";
            break;
        case 'I':
            p.initSeconds = 0.5;
            p.loadSeconds = 1.0;
            p.noFillMessage = "No ads to show";
            break;
        default:
            p.initSeconds = 0.4;
            p.loadSeconds = 0.6;
            p.noFillMessage = "No fill for placement";
            break;
    }
    return p;
}

const char* KindName(Kind k) {
    switch (k) {
        case Kind::Banner: return "banner";
        case Kind::Interstitial: return "interstitial";
        case Kind::Rewarded: return "rewarded";
    }
    return "?";
}

const char* SlotCode(Slot s) {
    switch (s) {
        case Slot::TopLeft: return "tl";
        case Slot::TopCenter: return "tm";
        case Slot::TopRight: return "tr";
        case Slot::BottomLeft: return "bl";
        case Slot::BottomCenter: return "bm";
        case Slot::BottomRight: return "br";
        case Slot::Center: return "c";
    }
    return "?";
}

Host::Host(uint64_t seed, Profiles profiles)
    : profiles_(std::move(profiles)),
      rng_{SeededRandom(NetworkSeed(seed, 'A')), SeededRandom(NetworkSeed(seed, 'I')),
           SeededRandom(NetworkSeed(seed, 'U'))} {}

void Host::Advance(double now) {
    now_ = std::max(now_, now);
    // The timers due now, in the order they fall due. Only timers set before
    // this call run in it: one set by a timer waits for the next Advance.
    std::vector<std::pair<double, uint64_t>> due;
    for (const Timer& t : timers_)
        if (t.due <= now_ + 1e-9) due.emplace_back(t.due, t.seq);
    std::sort(due.begin(), due.end());
    for (auto [when, seq] : due) {
        auto it = std::find_if(timers_.begin(), timers_.end(), [seq = seq](const Timer& t) { return t.seq == seq; });
        if (it == timers_.end()) continue;  // cancelled by an earlier one
        std::function<void()> fn = std::move(it->fn);
        timers_.erase(it);
        if (fn) fn();
    }
}

uint64_t Host::After(double seconds, std::function<void()> fn) {
    if (!(seconds > 0)) seconds = 0;  // NaN and negatives count as at once
    timers_.push_back({now_ + seconds, ++seq_, std::move(fn)});
    return seq_;
}

void Host::Cancel(uint64_t timer) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.seq == timer; }),
                  timers_.end());
}

void Host::Notify(char code, std::string name, std::function<void()> deliver) {
    ++*inFlight_;
    auto counter = inFlight_;
    Status* st = &status(code);
    // The inspector's record is the network's own, as it sends: the game may hear it later.
    const bool named = !name.empty();
    if (named) st->lastNotification = std::move(name), ++st->waiting;
    auto work = [counter, st, named, deliver = std::move(deliver)] {
        --*counter;
        if (named) --st->waiting;
        if (deliver) deliver();
    };
    if (post) post(std::move(work));
    else own_.push_back(std::move(work));
}

void Host::DeliverQueued() {
    std::vector<std::function<void()>> batch;
    batch.swap(own_);
    for (auto& w : batch) w();
}

bool Host::Fills(char code) {
    double rate = profile(code).fillRate;
    double u = static_cast<double>(rng_[Index(code)].Next()) / 4294967296.0;  // [0, 1)
    return u < rate;
}

const NetworkProfile& Host::profile(char code) const {
    return code == 'A' ? profiles_.a : code == 'I' ? profiles_.i : profiles_.u;
}

Status& Host::status(char code) { return status_[Index(code)]; }

void Host::Trace(char code, Kind kind, const std::string& what, const std::string& detail) {
    if (!event) return;
    std::string e = std::string("ad ") + code + " " + KindName(kind) + " " + what;
    if (!detail.empty()) e += " " + detail;
    event(e);
}

void Host::SetInspectorLine(const std::string& key, const std::string& text) {
    if (text.empty()) lines_.erase(key);
    else lines_[key] = text;
}

}  // namespace pv::ads
