// WebClient on libcurl's multi interface. Poll() calls curl_multi_perform,
// which never blocks, then completes the transfers curl reports as done.
// libcurl is loaded at run time, on the app's task service while the rest
// starts: it and the two dozen libraries it pulls in take several
// milliseconds to load, and a run that sends no request never waits for them.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/dynlib/dynlib.h"
#include "platform/log/log.h"
#include "platform/net/net.h"
#include "platform/tasks/tasks.h"

namespace pv {
namespace {

constexpr long kMaxRedirects = 5;
// Caps a caller's time-out so the millisecond value fits curl's long.
constexpr double kMaxTimeoutSeconds = 24 * 3600;
// How long Settle() waits on the sockets between two rounds of work.
constexpr int kSettlePollMs = 20;

/// The libcurl functions this client calls (7.66 or later).
#define PV_CURL_SYMBOLS(X)      \
    X(curl_global_init)         \
    X(curl_easy_init)           \
    X(curl_easy_setopt)         \
    X(curl_easy_getinfo)        \
    X(curl_easy_cleanup)        \
    X(curl_easy_strerror)       \
    X(curl_multi_init)          \
    X(curl_multi_cleanup)       \
    X(curl_multi_add_handle)    \
    X(curl_multi_remove_handle) \
    X(curl_multi_perform)       \
    X(curl_multi_poll)          \
    X(curl_multi_info_read)     \
    X(curl_multi_strerror)

struct Curl {
    PV_CURL_SYMBOLS(PV_DYNLIB_MEMBER)
    bool ok = false;
    std::string why;  ///< when not ok
};

/// Loads libcurl and starts it (curl_global_init, once for the process).
Curl LoadCurl() {
    Curl symbols;
    std::string error;
    DynamicLibrary library =
        DynamicLibrary::Open({"libcurl.so.4"}, DynamicLibrary::Scope::Own, DynamicLibrary::Binding::Lazy, &error);
    if (!library) {
        symbols.why = "libcurl not found: " + error;
        return symbols;
    }
    PV_CURL_SYMBOLS(PV_DYNLIB_BIND)
    if (!library.missing().empty()) symbols.why = "libcurl lacks a function this client uses (it needs 7.66 or later)";
    else if (symbols.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) symbols.why = "curl_global_init failed";
    else symbols.ok = true;
    return symbols;
}

/// libcurl for the whole process: loaded by the first caller, which the
/// others wait for (a client's load-ahead job, or the first request).
const Curl& Lib() {
    static const Curl curl = LoadCurl();
    return curl;
}

std::string BodyTooLarge() { return "response body larger than " + std::to_string(kMaxWebBodyBytes) + " bytes"; }

// Seconds as short text: "10", "0.25".
std::string SecondsText(long ms) {
    std::string s = std::to_string(ms / 1000);
    if (long frac = ms % 1000) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%03ld", frac);
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        s += f;
    }
    return s;
}

// curl's message without the elapsed time it quotes ("... after 0 ms: ..."),
// so that one failure reads the same in every run.
std::string WithoutElapsedTime(std::string text) {
    for (size_t at = text.find(" after "); at != std::string::npos; at = text.find(" after ", at + 1)) {
        size_t end = at + 7;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at + 7) continue;
        for (const char* unit : {" ms", " milliseconds"})
            if (text.compare(end, std::strlen(unit), unit) == 0) {
                text.erase(at, end + std::strlen(unit) - at);
                break;
            }
    }
    return text;
}

// The libcurl side of one request in flight.
struct Transfer {
    std::shared_ptr<WebRequest> request;
    std::string url;
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    std::string body;
    bool overCap = false;
    long timeoutMs = 0;
    std::chrono::steady_clock::time_point deadline;  // when Settle() gives up on it

    ~Transfer() {
        if (easy) Lib().curl_easy_cleanup(easy);
    }

    static size_t Write(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (n > kMaxWebBodyBytes - self->body.size()) {
            self->overCap = true;
            return 0;  // makes curl stop the transfer with CURLE_WRITE_ERROR
        }
        self->body.append(data, n);
        return n;
    }
};

}  // namespace

