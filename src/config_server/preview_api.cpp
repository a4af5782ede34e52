/*
 * Answers the admin API's two preview requests. Start checks the request, reads the published and
 * common documents from the store, and hands them with the draft to a worker thread; Result is
 * polled for where that run stands. The two meet in jobs_, which holds a document's latest run,
 * while published_ saves running an unchanged published version again. Both maps and running_ are
 * guarded by mutex_, which the worker takes only at its end, to hand over the answer.
 */
#include "preview_api.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <climits>
#include <nlohmann/json.hpp>

#include "http_text.h"

namespace pellavine::config_server {

namespace http = boost::beast::http;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kHowToSet =
    "previews need the game: start the server with --game PATH, the game's executable "
    "(for instance: pellavine-config-server serve ... --game build/release/pellavine)";
constexpr size_t kKeptResults = 64;  // documents whose latest preview is kept

// 11 is Beast's number for HTTP/1.1. prepare_payload works out the Content-Length from the body,
// so it has to come after the body is set. no-store matters because one address answers "running"
// now and the report a little later.
Response Answer(int status, std::string_view type, std::string body) {
    Response res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Response Json(int status, const ordered_json& body) {
    return Answer(status, "application/json", body.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::string_view Query(const RequestHead& head) {
    std::string_view target = head.target();
    size_t question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

bool DocumentParams(const RequestHead& head, std::string& token, std::string& lib) {
    return FormValue(Query(head), "token", token) && FormValue(Query(head), "lib", lib) && IsValidName(token) &&
           IsValidName(lib);
}

// The names allowed here hold no line break, so two different pairs cannot share a key: "ab" with
// "c" and "a" with "bc" stay apart. Callers run DocumentParams first.
std::string Key(const std::string& token, const std::string& lib) { return token + "\n" + lib; }

// Reads the body's options on top of the defaults; the error's text otherwise.
std::string ReadOptions(const ordered_json& body, PreviewOptions& options) {
    if (body.contains("kinds")) {
        const ordered_json& kinds = body["kinds"];
        if (!kinds.is_array()) return "\"kinds\" must be a list of player kinds";
        options.kinds.clear();
        for (const ordered_json& kind : kinds) {
            if (!kind.is_string()) return "\"kinds\" must be a list of player kinds";
            options.kinds.push_back(kind.get<std::string>());
        }
    }
    if (body.contains("minutes")) {
        if (!body["minutes"].is_number()) return "\"minutes\" must be a number";
        options.minutes = body["minutes"].get<double>();
    }
    // Takes integers only: 4 passes, 4.0 and "4" do not. An unsigned number too large for int64_t
    // turns negative in the conversion and so falls below `least`, which is 0 or 1 here. `out`
    // keeps its old value on refusal. The name must be in the body, since [] on a const object
    // must not be given a missing key.
    auto whole = [&body](const char* name, int64_t least, int64_t most, int64_t& out) {
        const ordered_json& value = body[name];
        if (!value.is_number_integer() || value.get<int64_t>() < least || value.get<int64_t>() > most) return false;
        out = value.get<int64_t>();
        return true;
    };
    int64_t number = 0;
    if (body.contains("sessions")) {
        if (!whole("sessions", 1, kMaxPreviewSessions, number))
            return "\"sessions\" must be a whole number from 1 to " + std::to_string(kMaxPreviewSessions);
        options.sessions = static_cast<int>(number);
    }
    if (body.contains("seed")) {
        // Session i runs with seed + i, and the largest, 2147483647 + 15, still fits a uint32_t.
        if (!whole("seed", 0, INT_MAX, number)) return "\"seed\" must be a whole number from 0 to 2147483647";
        options.seed = static_cast<uint32_t>(number);
    }
    return {};
}

// What a report was made from, so that the published version's is made once.
std::string OptionsKey(const PreviewOptions& options) {
    // Leaves out the game's path, the time bound and the thumbnails, which are the same for every
    // preview this service starts.
    ordered_json key = {
        {"kinds", options.kinds}, {"minutes", options.minutes}, {"sessions", options.sessions}, {"seed", options.seed}};
    return key.dump();
}

}  // namespace

PreviewService::PreviewService(std::string gameBinary) : gameBinary_(std::move(gameBinary)) {}

PreviewService::~PreviewService() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, job] : jobs_)
            if (job.progress) job.progress->cancel = true;
    }
    // Joined without the lock: a worker needs mutex_ to store its answer, so waiting for it while
    // holding the lock would never end.
    for (auto& [key, job] : jobs_)
        if (job.thread.joinable()) job.thread.join();
}

void PreviewService::Forget() {
    while (jobs_.size() > kKeptResults) {
        auto oldest = jobs_.end();
        // Running jobs are passed over: their worker still has to find its entry by key, and
        // destroying a joinable thread would end the process.
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
            if (!it->second.running && (oldest == jobs_.end() || it->second.ended < oldest->second.ended)) oldest = it;
        if (oldest == jobs_.end()) return;
        if (oldest->second.thread.joinable()) oldest->second.thread.join();  // it has ended
        // The cached report goes with its job, so published_ stays within the same bound. It is
        // erased first because the key it is found by lives in the job's entry.
        published_.erase(oldest->first);
        jobs_.erase(oldest);
    }
}

