// Previews of settings drafts: what players will live through with them. A
// preview serves its drafts on a loopback port of this process (the server's
// own serve path, port 0), runs the game headless with its built-in player
// against them (--session-plan; one process per session, in parallel, each
// given its arguments as a list, never through a shell), and reads the
// traces into reports (preview_report.h). It is bounded in time (runs past
// the bound are killed, and the report says so) and in processes; its files
// live in a private temporary folder, removed at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "document.h"
#include "preview_report.h"

namespace pellavine::config_server {

/// The longest session a preview runs, in minutes.
inline constexpr double kMaxPreviewMinutes = 60;
/// The most sessions of one kind a preview runs.
inline constexpr int kMaxPreviewSessions = 16;

/// What a preview runs.
struct PreviewOptions {
    std::string gameBinary;                                      ///< the game's executable
    std::vector<std::string> kinds = {"new", "casual", "good"};  ///< built-in player kinds, each at most once
    double minutes = 5;                        ///< each session's length on the platform's clock; above 0, at most 60
    int sessions = 4;                          ///< sessions of each kind, 1 to 16
    uint32_t seed = 1;                         ///< session i of every kind runs with seed + i
    std::chrono::milliseconds timeout{60000};  ///< the whole preview, thumbnails included; runs past it are killed
    bool thumbnails = false;                   ///< take the screens at the first interstitial and the first banner
};

/// The settings one preview's sessions read.
struct PreviewDocuments {
    Rows game;                   ///< the game document
    std::optional<Rows> common;  ///< the common document; without one an empty document is served
};

/// Game processes at most at once, shared by every preview that holds the same
/// slots. Thread safe.
class ProcessSlots {
public:
    /// `count` below 1: one per core.
    explicit ProcessSlots(int count = 0);
    /// Takes a slot, waiting until `deadline`; false when none came by then or `cancel` was set.
    bool Acquire(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& cancel);
    /// Gives a slot back.
    void Release();
    /// How many processes at most.
    int count() const { return count_; }

private:
    int count_;
    int free_;
    std::mutex mutex_;
    std::condition_variable wake_;
};

/// Where a preview stands, for a caller that watches it from another thread.
struct PreviewProgress {
    std::atomic<int> done{0};         ///< runs of the game that have ended
    std::atomic<int> total{0};        ///< runs of the game planned
    std::atomic<bool> cancel{false};  ///< set to stop the preview: its runs are killed and none starts
};

/// What is wrong with `options`, or empty when a preview can run with them.
std::string CheckPreviewOptions(const PreviewOptions& options);

/// Previews every entry of `documents` with the same sessions (the same kinds
/// and seeds, so that two entries compare), all sharing `slots`; thumbnails
/// are taken of the first entry only. Returns one report per entry, or
/// nothing and `error` when the preview could not start.
std::optional<std::vector<PreviewReport>> RunPreviews(const std::vector<PreviewDocuments>& documents,
                                                      const PreviewOptions& options, ProcessSlots& slots,
                                                      PreviewProgress& progress, std::string& error);

}  // namespace pellavine::config_server