struct WebClient::Impl {
    CURLM* multi = nullptr;
    bool started = false;  // libcurl was there and the multi handle made (or that failed)
    double timeoutSeconds = kWebTimeoutSeconds;
    std::shared_future<void> loading;  // libcurl's load ahead, when a task service runs it
    // In order of their requests; those without an easy handle wait for libcurl.
    std::vector<std::unique_ptr<Transfer>> transfers;

    // Completes the transfers curl reports as done.
    void Complete();
    // Hands the waiting transfers to curl once libcurl is there (with `wait`, waits for it).
    void Begin(bool wait);
    // Whether any transfer is with curl.
    bool Running() const {
        return std::any_of(transfers.begin(), transfers.end(), [](const auto& t) { return t->easy != nullptr; });
    }

    // Takes `transfer` out of the multi handle and out of the list; returns it for completion.
    std::unique_ptr<Transfer> Detach(Transfer* transfer) {
        auto it = std::find_if(transfers.begin(), transfers.end(), [&](const auto& t) { return t.get() == transfer; });
        if (it == transfers.end()) return nullptr;
        std::unique_ptr<Transfer> owned = std::move(*it);
        transfers.erase(it);
        if (owned->easy) Lib().curl_multi_remove_handle(multi, owned->easy);
        owned->request->client_ = nullptr;
        owned->request->done_ = true;
        return owned;
    }
};

void WebRequest::Cancel() {
    if (client_) client_->Abort(this, "cancelled");
}

WebClient::WebClient(double timeoutSeconds, TaskService* tasks) : impl_(std::make_unique<Impl>()) {
    if (timeoutSeconds > 0) impl_->timeoutSeconds = std::min(timeoutSeconds, kMaxTimeoutSeconds);
    if (tasks) impl_->loading = tasks->Run([] { (void)Lib(); });
}

WebClient::~WebClient() {
    while (!impl_->transfers.empty()) Abort(impl_->transfers.back()->request.get(), "cancelled");
    if (impl_->multi) Lib().curl_multi_cleanup(impl_->multi);
}

void WebClient::Abort(WebRequest* request, const std::string& why) {
    for (const auto& t : impl_->transfers) {
        if (t->request.get() != request) continue;
        // The transfer may hold the last reference to the request: keep it until the request is updated.
        const std::unique_ptr<Transfer> owned = impl_->Detach(t.get());
        owned->request->networkError_ = true;
        owned->request->error_ = why;
        return;
    }
}

std::shared_ptr<WebRequest> WebClient::Get(std::string url, double timeoutSeconds) {
    auto request = std::make_shared<WebRequest>();
    auto transfer = std::make_unique<Transfer>();
    transfer->request = request;
    transfer->url = std::move(url);
    if (!(timeoutSeconds > 0)) timeoutSeconds = impl_->timeoutSeconds;  // also catches NaN
    const long timeoutMs = std::max(1L, std::lround(std::min(timeoutSeconds, kMaxTimeoutSeconds) * 1000));
    transfer->timeoutMs = timeoutMs;
    // curl ends the transfer at its time-out; a second later Settle() stops waiting regardless.
    transfer->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + 1000);
    request->client_ = this;
    impl_->transfers.push_back(std::move(transfer));
    impl_->Begin(false);
    return request;
}