// The checks and store reads come before mutex_ is taken, so they do not hold up Result or an
// ending worker. From there to the return the lock is kept, so two requests for one document
// cannot both find it idle.
Response PreviewService::Start(const RequestHead& head, std::string_view body, Store& store) {
    if (gameBinary_.empty()) return AdminApi::Error(501, kHowToSet);
    std::string token, lib;
    if (!DocumentParams(head, token, lib))
        return AdminApi::Error(400, "query parameters token and lib must each be 1 to 512 letters, digits, '-' or '_'");
    ordered_json json = ordered_json::parse(body, nullptr, false);
    if (!json.is_object()) return AdminApi::Error(400, "the request body must be a JSON object");
    if (!json.contains("rows")) return AdminApi::Error(400, "the request body needs \"rows\"");
    RowsOrError rows = ParseAdminRows(json["rows"]);
    if (!rows.error.empty()) return AdminApi::Error(400, rows.error);
    PreviewOptions options;
    options.gameBinary = gameBinary_;
    options.thumbnails = true;
    if (std::string wrong = ReadOptions(json, options); !wrong.empty()) return AdminApi::Error(400, wrong);
    // The message's first words choose the status: one that begins with "the game binary" is the
    // server's trouble (503), others are the request's (400). Rewording it in CheckPreviewOptions
    // can change the status.
    if (std::string wrong = CheckPreviewOptions(options); !wrong.empty())
        return AdminApi::Error(wrong.starts_with("the game binary") ? 503 : 400, wrong);

    // The common document the game would fetch beside this one, by its token.
    std::optional<StoredDocument> common;
    std::string commonToken;
    if (json.contains("common_token") && !json["common_token"].is_null()) {
        if (!json["common_token"].is_string() || !IsValidName(json["common_token"].get<std::string>()))
            return AdminApi::Error(400, "\"common_token\" must be a document's token, or null for none");
        commonToken = json["common_token"].get<std::string>();
        common = store.Get(commonToken, lib);
        if (!common) return AdminApi::Error(400, "no common document " + commonToken + " / " + lib);
    }
    std::optional<StoredDocument> published = store.Get(token, lib);

    PreviewDocuments draft{std::move(rows.rows), common ? std::optional(common->rows) : std::nullopt};
    std::optional<PreviewDocuments> publishedDocuments;
    // Both sides get the same common document, so that the reports compare the game rows alone.
    if (published) publishedDocuments = PreviewDocuments{published->rows, draft.common};
    // For published version 7 without a common document the key starts "7//0/", followed by the
    // options' JSON. A new version of either document, another common token or other options give
    // a different key and so a fresh run.
    std::string publishedKey = std::to_string(published ? published->version : 0) + "/" + commonToken + "/" +
                               std::to_string(common ? common->version : 0) + "/" + OptionsKey(options);
    ordered_json about = {
        {"published_version", published ? ordered_json(published->version) : ordered_json(nullptr)},
        {"common", common ? ordered_json{{"token", commonToken}, {"version", common->version}} : ordered_json(nullptr)},
        {"options", ordered_json::parse(OptionsKey(options))}};

    std::lock_guard lock(mutex_);
    const std::string key = Key(token, lib);
    Job& job = jobs_[key];
    if (job.running)
        return Json(409, {{"error", "a preview of this document is running already; its result shows when it ends"},
                          {"run", job.run}});
    if (running_ >= kMaxRunningPreviews) {
        Response busy = AdminApi::Error(
            503, std::to_string(running_) + " previews are running; try again when one of them has ended");
        busy.set(http::field::retry_after, "5");
        return busy;
    }
    // Assigning to a thread that is still joinable would end the process. The wait is short:
    // `running` turned false under mutex_, so that worker has nothing left but to return.
    if (job.thread.joinable()) job.thread.join();  // the one before, ended
    std::string cached;
    if (auto found = published_.find(key); found != published_.end() && found->second.key == publishedKey)
        cached = found->second.json;
    // With a cached report only the draft is run, which halves the sessions.
    if (!cached.empty()) publishedDocuments.reset();

    ++running_;
    job.run += 1;
    job.running = true;
    job.answer.clear();
    job.interstitialPng.clear();
    job.bannerPng.clear();
    // A new object for each run keeps the last one's counts and cancel flag out of this one.
    job.progress = std::make_shared<PreviewProgress>();
    const int run = job.run;
    // The worker holds its own copy or share of what it uses, except `this`, which the
    // destructor's join keeps valid. `mutable` lets it move the documents out of its captures.
    auto work = [this, key, run, options, progress = job.progress, draft = std::move(draft),
                 publishedDocuments = std::move(publishedDocuments), cached, publishedKey, about]() mutable {
        ordered_json answer = {{"state", "failed"}, {"run", run}};
        std::string publishedJson, interstitialPng, bannerPng;
        try {
            std::vector<PreviewDocuments> documents{std::move(draft)};
            if (publishedDocuments) documents.push_back(std::move(*publishedDocuments));
            std::string error;
            auto reports = RunPreviews(documents, options, slots_, *progress, error);
            if (!reports) {
                answer["error"] = error;
            } else {
                answer["state"] = "done";
                answer["draft"] = PreviewJson((*reports)[0]);
                // Kept for the next preview unless the bound cut it short.
                if (reports->size() > 1 && !(*reports)[1].stoppedAtBound)
                    publishedJson =
                        PreviewJson((*reports)[1]).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
                // Shows the report of an earlier preview or the one just made; one cut short by
                // the bound is shown too, though not kept.
                const std::string& shown = !cached.empty() ? cached : publishedJson;
                answer["published"] = !shown.empty()        ? ordered_json::parse(shown)
                                      : reports->size() > 1 ? PreviewJson((*reports)[1])
                                                            : ordered_json(nullptr);  // nothing is published yet
                for (auto& [name, value] : about.items()) answer[name] = value;
                interstitialPng = std::move((*reports)[0].interstitialPng);
                bannerPng = std::move((*reports)[0].bannerPng);
                answer["thumbnails"] = {{"interstitial", !interstitialPng.empty()}, {"banner", !bannerPng.empty()}};
            }
        } catch (const std::exception& e) {
            answer = {{"state", "failed"}, {"run", run}, {"error", std::string("the preview failed: ") + e.what()}};
        }
        // Start still holds the lock while it creates this thread, so this part waits until
        // job.thread is set. The entry is there to be found, since Forget skips running jobs.
        std::lock_guard lock(mutex_);
        Job& job = jobs_[key];
        job.answer = answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        job.interstitialPng = std::move(interstitialPng);
        job.bannerPng = std::move(bannerPng);
        if (!publishedJson.empty()) published_[key] = {publishedKey, std::move(publishedJson)};
        // Changes under the same lock as the answer, or Result could see a finished job whose
        // answer is not there yet.
        job.running = false;
        job.ended = Clock::now();
        --running_;
    };
    try {
        job.thread = std::thread(std::move(work));
    } catch (const std::system_error& e) {
        // No worker exists to do this, so the count is given back here; otherwise one of the
        // places for running previews would be lost for good.
        job.running = false;
        --running_;
        return AdminApi::Error(503, std::string("cannot start the preview now: ") + e.what());
    }
    Forget();
    return Json(202, {{"run", run}});
}

