// The admin API's previews (POST and GET /admin/api/preview): the rows being
// edited, and the version now published beside them, run through the same
// sessions of the game's built-in player (preview.h), on threads of their own
// so that no connection or storage thread waits for them. One preview runs
// at a time per document, at most kMaxRunningPreviews at once, and every
// game process they start shares one bound (the machine's cores).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "admin_api.h"
#include "preview.h"

namespace pellavine::config_server {

/// Previews running at once in one server, over every document.
inline constexpr int kMaxRunningPreviews = 4;

class PreviewService {
public:
    /// `gameBinary` empty: previews answer how to set it (serve --game PATH).
    explicit PreviewService(std::string gameBinary);
    /// Stops every running preview (its game processes are killed) and waits for it.
    ~PreviewService();
    PreviewService(const PreviewService&) = delete;
    PreviewService& operator=(const PreviewService&) = delete;

    /// POST /admin/api/preview?token=T&lib=L with {"rows": [...], "common_token"?,
    /// "kinds"?, "minutes"?, "sessions"?, "seed"?}: starts a preview of the
    /// rows beside the document's published version; 202 {"run": N}, or 409
    /// while one of this document runs.
    Response Start(const RequestHead& head, std::string_view body, Store& store);
    /// GET /admin/api/preview: whether previews can run; with token and lib,
    /// where the latest preview of that document stands, or its report; with
    /// thumbnail=interstitial or banner, that screen as PNG.
    Response Result(const RequestHead& head);

private:
    struct Job {
        int run = 0;  ///< counted from 1 per document
        bool running = false;
        std::shared_ptr<PreviewProgress> progress;
        std::string answer;  ///< the finished answer's JSON
        std::string interstitialPng, bannerPng;
        std::chrono::steady_clock::time_point ended;
        std::thread thread;
    };
    /// The published version's report, kept while neither it nor the options change.
    struct Published {
        std::string key;  ///< what it was made from
        std::string json;
    };

    void Forget();  ///< under mutex_: drops the oldest finished jobs past the bound

    std::string gameBinary_;
    ProcessSlots slots_;
    std::mutex mutex_;
    std::map<std::string, Job> jobs_;  ///< by document
    std::map<std::string, Published> published_;
    int running_ = 0;
};

}  // namespace pellavine::config_server
