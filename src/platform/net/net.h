// HTTP GET for the game loop: transfers run inside libcurl's multi interface
// and advance only when the loop calls WebClient::Poll(), so every request
// completes on the loop's thread. HTTPS certificates are always verified.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pv {

/// Largest response body a request accepts, in bytes; a larger one fails the request.
inline constexpr size_t kMaxWebBodyBytes = 16u << 20;

class WebClient;

/// One GET transfer, shared between its client and the caller; read it only on the loop's thread.
class WebRequest {
public:
    /// Whether the transfer has ended (finished, failed or cancelled).
    bool done() const { return done_; }
    /// Whether it ended without a usable reply: DNS, connect, TLS, time-out, body over the cap, cancel.
    bool networkError() const { return networkError_; }
    /// HTTP status of the last reply (0 when none); 4xx and 5xx are not network errors.
    long status() const { return status_; }
    /// What went wrong, from libcurl or "cancelled"; empty when nothing did.
    const std::string& error() const { return error_; }
    /// The response body as text (bytes unchanged); empty until done, and on a network error.
    const std::string& text() const { return body_; }
    /// The response body as bytes; same content as text().
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    /// Stops the transfer; it reports done, a network error and "cancelled". No effect once done.
    void Cancel();

private:
    friend class WebClient;

    WebClient* client_ = nullptr;  // null once done or once the client is gone
    bool done_ = false;
    bool networkError_ = false;
    long status_ = 0;
    std::string error_;
    std::string body_;
    std::vector<uint8_t> bytes_;
};

/// Runs GET transfers; destroying it cancels every request still in flight.
class WebClient {
public:
    /// Creates a client with no transfers.
    WebClient();
    /// Cancels what is in flight; the requests stay readable and report "cancelled".
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    /// Starts a GET of `url` (http or https) ending after `timeoutSeconds` at most; never nullptr.
    std::shared_ptr<WebRequest> Get(std::string url, double timeoutSeconds = 15);
    /// Advances every transfer without blocking and completes the finished ones; call once a frame.
    void Poll();
    /// Number of requests started and not yet done.
    size_t InFlight() const;

private:
    friend class WebRequest;
    struct Impl;
    // Ends `request` now with a network error `why` and releases its transfer.
    void Abort(WebRequest* request, const std::string& why);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pv
