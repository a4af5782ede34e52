// What a preview of a settings draft reports: each session's events as the
// game's trace tells them, the figures of each player kind, and warnings in
// plain words; as JSON for tools and as a short table for people. Pure: it
// reads text and rows and runs nothing (the runner is preview.h). The trace's
// format is docs/trace.md; what a preview takes from it, docs/session-plan.md.
#pragma once

#include <cstdint>
#include <istream>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document.h"

namespace pellavine::config_server {

/// One thing a player met in a session.
struct PreviewEvent {
    double t = 0;         ///< seconds on the platform's clock since the app started
    std::string what;     ///< interstitial, rewarded, banner, rate, promotion, toast or game_over
    std::string network;  ///< "A", "I" or "U" for an ad; empty for the rest
    std::string detail;   ///< plain words: how it ended, the answer, the score
    uint64_t frame = 0;   ///< the trace's frame number, for a thumbnail of that frame
};

/// How one session's run ended.
enum class SessionEnd {
    Finished,  ///< the player ended the session ("player session over")
    Stopped,   ///< killed at the preview's time bound
    Failed,    ///< the game exited without ending the session
};

/// One session, as its trace tells it.
struct SessionReport {
    std::string kind;
    uint32_t seed = 0;
    SessionEnd end = SessionEnd::Failed;
    std::string error;                 ///< Failed: what went wrong, the game's own words where it said any
    std::vector<PreviewEvent> events;  ///< in the order they happened
    double seconds = 0;                ///< platform seconds the trace covers
    double bannerCoverMax = 0;         ///< the largest share of the screen that banners covered at once, 0 to 1
    double bannerSeconds = 0;          ///< seconds with at least one banner on screen
    std::vector<std::string>
        settingsLog;  ///< the game's log up to its first screen, as its --log writes it: "FRAME LEVEL TEXT"
};

/// Reads one session's trace (JSON Lines, whole or events-only). Sets `end`
/// to Finished when the player ended the session, else leaves it Failed.
SessionReport ReadSessionTrace(std::istream& trace, std::string kind, uint32_t seed);

/// The figures of one player kind over its finished sessions; every time in
/// platform seconds from the app's start, every mean over the sessions that
/// have the thing measured (nullopt when none has it).
struct KindSummary {
    int sessions = 0;  ///< finished sessions the figures come from
    int interstitials = 0;
    double interstitialsPerMinute = 0;
    std::optional<double> firstInterstitialS;
    std::optional<double> shortestInterstitialGapS;  ///< the shortest time between two interstitials' starts
    int mostInterstitialsPerGameOver = 0;  ///< the most interstitials between one game over and the next (or the end)
    int ratePrompts = 0;
    std::optional<double> ratePromptS;               ///< the first rate prompt (dialog or the Menu's popup)
    std::optional<double> ratePromptAfterGameOverS;  ///< from the first game over to the first later rate prompt
    double bannerCoverPercent = 0;                   ///< the most of the screen banners covered at once
    double bannerTimePercent = 0;                    ///< the share of the session with a banner shown
    double gameOversPerMinute = 0;
    std::optional<double> firstGameOverS;
    double rewardedPerMinute = 0;
};

/// Everything one preview found.
struct PreviewReport {
    std::vector<std::string> kinds;  ///< the player kinds, in the order asked
    double minutes = 5;              ///< each session's length
    int sessionsPerKind = 0;
    uint32_t seed = 1;                                         ///< session i of every kind ran with seed + i
    std::vector<SessionReport> sessions;                       ///< by kind, then by seed
    std::vector<std::pair<std::string, KindSummary>> summary;  ///< in `kinds` order
    std::vector<std::string> warnings;                         ///< plain sentences, the draft's own first
    std::vector<std::string> settingsLog;                      ///< the first session's settingsLog
    double wallSeconds = 0;                                    ///< how long the preview took
    double timeoutSeconds = 0;                                 ///< its time bound
    bool stoppedAtBound = false;                               ///< some run was killed at the bound
    std::string interstitialPng;  ///< PNG of the screen at the first interstitial; empty when none was taken
    std::string bannerPng;        ///< PNG of the screen at the first banner; empty when none was taken
};

/// Figures of each kind in `kinds` over the finished sessions of that kind.
std::vector<std::pair<std::string, KindSummary>> SummarizeSessions(const std::vector<SessionReport>& sessions,
                                                                   const std::vector<std::string>& kinds,
                                                                   double minutes);

/// What the draft's own rows keep from players whatever they do: reading that
/// stops early, interstitials that cannot show, a rate prompt that cannot come.
std::vector<std::string> SettingsWarnings(const Rows& draft);

/// Every warning of a report: SettingsWarnings(draft), then what the sessions
/// show (rate prompts soon after a first game over, frequent interstitials,
/// interstitials one after another on one game-over screen, banners over much
/// of the screen, sessions stopped or failed).
std::vector<std::string> PreviewWarnings(const Rows& draft, const PreviewReport& report);

/// The report as JSON: {"sessions": [{"kind", "seed", "ended", "events": [{"t",
/// "what", "network", "detail"}]}], "summary": {KIND: {...}}, "warnings": [...],
/// "settings_log": [...], "preview": {...}}; thumbnails are left out.
nlohmann::ordered_json PreviewJson(const PreviewReport& report);

/// The report as a short table a person reads at a glance, then the warnings.
std::string PreviewTable(const PreviewReport& report);

}  // namespace pellavine::config_server