void WebClient::Impl::Begin(bool wait) {
    if (std::none_of(transfers.begin(), transfers.end(), [](const auto& t) { return t->easy == nullptr; })) return;
    // Without waiting, only once the load ahead is done (a client without one loads here).
    if (!wait && loading.valid() && loading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const Curl& lib = Lib();
    if (!started) {
        started = true;
        if (lib.ok) multi = lib.curl_multi_init();
        if (!multi)
            Log::Error("Web: cannot start libcurl (" + (lib.ok ? std::string("no multi handle") : lib.why) +
                       "); every request will fail");
    }
    for (size_t i = 0; i < transfers.size();) {
        Transfer& t = *transfers[i];
        if (t.easy) {
            ++i;
            continue;
        }
        std::string why;
        if (!multi) why = "libcurl is not available";
        else if (!(t.easy = lib.curl_easy_init())) why = "cannot create a transfer";
        if (why.empty()) {
            CURL* easy = t.easy;
            lib.curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
            lib.curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
            lib.curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
            lib.curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::Write);
            lib.curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
            // Addresses come from downloaded settings: only web protocols, also after redirects.
            lib.curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            lib.curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            lib.curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            lib.curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
            lib.curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxWebBodyBytes));
            // One limit for connecting and for the whole transfer.
            lib.curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, t.timeoutMs);
            lib.curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, t.timeoutMs);
            // Timers instead of SIGALRM: signals would hit whatever thread the game runs.
            lib.curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            lib.curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
            lib.curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pellavine");
            if (const CURLMcode rc = lib.curl_multi_add_handle(multi, easy); rc == CURLM_OK) {
                ++i;
                continue;
            } else {
                why = lib.curl_multi_strerror(rc);
                lib.curl_easy_cleanup(easy);
                t.easy = nullptr;
            }
        }
        // Ends here, as a network error, like any failed transfer.
        std::unique_ptr<Transfer> owned = std::move(transfers[i]);
        transfers.erase(transfers.begin() + static_cast<long>(i));
        owned->request->client_ = nullptr;
        owned->request->done_ = true;
        owned->request->networkError_ = true;
        owned->request->error_ = why;
        Log::Error("Web: GET " + owned->url + " failed: " + why);
    }
}

void WebClient::Poll() {
    impl_->Begin(false);
    if (!impl_->Running()) return;
    int running = 0;
    if (const CURLMcode rc = Lib().curl_multi_perform(impl_->multi, &running); rc != CURLM_OK)
        Log::Error(std::string("Web: transfers stalled: ") + Lib().curl_multi_strerror(rc));
    impl_->Complete();
}

void WebClient::Settle() {
    while (!impl_->transfers.empty()) {
        impl_->Begin(true);
        Poll();
        if (impl_->transfers.empty()) break;
        // A transfer that curl has not ended a second past its time-out is ended here.
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = impl_->transfers.size(); i-- > 0;) {
            const Transfer& t = *impl_->transfers[i];
            if (now > t.deadline) {
                const std::string url = t.url;
                Abort(t.request.get(), "timed out after " + SecondsText(t.timeoutMs) + " s");
                Log::Error("Web: GET " + url + " failed: timed out");
            }
        }
        if (impl_->Running()) Lib().curl_multi_poll(impl_->multi, nullptr, 0, kSettlePollMs, nullptr);
    }
}

void WebClient::Impl::Complete() {
    int queued = 0;
    const Curl& lib = Lib();
    while (CURLMsg* msg = lib.curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        const CURLcode result = msg->data.result;
        Transfer* raw = nullptr;
        lib.curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Transfer> transfer = Detach(raw);
        if (!transfer) continue;
        WebRequest& request = *transfer->request;
        lib.curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &request.status_);
        if (result == CURLE_OK) {
            request.body_ = std::move(transfer->body);
            request.bytes_.assign(request.body_.begin(), request.body_.end());
            continue;
        }
        request.networkError_ = true;
        if (transfer->overCap || result == CURLE_FILESIZE_EXCEEDED) request.error_ = BodyTooLarge();
        else if (result == CURLE_OPERATION_TIMEDOUT)
            request.error_ = "timed out after " + SecondsText(transfer->timeoutMs) + " s";
        else if (transfer->errorText[0]) request.error_ = WithoutElapsedTime(transfer->errorText);
        else request.error_ = lib.curl_easy_strerror(result);
        Log::Error("Web: GET " + transfer->url + " failed: " + request.error_);
    }
}

size_t WebClient::InFlight() const { return impl_->transfers.size(); }

double WebClient::timeoutSeconds() const { return impl_->timeoutSeconds; }

}  // namespace pv
