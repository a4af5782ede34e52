/*
 * Turns the line-by-line JSON traces of game sessions into a list of shown events, then into
 * figures per kind of player, warnings, and a report as JSON or text. A trace goes through a
 * reader that keeps the clock, the prompt waiting for an answer and the open ads between lines,
 * and writes what it finds into one session's report. The steps build on each other: sessions are
 * read first, summarized next, and the warnings are worked out from that summary and the draft's
 * rows. Both report writers print the summary and warnings already stored in the report and
 * compute neither, so the caller has to fill them in beforehand.
 */
#include "preview_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "keys.h"

namespace pellavine::config_server {

using nlohmann::ordered_json;

namespace {

// Past this, the settings log ends with a line saying what was left out: a
// document's "Data:" line can be a megabyte.
constexpr size_t kSettingsLogLimit = 256 * 1024;

// Warnings start at these figures.
constexpr double kRatePromptSoonS = 30;        // a rate prompt this soon after a first game over
// The tests against these figures are inclusive: exactly 2 a minute, a cover of exactly 10 % or a
// run of exactly 3 already warns, and so does a rate prompt at exactly 30 s.
constexpr double kInterstitialsPerMinute = 2;  // an interstitial every 30 s or more often
constexpr double kBannerCoverPercent = 10;     // banners over a tenth of the screen
constexpr int kInterstitialsInARow = 3;        // on one game-over screen

// substr cuts the count to what the text holds, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Area of the union of rectangles [x, y, w, h] within a width x height screen:
// the screen cut into slabs at every left and right edge, and each slab's
// covered height summed from its sorted intervals.
double CoveredArea(const std::vector<std::array<double, 4>>& rects, double width, double height) {
    // On a 100 x 100 screen, [0, 0, 60, 10] and [40, 5, 60, 10] give the edges 0, 40, 60 and 100.
    // The slabs cover 10, 15 and 10 in height, so the area is 400 + 300 + 400 = 1100: the 20 x 5
    // overlap counts once.
    std::vector<double> xs;
    for (const auto& r : rects) {
        // Clamping the edges leaves no slab outside the screen; a rectangle wholly to one side
        // adds two equal edges, and that slab is skipped below for having no width.
        xs.push_back(std::clamp(r[0], 0.0, width));
        xs.push_back(std::clamp(r[0] + r[2], 0.0, width));
    }
    std::sort(xs.begin(), xs.end());
    double area = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        double left = xs[i], right = xs[i + 1];
        if (right <= left) continue;
        std::vector<std::pair<double, double>> spans;
        for (const auto& r : rects)
            if (r[0] <= left && r[0] + r[2] >= right)
                spans.emplace_back(std::clamp(r[1], 0.0, height), std::clamp(r[1] + r[3], 0.0, height));
        std::sort(spans.begin(), spans.end());
        // `top` is the lowest point covered so far and starts below every clamped y, so the first
        // span is taken whole. Each later span is cut to the part past `top`; one lying inside an
        // earlier span adds nothing and must not pull `top` back.
        double covered = 0, top = -1;
        for (auto [low, high] : spans) {
            low = std::max(low, top);
            if (high > low) {
                covered += high - low;
                top = high;
            }
        }
        area += covered * (right - left);
    }
    return area;
}

// A member of a JSON object, or null when it has none (or is no object):
// the trace is read without trusting its shape.
const ordered_json& Member(const ordered_json& object, const char* key) {
    // The null is static because the function returns a reference, which has to outlive the call.
    // This also lets lookups be nested: a missing outer member gives null, and looking into null
    // gives null again. A found member refers into `object`, which must stay alive while it is
    // used.
    static const ordered_json kNull;
    if (!object.is_object()) return kNull;
    auto found = object.find(key);
    return found == object.end() ? kNull : *found;
}

double Number(const ordered_json& value, double otherwise = 0) {
    return value.is_number() ? value.get<double>() : otherwise;
}

// The name of a pressed element, without the panel it sits on ("gameoverPopup/Replay" -> "Replay").
std::string_view ElementName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What a press answers to a prompt or panel waiting for one; empty when it answers none.
std::string AnswerOf(std::string_view tap, std::string_view waitingFor) {
    // The "Dialog/" test looks at the whole path because the element name has already lost its
    // panel: "Dialog/Later" becomes "answered Later". The popup's buttons are matched by element
    // name alone, whatever panel they sit on.
    std::string_view name = ElementName(tap);
    if (waitingFor == "rate") {
        if (StartsWith(tap, "Dialog/")) return "answered " + std::string(name);
        if (name == "PopupRateBeginRate") return "answered Rate";
        if (name == "PopupRateNo") return "answered No";
        if (name == "PopupRateLater") return "answered Later";
    } else if (waitingFor == "promotion") {
        if (name == "CloseMenuad") return "closed";
        if (name == "OpenUrl") return "Install pressed";
    }
    return {};
}

// One decimal is kept only below 10 s, where it matters: 4.27 gives "4.3 s" and 42.6 gives "43 s".
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, s < 10 ? "%.1f s" : "%.0f s", s);
    return text;
}

