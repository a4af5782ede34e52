// WebClient on libcurl's multi interface. Poll() calls curl_multi_perform,
// which never blocks, then completes the transfers curl reports as done.
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/log/log.h"
#include "platform/net/net.h"

namespace pv {
namespace {

constexpr long kMaxRedirects = 5;
constexpr long kConnectTimeoutMs = 10'000;
constexpr double kDefaultTimeoutSeconds = 15;
// Caps a caller's time-out so the millisecond value fits curl's long.
constexpr double kMaxTimeoutSeconds = 24 * 3600;

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

std::string BodyTooLarge() { return "response body larger than " + std::to_string(kMaxWebBodyBytes) + " bytes"; }

// The libcurl side of one request in flight.
struct Transfer {
    std::shared_ptr<WebRequest> request;
    std::string url;
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    std::string body;
    bool overCap = false;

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
    std::vector<std::unique_ptr<Transfer>> transfers;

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

WebClient::WebClient() : impl_(std::make_unique<Impl>()) {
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

    if (!(timeoutSeconds > 0)) timeoutSeconds = kDefaultTimeoutSeconds;  // also catches NaN
    const long timeoutMs = std::max(1L, std::lround(std::min(timeoutSeconds, kMaxTimeoutSeconds) * 1000));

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
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectTimeoutMs, timeoutMs));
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
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        const CURLcode result = msg->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Transfer> transfer = impl_->Detach(raw);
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
        else if (transfer->errorText[0]) request.error_ = transfer->errorText;
        else request.error_ = curl_easy_strerror(result);
        Log::Error("Web: GET " + transfer->url + " failed: " + request.error_);
    }
}

size_t WebClient::InFlight() const { return impl_->transfers.size(); }

}  // namespace pv