Response PreviewService::Result(const RequestHead& head) {
    std::string token, lib;
    if (!FormValue(Query(head), "token", token)) {
        if (gameBinary_.empty()) return Json(200, {{"available", false}, {"message", kHowToSet}});
        PreviewOptions defaults;
        return Json(200, {{"available", true},
                          {"processes", slots_.count()},
                          {"defaults",
                           {{"kinds", defaults.kinds},
                            {"minutes", defaults.minutes},
                            {"sessions", defaults.sessions},
                            {"seed", defaults.seed}}},
                          {"limits", {{"minutes", kMaxPreviewMinutes}, {"sessions", kMaxPreviewSessions}}},
                          {"timeout_seconds", std::chrono::duration<double>(defaults.timeout).count()}});
    }
    if (!DocumentParams(head, token, lib))
        return AdminApi::Error(400, "query parameters token and lib must each be 1 to 512 letters, digits, '-' or '_'");
    std::string thumbnail;
    FormValue(Query(head), "thumbnail", thumbnail);
    std::lock_guard lock(mutex_);
    auto found = jobs_.find(Key(token, lib));
    if (!thumbnail.empty()) {
        if (thumbnail != "interstitial" && thumbnail != "banner")
            return AdminApi::Error(400, "thumbnail must be interstitial or banner");
        if (found == jobs_.end() || found->second.running) return AdminApi::Error(404, "no such thumbnail");
        const std::string& png = thumbnail == "banner" ? found->second.bannerPng : found->second.interstitialPng;
        if (png.empty()) return AdminApi::Error(404, "no such thumbnail");
        return Answer(200, "image/png", png);
    }
    if (found == jobs_.end()) return Json(200, {{"state", "none"}});
    const Job& job = found->second;
    // `progress` is set whenever `running` is, both under mutex_. Its counters are atomic because
    // the preview runs without that lock.
    if (job.running)
        return Json(200, {{"state", "running"},
                          {"run", job.run},
                          {"done", job.progress->done.load()},
                          {"total", job.progress->total.load()}});
    // A failed preview also comes with status 200; "state" then says "failed" and "error" says
    // why.
    return Answer(200, "application/json", job.answer);
}

}  // namespace pellavine::config_server