// `value` to `decimals` places, as near as a double holds it (12.3, not 12.300000000000001).
double Round(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Reads one line of the trace: what a preview takes from each frame.
class TraceReader {
public:
    // Keeps a reference to the report, which must outlive the reader. Lines have to be fed in
    // trace order, since times and answers depend on what came before, and End called once after
    // the last.
    TraceReader(SessionReport& out) : out_(out) {}

    void Line(std::string_view line) {
        // Past the settings, only frames with events a preview shows are read
        // whole; "events" is each line's last key, so only its tail is searched.
        if (settingsDone_) {
            // The search runs from the back so that it finds the last such key. Each marker below
            // starts with a quote, so it matches the start of an event string and not a word
            // inside one; a chance match elsewhere costs only a full parse, as Frame checks the
            // events again.
            size_t at = line.rfind("\"events\":");
            if (at == std::string_view::npos) return;
            std::string_view tail = line.substr(at);
            bool wanted = false;
            for (std::string_view marker : {"\"ad ", "\"dialog ", "\"panel ", "\"toast ", "\"player "})
                if (tail.find(marker) != std::string_view::npos) wanted = true;
            if (!wanted) {
                // Without this, a session that ends in quiet frames would seem to end at its last
                // interesting event, and End would count too little banner time.
                PlatformTime(line);  // for the session's length
                return;
            }
        }
        // With exceptions turned off, a malformed line parses to a discarded value. That is no
        // object, so Member gives null and the line is skipped without stopping the session.
        const ordered_json frame = ordered_json::parse(line, nullptr, false);
        if (!Member(frame, "events").is_array()) return;
        Frame(frame);
    }

    // Settles what the trace left open, taking the last time seen as the session's end. It adds to
    // the banner time and appends to details, so a second call would count and write them twice.
    void End() {
        out_.seconds = t_;
        // Banners adds time only when the cover changes, so the stretch from the last change to
        // the end is still missing here.
        if (cover_ > 0) out_.bannerSeconds += t_ - coverSince_;
        for (size_t index : open_)
            if (index != kNone) out_.events[index].detail += "still on screen at the end";
        if (waiting_ != kNone) out_.events[waiting_].detail += "not answered";
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // The platform_time of a line not read whole; it is among the first keys.
    void PlatformTime(std::string_view line) {
        // Only the first 256 characters are searched, which keeps the skipping of long lines
        // cheap. The digits are copied because strtod needs a terminated string and a view has
        // none.
        constexpr std::string_view kKey = "\"platform_time\":";
        size_t at = line.substr(0, 256).find(kKey);
        if (at == std::string_view::npos) return;
        std::string number(line.substr(at + kKey.size(), 32));
        char* end = nullptr;
        double t = std::strtod(number.c_str(), &end);
        // Text with no number, an infinity or a NaN leaves the clock as it was, and a smaller time
        // cannot turn it back.
        if (end != number.c_str() && std::isfinite(t)) t_ = std::max(t_, t);
    }

    void Frame(const ordered_json& frame) {
        // The time and frame number are set before any event is handled because Add stamps them on
        // each new entry. A frame without a usable time keeps the previous one.
        t_ = Number(Member(frame, "platform_time"), t_);
        const ordered_json& number = Member(frame, "frame");
        frameNumber_ = number.is_number_unsigned() ? number.get<uint64_t>() : 0;
        bool bannersChanged = false;
        for (const ordered_json& item : Member(frame, "events")) {
            if (!item.is_string()) continue;
            const std::string& event = item.get_ref<const std::string&>();
            // This runs before the event is sorted below, so the promotion panel that ends the
            // settings log is still reported as an event of its own. Later events of the same
            // frame no longer reach the log.
            if (!settingsDone_) SettingsLog(event);
            // `|=` does not short-circuit, so Ad runs for each ad event even after a banner change
            // is known; with `||` later ads in the frame would be lost.
            if (StartsWith(event, "ad ")) bannersChanged |= Ad(event);
            else if (event == "dialog Rate US") Add("rate", {}, RateDetail(frame), "rate");
            else if (event == "panel popUpRate shown") Add("rate", {}, "the Menu's rate popup, ", "rate");
            else if (event == "panel GamePromotion_obj shown") Add("promotion", {}, "", "promotion");
            else if (event == "panel gameoverPopup shown") Add("game_over", {}, GameOverDetail(frame));
            else if (StartsWith(event, "toast ")) Add("toast", {}, event.substr(6));
            else if (StartsWith(event, "player tap ")) Tap(std::string_view(event).substr(11));
            else if (event == "player session over") out_.end = SessionEnd::Finished;
        }
        // Measured once, after all of the frame's events, so that every banner shown in this frame
        // is already pending and can be given its size.
        if (bannersChanged) Banners(frame);
    }

    // The log lines the game writes while it reads its settings: up to the
    // first screen after start-up (the promotion panel or a scene's load).
    void SettingsLog(const std::string& event) {
        if (StartsWith(event, "log I ") || StartsWith(event, "log E ")) {
            std::string line = std::to_string(frameNumber_) + " " + event.substr(4);
            if (logBytes_ + line.size() <= kSettingsLogLimit) {
                logBytes_ += line.size();
                out_.settingsLog.push_back(std::move(line));
            } else if (!logCut_) {
                logCut_ = true;
                out_.settingsLog.push_back("(the rest of the game's log is left out here: it is longer than " +
                                           std::to_string(kSettingsLogLimit / 1024) + " KiB)");
            }
        } else if (event == "panel GamePromotion_obj shown" ||
                   (StartsWith(event, "scene ") && event != "scene Start")) {
            // This is never reset, and from the next line on it lets Line skip frames without
            // parsing them. "scene Start" is left out of the test because it belongs to start-up
            // itself.
            settingsDone_ = true;
        }
    }

    // The text ends in a comma because the outcome is appended later by Tap, Add or End, as in
    // "Rate US dialog at interstitial request 5, answered Later". The request number is left out
    // when the frame does not carry it as an integer.
    std::string RateDetail(const ordered_json& frame) {
        std::string detail = "Rate US dialog";
        const ordered_json& count = Member(Member(frame, "fields"), "SKAds.TempCount");
        if (count.is_number_integer()) detail += " at interstitial request " + std::to_string(count.get<int64_t>());
        return detail + ", ";
    }

    static std::string GameOverDetail(const ordered_json& frame) {
        const ordered_json& score = Member(Member(frame, "fields"), "Common.score");
        return score.is_number_integer() ? "score " + std::to_string(score.get<int64_t>()) : std::string();
    }

    // Returns an index rather than a pointer or reference, because a later push_back may move the
    // events in memory. A non-empty `waitsFor` makes the entry the one that Tap answers.
    size_t Add(std::string what, std::string network, std::string detail, std::string_view waitsFor = {}) {
        out_.events.push_back({t_, std::move(what), std::move(network), std::move(detail), frameNumber_});
        size_t index = out_.events.size() - 1;
        if (!waitsFor.empty()) {
            // Only one prompt can wait at a time, so a new one closes the one before it as
            // unanswered; otherwise the next press could not be told apart.
            if (waiting_ != kNone) out_.events[waiting_].detail += "not answered";
            waiting_ = index;
            waitingFor_ = std::string(waitsFor);
        }
        return index;
    }

    // A press that answers nothing leaves the prompt waiting: with a rate prompt up,
    // "gameoverPopup/Replay" is ignored and a following "PopupRateNo" still counts.
    void Tap(std::string_view element) {
        if (waiting_ == kNone) return;
        std::string answer = AnswerOf(element, waitingFor_);
        if (answer.empty()) return;
        out_.events[waiting_].detail += answer;
        waiting_ = kNone;
    }

    // "ad N KIND EVENT [DETAIL]"; true when a banner came or went.
    bool Ad(const std::string& event) {
        // The first three words are split off and the rest of the line, spaces included, becomes
        // the detail. With nothing after the third word the detail stays empty.
        std::istringstream words(event.substr(3));
        std::string network, kind, what, detail;
        words >> network >> kind >> what;
        std::getline(words >> std::ws, detail);
        int slot = network == "A" ? 0 : network == "I" ? 1 : network == "U" ? 2 : -1;
        if (slot < 0) return false;
        if (kind == "interstitial" || kind == "rewarded") {
            size_t& open = open_[slot * 2 + (kind == "rewarded")];
            if (what == "shown") {
                open = Add(kind, network, "");
            } else if (open != kNone && (what == "closed" || what == "finished" || what == "skipped")) {
                PreviewEvent& shown = out_.events[open];
                // A rewarded ad keeps the word that ended it, as in "skipped after 6.0 s", since
                // the outcomes differ; an interstitial reads "closed" for all three words.
                shown.detail = kind == "rewarded" ? what + " after " + Seconds(t_ - shown.t)
                                                  : "closed after " + Seconds(t_ - shown.t);
                open = kNone;
            }
            return false;
        }
        if (kind != "banner") return false;
        // The event text gives no rectangle, so the entry waits here until Banners finds its size
        // in the same frame.
        if (what == "shown") pendingBanners_.push_back(Add("banner", network, detail));
        return what == "shown" || what == "hidden" || what == "closed";
    }

    // The banners on screen now: their union's share of the screen, and
    // each new banner's rectangle in its detail.
    void Banners(const ordered_json& frame) {
        const ordered_json& screen = Member(frame, "screen");
        // A missing or misshapen screen gives 0, and the cover below is then 0 rather than a
        // division by zero.
        double width = screen.is_array() && screen.size() == 2 ? Number(screen[0]) : 0;
        double height = screen.is_array() && screen.size() == 2 ? Number(screen[1]) : 0;
        std::vector<std::array<double, 4>> rects;
        std::map<std::string, std::array<double, 4>> byNetwork;
        const ordered_json& banners = Member(frame, "banners");
        if (banners.is_array())
            for (const ordered_json& banner : banners) {
                const ordered_json& rect = Member(banner, "rect");
                if (!rect.is_array() || rect.size() != 4) continue;
                std::array<double, 4> r{};
                for (size_t i = 0; i < 4; ++i) r[i] = Number(rect[i]);
                rects.push_back(r);
                if (const ordered_json& network = Member(banner, "network"); network.is_string())
                    byNetwork[network.get<std::string>()] = r;
            }
        double cover = width > 0 && height > 0 ? CoveredArea(rects, width, height) / (width * height) : 0;
        // The time since the last change belongs to the old cover, so it is added before the new
        // one is stored. With a banner up from 10 s and gone at 25 s, the second call adds 15 s.
        // Time counts in full whenever any cover is present; it is not weighted by the share
        // covered.
        if (cover_ > 0) out_.bannerSeconds += t_ - coverSince_;
        cover_ = cover;
        coverSince_ = t_;
        out_.bannerCoverMax = std::max(out_.bannerCoverMax, cover);
        for (size_t index : pendingBanners_) {
            PreviewEvent& banner = out_.events[index];
            auto found = byNetwork.find(banner.network);
            // A banner with no rectangle under its network keeps its detail as it was; it is
            // dropped from the pending list all the same, so a later frame cannot give it a size.
            if (found == byNetwork.end()) continue;
            char size[64];
            std::snprintf(size, sizeof size, "%.0f x %.0f px", found->second[2], found->second[3]);
            // The size is joined to any detail from the event with a comma, and stands alone when
            // there was none.
            banner.detail = (banner.detail.empty() ? "" : banner.detail + ", ") + size;
        }
        pendingBanners_.clear();
    }

    SessionReport& out_;
    bool settingsDone_ = false;
    bool logCut_ = false;
    size_t logBytes_ = 0;
    double t_ = 0;
    uint64_t frameNumber_ = 0;
    size_t waiting_ = kNone;  // the rate prompt or promotion panel waiting for its answer
    // Holds "rate" or "promotion" and means something only while `waiting_` is set; Tap does not
    // clear it.
    std::string waitingFor_;
    std::array<size_t, 6> open_{kNone, kNone, kNone, kNone, kNone, kNone};  // shown ads by network and kind
    std::vector<size_t> pendingBanners_;
    // The share of the screen covered now, from 0 to 1, with the time it took effect in the next
    // field; SummarizeSessions turns the maximum into percent.
    double cover_ = 0;
    double coverSince_ = 0;
};

// No values give nullopt rather than 0, so that "it never happened" is not reported as "it
// happened at 0 s".
template <class T>
std::optional<double> Mean(const std::vector<T>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// The rows as the game takes them: read in order, stopping at a row it cannot
// read, the later of two rows with one key winning. `stop` is the index of
// the row where reading stops, or rows.size().
std::map<std::string, std::string> AsTheGameReads(const Rows& rows, size_t& stop) {
    // The hints are read by row index without a bounds check, which relies on AdviseRows giving
    // one hint for each row.
    std::vector<Hint> hints = AdviseRows(rows);
    std::map<std::string, std::string> settings;
    // The out parameter is the loop counter itself, so it ends as rows.size() when no row stops
    // the reading. The stopping row is not taken: if the third of five rows stops it, `stop` is 2
    // and only the first two rows count.
    for (stop = 0; stop < rows.size(); ++stop) {
        if (hints[stop].stopsReading) break;
        settings[rows[stop].key] = rows[stop].value;
    }
    return settings;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A missing figure is written as null, so its key is present in each summary whatever happened in
// the sessions.
ordered_json Optional(const std::optional<double>& value) {
    return value ? ordered_json(Round(*value, 2)) : ordered_json(nullptr);
}

std::string PlayerOf(const std::string& kind) {
    bool vowel = !kind.empty() && std::string_view("aeiou").find(kind[0]) != std::string_view::npos;
    return (vowel ? "an " : "a ") + kind + " player";
}

std::string_view EndName(SessionEnd end) {
    switch (end) {
        case SessionEnd::Finished: return "finished";
        case SessionEnd::Stopped: return "stopped at the time bound";
        case SessionEnd::Failed: return "failed";
    }
    return "failed";
}

}  // namespace

// The end is set to Finished only when the trace holds "player session over"; without it the
// report keeps its initial value. An empty trace gives no events and a length of 0.
SessionReport ReadSessionTrace(std::istream& trace, std::string kind, uint32_t seed) {
    SessionReport out;
    out.kind = std::move(kind);
    out.seed = seed;
    TraceReader reader(out);
    for (std::string line; std::getline(trace, line);) reader.Line(line);
    reader.End();
    return out;
}

// Gives one row per entry of `kinds`, in that order, even for a kind with no finished session: its
// counts and rates stay 0 and its times are empty.
std::vector<std::pair<std::string, KindSummary>> SummarizeSessions(const std::vector<SessionReport>& sessions,
                                                                   const std::vector<std::string>& kinds,
                                                                   double minutes) {
    std::vector<std::pair<std::string, KindSummary>> summary;
    for (const std::string& kind : kinds) {
        KindSummary s;
        std::vector<double> firstInterstitial, firstRate, rateAfterOver, firstOver, bannerTime;
        int gameOvers = 0, rewarded = 0;
        for (const SessionReport& session : sessions) {
            // A session that was stopped or failed covers an unknown part of its time, so counting
            // it would pull the rates down.
            if (session.kind != kind || session.end != SessionEnd::Finished) continue;
            ++s.sessions;
            // These start afresh for each session, so a gap or a wait is never measured from one
            // session into the next.
            std::optional<double> lastInterstitial, over, rate;
            int sinceGameOver = 0;
            for (const PreviewEvent& e : session.events) {
                if (e.what == "interstitial") {
                    // Interstitials before the first game over belong to no game-over screen and
                    // are not counted in a run. After game over, ad, ad, ad, game over, ad, the
                    // most is 3: the second game over restarts the count.
                    if (over)
                        s.mostInterstitialsPerGameOver = std::max(s.mostInterstitialsPerGameOver, ++sinceGameOver);
                    // Ads at 10, 45 and 60 s add 10 to the first times and leave 15 as the
                    // shortest gap, from the gaps 35 and 15.
                    if (!lastInterstitial) firstInterstitial.push_back(e.t);
                    else if (!s.shortestInterstitialGapS || e.t - *lastInterstitial < *s.shortestInterstitialGapS)
                        s.shortestInterstitialGapS = e.t - *lastInterstitial;
                    lastInterstitial = e.t;
                    ++s.interstitials;
                } else if (e.what == "rate") {
                    ++s.ratePrompts;
                    // Only a session's first rate prompt is timed, though each one is counted. The
                    // wait after a game over is recorded only if one came before that prompt, and
                    // runs from the session's first.
                    if (!rate) {
                        rate = e.t;
                        firstRate.push_back(e.t);
                        if (over) rateAfterOver.push_back(e.t - *over);
                    }
                } else if (e.what == "game_over") {
                    ++gameOvers;
                    sinceGameOver = 0;
                    if (!over) {
                        over = e.t;
                        firstOver.push_back(e.t);
                    }
                } else if (e.what == "rewarded") {
                    ++rewarded;
                }
            }
            s.bannerCoverPercent = std::max(s.bannerCoverPercent, session.bannerCoverMax * 100);
            // Each session gives one percentage and all weigh the same in the mean. A session of
            // length 0 gives 0 instead of dividing by zero.
            bannerTime.push_back(session.seconds > 0 ? session.bannerSeconds / session.seconds * 100 : 0);
        }
        // The rates use the planned length, not the recorded seconds: 4 finished sessions of 5
        // minutes make 20 minutes, so 30 interstitials are 1.5 a minute. With no finished session
        // the total is 0 and the division is skipped.
        double sessionMinutes = s.sessions * minutes;
        if (sessionMinutes > 0) {
            s.interstitialsPerMinute = s.interstitials / sessionMinutes;
            s.gameOversPerMinute = gameOvers / sessionMinutes;
            s.rewardedPerMinute = rewarded / sessionMinutes;
        }
        // Each mean covers only the sessions where the event happened: first interstitials at 20
        // and 40 s and a third session with none give 30 s.
        s.firstInterstitialS = Mean(firstInterstitial);
        s.ratePromptS = Mean(firstRate);
        s.ratePromptAfterGameOverS = Mean(rateAfterOver);
        s.firstGameOverS = Mean(firstOver);
        s.bannerTimePercent = Mean(bannerTime).value_or(0);
        summary.emplace_back(kind, s);
    }
    return summary;
}

// Judges the draft from its rows alone, with no session needed. Rows past the stopping point are
// not in `settings`, so a switch set there counts as not set.
std::vector<std::string> SettingsWarnings(const Rows& draft) {
    std::vector<std::string> warnings;
    size_t stop = 0;
    std::map<std::string, std::string> settings = AsTheGameReads(draft, stop);
    if (stop < draft.size())
        warnings.push_back("the game stops reading these settings at row " + std::to_string(stop + 1) + " (" +
                           draft[stop].key + " = " + Quoted(draft[stop].value) +
                           "): the rows after it do not take effect");
    auto value = [&settings](const std::string& key) -> std::optional<std::string> {
        auto found = settings.find(key);
        return found == settings.end() ? std::nullopt : std::optional(found->second);
    };
    // The match is exact: a missing key compares unequal to "yes", and so does "Yes".
    auto on = [&value](const std::string& key) { return value(key) == "yes"; };

    std::vector<std::string> offSwitches;
    for (const char* key : {"isinSale", "showads"})
        if (!on(key)) offSwitches.push_back(key);
    bool interstitials = false;
    if (!offSwitches.empty()) {
        // PreviewWarnings recognizes these messages by their opening words "no interstitial", so a
        // rewording has to keep that opening or change the test there too.
        warnings.push_back(
            "no interstitial can show: " +
            (offSwitches.size() == 2 ? std::string("isinSale and showads are") : offSwitches[0] + " is") +
            " not \"yes\"");
    } else if (std::optional<std::string> order = value("ProirtyOrder"); !order) {
        warnings.push_back("no interstitial can show: every network in ProirtyOrder is off (ProirtyOrder is not set)");
    } else {
        bool network = false;
        std::string_view rest = *order;
        // Splits at each underscore and compares whole entries: "X_U" gives "X" and "U" and names
        // a network, while "AI" is one entry and names none. An empty value gives one empty entry,
        // which matches nothing.
        for (;;) {
            size_t cut = rest.find('_');
            std::string_view entry = rest.substr(0, cut);
            network = network || entry == "A" || entry == "I" || entry == "U";
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
        if (!network)
            warnings.push_back("no interstitial can show: every network in ProirtyOrder is off (" + Quoted(*order) +
                               " names none of A, I, U)");
        interstitials = network;
    }
    // The game-over request is dropped below 0.1 s (and with no value, 0).
    std::optional<std::string> delay = value("AddDelay_lc");
    // Read as a float so that "0.1" equals the 0.1f it is compared with; as a double it would fall
    // just below. Text without a number reads as 0.
    float seconds = delay ? std::strtof(delay->c_str(), nullptr) : 0.0f;
    // Written as a negated >= so that a NaN is warned about too. It is skipped when no
    // interstitial can show at all, as that was already reported.
    if (interstitials && !(seconds >= 0.1f))
        warnings.push_back("no interstitial follows a game over: AddDelay_lc is " +
                           (delay ? Quoted(*delay) : std::string("not set")) +
                           ", and the game drops a request with a delay under 0.1 s");
    if (on("NeedRate")) {
        std::optional<std::string> at = value("Ratenum");
        // strtol reads leading digits and gives 0 for text without any, so both "abc" and an unset
        // value lead to the warning.
        long count = at ? std::strtol(at->c_str(), nullptr, 10) : 0;
        if (count < 1)
            warnings.push_back("the rate prompt never comes: Ratenum is " +
                               (at ? Quoted(*at) : std::string("not set")) +
                               ", and interstitial requests are counted from 1");
    }
    return warnings;
}

std::vector<std::string> PreviewWarnings(const Rows& draft, const PreviewReport& report) {
    std::vector<std::string> warnings = SettingsWarnings(draft);
    // Decided before more warnings are added, from the settings warnings alone. It is false also
    // when only the game-over request is dropped, as that message has the same opening.
    bool interstitialsPossible = std::none_of(warnings.begin(), warnings.end(),
                                              [](const std::string& w) { return StartsWith(w, "no interstitial"); });
    double cover = 0;
    int interstitials = 0, finished = 0;
    for (const auto& [kind, s] : report.summary) {
        if (s.ratePromptAfterGameOverS && *s.ratePromptAfterGameOverS <= kRatePromptSoonS)
            warnings.push_back(PlayerOf(kind) + " sees the rate prompt " + Seconds(*s.ratePromptAfterGameOverS) +
                               " after their first game over");
        if (s.interstitialsPerMinute >= kInterstitialsPerMinute) {
            // The same figure is shown both ways: 2.5 a minute reads "every 24 s (2.5 a minute)".
            // Dividing by it is sound because the test above lets only 2 or more through.
            char rate[32];
            std::snprintf(rate, sizeof rate, "%.1f", s.interstitialsPerMinute);
            warnings.push_back(PlayerOf(kind) + " sees an interstitial every " +
                               Seconds(60 / s.interstitialsPerMinute) + " (" + rate + " a minute)");
        }
        if (s.mostInterstitialsPerGameOver >= kInterstitialsInARow)
            warnings.push_back(PlayerOf(kind) + " gets up to " + std::to_string(s.mostInterstitialsPerGameOver) +
                               " interstitials one after another on one game-over screen, before they can play again");
        // The largest cover and the totals are gathered over all kinds, so each leads to a single
        // warning after the loop rather than one per kind.
        cover = std::max(cover, s.bannerCoverPercent);
        interstitials += s.interstitials;
        finished += s.sessions;
    }
    if (cover >= kBannerCoverPercent) {
        char text[64];
        std::snprintf(text, sizeof text, "banners cover %.0f %% of the play area", cover);
        warnings.push_back(text);
    }
    // Reported only when the settings leave interstitials possible and at least one session
    // finished; otherwise the cause is already named above, or there is nothing to judge by.
    if (interstitialsPossible && finished > 0 && interstitials == 0) {
        char text[128];
        std::snprintf(text, sizeof text, "no player saw an interstitial in %d sessions of %g minutes", finished,
                      report.minutes);
        warnings.push_back(text);
    }
    int stopped = 0, failed = 0;
    std::string firstError;
    for (const SessionReport& session : report.sessions) {
        stopped += session.end == SessionEnd::Stopped;
        if (session.end == SessionEnd::Failed) {
            // The count is tested before it is raised, so only the first failed session's error is
            // kept for the message.
            if (!failed++) firstError = session.error;
        }
    }
    size_t total = report.sessions.size();
    // The flag is tested as well as the count, so the time bound is reported even when no session
    // is marked as stopped.
    if (stopped > 0 || report.stoppedAtBound)
        warnings.push_back("the preview stopped at its time bound of " + Seconds(report.timeoutSeconds) + ": " +
                           std::to_string(stopped) + " of " + std::to_string(total) +
                           " sessions had not ended and were stopped; the figures leave them out");
    if (failed > 0)
        warnings.push_back(std::to_string(failed) + " of " + std::to_string(total) +
                           " sessions failed; the figures leave them out" +
                           (firstError.empty() ? "" : " (" + firstError + ")"));
    return warnings;
}

ordered_json PreviewJson(const PreviewReport& report) {
    // Made an array explicitly, as the summary below is made an object, so that a report with no
    // entries is written as [] or {} and not as null.
    ordered_json sessions = ordered_json::array();
    for (const SessionReport& session : report.sessions) {
        // All sessions are listed here with their events, also those that did not finish; "ended"
        // tells them apart, since the summary leaves them out.
        ordered_json events = ordered_json::array();
        for (const PreviewEvent& e : session.events)
            events.push_back({{"t", Round(e.t, 3)},
                              {"what", e.what},
                              {"network", e.network.empty() ? ordered_json(nullptr) : ordered_json(e.network)},
                              {"detail", e.detail}});
        ordered_json item = {{"kind", session.kind}, {"seed", session.seed}, {"events", std::move(events)}};
        item["ended"] = EndName(session.end);
        if (!session.error.empty()) item["error"] = session.error;
        sessions.push_back(std::move(item));
    }
    ordered_json summary = ordered_json::object();
    for (const auto& [kind, s] : report.summary)
        summary[kind] = {{"interstitials_per_minute", Round(s.interstitialsPerMinute, 2)},
                         {"first_interstitial_s", Optional(s.firstInterstitialS)},
                         {"rate_prompt_s", Optional(s.ratePromptS)},
                         {"banner_cover_percent", Round(s.bannerCoverPercent, 1)},
                         {"sessions", s.sessions},
                         {"interstitials", s.interstitials},
                         {"shortest_interstitial_gap_s", Optional(s.shortestInterstitialGapS)},
                         {"most_interstitials_per_game_over", s.mostInterstitialsPerGameOver},
                         {"rate_prompts", s.ratePrompts},
                         {"rate_prompt_after_game_over_s", Optional(s.ratePromptAfterGameOverS)},
                         {"banner_time_percent", Round(s.bannerTimePercent, 1)},
                         {"game_overs_per_minute", Round(s.gameOversPerMinute, 2)},
                         {"first_game_over_s", Optional(s.firstGameOverS)},
                         {"rewarded_per_minute", Round(s.rewardedPerMinute, 2)}};
    // The library turns a braced list into an object only if each item is a pair starting with a
    // string, so an entry that is not such a pair would turn the whole result into an array. Keys
    // come out in the order written here.
    return {{"sessions", std::move(sessions)},
            {"summary", std::move(summary)},
            {"warnings", report.warnings},
            {"settings_log", report.settingsLog},
            {"preview",
             {{"kinds", report.kinds},
              {"minutes", report.minutes},
              {"sessions_per_kind", report.sessionsPerKind},
              {"seed", report.seed},
              {"wall_seconds", Round(report.wallSeconds, 2)},
              {"timeout_seconds", report.timeoutSeconds},
              {"stopped_at_bound", report.stoppedAtBound}}}};
}

std::string PreviewTable(const PreviewReport& report) {
    std::ostringstream out;
    char line[256];
    std::snprintf(line, sizeof line, "%zu sessions of %g minutes (seed %u on), in %.1f s\n\n", report.sessions.size(),
                  report.minutes, report.seed, report.wallSeconds);
    out << line;
    // The two heading lines and the row format below share the same column widths; changing a
    // width in one means changing it in all three.
    std::snprintf(line, sizeof line, "%-10s %8s %15s %12s %12s %13s %10s\n", "kind", "sessions", "interstitials",
                  "first one", "rate prompt", "banner cover", "game overs");
    out << line;
    std::snprintf(line, sizeof line, "%-10s %8s %15s %12s %12s %13s %10s\n", "", "", "a minute", "at", "at", "at most",
                  "a minute");
    out << line;
    auto at = [](const std::optional<double>& s) { return s ? Seconds(*s) : std::string("none"); };
    for (const auto& [kind, s] : report.summary) {
        // Finished sessions out of those asked for: "3/4" shows that one was stopped or failed and
        // is not in the row's figures.
        std::string ran = std::to_string(s.sessions) + "/" + std::to_string(report.sessionsPerKind);
        char cover[32];
        // Formatted on its own first, so that the percent sign is part of the text padded to the
        // column's width.
        std::snprintf(cover, sizeof cover, "%.1f %%", s.bannerCoverPercent);
        std::snprintf(line, sizeof line, "%-10s %8s %15.2f %12s %12s %13s %10.2f\n", kind.c_str(), ran.c_str(),
                      s.interstitialsPerMinute, at(s.firstInterstitialS).c_str(), at(s.ratePromptS).c_str(), cover,
                      s.gameOversPerMinute);
        out << line;
    }
    out << "\n";
    if (report.warnings.empty()) out << "No warnings.\n";
    else out << "Warnings:\n";
    for (const std::string& warning : report.warnings) out << "- " << warning << "\n";
    return out.str();
}

}  // namespace pellavine::config_server
