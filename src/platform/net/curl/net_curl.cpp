// WebClient on libcurl's multi interface. Poll() calls curl_multi_perform,
// which never blocks, then completes the transfers curl reports as done.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/log/log.h"
#include "platform/net/net.h"

namespace pv {
namespace {

constexpr long kMaxRedirects = 5;
// Caps a caller's time-out so the millisecond value fits curl's long.
constexpr double kMaxTimeoutSeconds = 24 * 3600;
// How long Settle() waits on the sockets between two rounds of work.
constexpr int kSettlePollMs = 20;

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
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

    ~Transfer() { curl_easy_cleanup(easy); }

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
    double timeoutSeconds = kWebTimeoutSeconds;
    std::vector<std::unique_ptr<Transfer>> transfers;

    // Completes the transfers curl reports as done.
    void Complete();

    // Takes `transfer` out of the multi handle and out of the list; returns it for completion.
    std::unique_ptr<Transfer> Detach(Transfer* transfer) {
        auto it = std::find_if(transfers.begin(), transfers.end(),
                               [&](const auto& t) { return t.get() == transfer; });
        if (it == transfers.end()) return nullptr;
        std::unique_ptr<Transfer> owned = std::move(*it);
        transfers.erase(it);
        curl_multi_remove_handle(multi, owned->easy);
        owned->request->client_ = nullptr;
        owned->request->done_ = true;
        return owned;
    }
};

void WebRequest::Cancel() {
    if (client_) client_->Abort(this, "cancelled");
}

WebClient::WebClient(double timeoutSeconds) : impl_(std::make_unique<Impl>()) {
    if (timeoutSeconds > 0) impl_->timeoutSeconds = std::min(timeoutSeconds, kMaxTimeoutSeconds);
    if (GlobalInit()) impl_->multi = curl_multi_init();
    if (!impl_->multi) Log::Error("Web: cannot start libcurl; every request will fail");
}

WebClient::~WebClient() {
    while (!impl_->transfers.empty()) Abort(impl_->transfers.back()->request.get(), "cancelled");
    if (impl_->multi) curl_multi_cleanup(impl_->multi);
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
    auto fail = [&](std::string why) {
        request->done_ = true;
        request->networkError_ = true;
        request->error_ = why;
        Log::Error("Web: GET " + url + " failed: " + why);
        return request;
    };
    if (!impl_->multi) return fail("libcurl is not available");

    auto transfer = std::make_unique<Transfer>();
    transfer->request = request;
    transfer->url = url;
    transfer->easy = curl_easy_init();
    CURL* easy = transfer->easy;
    if (!easy) return fail("cannot create a transfer");

    if (!(timeoutSeconds > 0)) timeoutSeconds = impl_->timeoutSeconds;  // also catches NaN
    const long timeoutMs = std::max(1L, std::lround(std::min(timeoutSeconds, kMaxTimeoutSeconds) * 1000));
    transfer->timeoutMs = timeoutMs;
    // curl ends the transfer at its time-out; a second later Settle() stops waiting regardless.
    transfer->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + 1000);

    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    // Addresses come from downloaded settings: only web protocols, also after redirects.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxWebBodyBytes));
    // One limit for connecting and for the whole transfer.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Timers instead of SIGALRM: signals would hit whatever thread the game runs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pellavine");

    if (const CURLMcode rc = curl_multi_add_handle(impl_->multi, easy); rc != CURLM_OK)
        return fail(curl_multi_strerror(rc));
    request->client_ = this;
    impl_->transfers.push_back(std::move(transfer));
    return request;
}

void WebClient::Poll() {
    if (impl_->transfers.empty()) return;
    int running = 0;
    if (const CURLMcode rc = curl_multi_perform(impl_->multi, &running); rc != CURLM_OK)
        Log::Error(std::string("Web: transfers stalled: ") + curl_multi_strerror(rc));
    impl_->Complete();
}

void WebClient::Settle() {
    while (!impl_->transfers.empty()) {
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
        if (!impl_->transfers.empty()) curl_multi_poll(impl_->multi, nullptr, 0, kSettlePollMs, nullptr);
    }
}

void WebClient::Impl::Complete() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        const CURLcode result = msg->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Transfer> transfer = Detach(raw);
        if (!transfer) continue;
        WebRequest& request = *transfer->request;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &request.status_);
        if (result == CURLE_OK) {
            request.body_ = std::move(transfer->body);
            request.bytes_.assign(request.body_.begin(), request.body_.end());
            continue;
        }
        request.networkError_ = true;
        if (transfer->overCap || result == CURLE_FILESIZE_EXCEEDED) request.error_ = BodyTooLarge();
        else if (result == CURLE_OPERATION_TIMEDOUT) request.error_ = "timed out after " + SecondsText(transfer->timeoutMs) + " s";
        else if (transfer->errorText[0]) request.error_ = WithoutElapsedTime(transfer->errorText);
        else request.error_ = curl_easy_strerror(result);
        Log::Error("Web: GET " + transfer->url + " failed: " + request.error_);
    }
}

size_t WebClient::InFlight() const { return impl_->transfers.size(); }

double WebClient::timeoutSeconds() const { return impl_->timeoutSeconds; }

}  // namespace pv
