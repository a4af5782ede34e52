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

/// Largest response body a request accepts, in bytes; a larger one fails the request while it streams in.
inline constexpr size_t kMaxWebBodyBytes = 16u << 20;
/// Default limit, in seconds, on connecting and on a whole transfer: a server
/// that accepts and never answers cannot hold a request longer than this.
inline constexpr double kWebTimeoutSeconds = 10;

class WebClient;
class TaskService;

/// One GET transfer, shared between its client and the caller; read it only on the loop's thread.
class WebRequest {
public:
    /// Whether the transfer has ended (finished, failed or cancelled).
    bool done() const { return done_; }
    /// Whether it ended without a usable reply: DNS, connect, TLS, time-out, body over the cap, cancel.
    bool networkError() const { return networkError_; }
    /// HTTP status of the last reply (0 when none); 4xx and 5xx are not network errors.
    long status() const { return status_; }
    /// What went wrong, from libcurl, "timed out after N s" or "cancelled"; empty when nothing did.
    /// The same failure gives the same text from run to run (no elapsed times in it).
    const std::string& error() const { return error_; }
    /// The response body as text (bytes unchanged); empty until done, and on a network error.
    const std::string& text() const { return body_; }
    /// The response body as bytes; same content as text().
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    /// Stops the transfer; it reports done, a network error and "cancelled". No effect once done.
    void Cancel();

private:
    friend class WebClient;
    class TaskService;

    WebClient* client_ = nullptr;  // null once done or once the client is gone
    bool done_ = false;
    bool networkError_ = false;
    long status_ = 0;
    std::string error_;
    std::string body_;
    std::vector<uint8_t> bytes_;
};

/// A request held by one owner (a task): the transfer is cancelled when the holder
/// goes while it is still in flight, so no transfer outlives the task that wanted it.
class HeldRequest {
public:
    explicit HeldRequest(std::shared_ptr<WebRequest> request) : request_(std::move(request)) {}
    ~HeldRequest() {
        if (request_) request_->Cancel();
    }  // no effect once done
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;
    /// The request (never null).
    WebRequest* operator->() const { return request_.get(); }
    /// Whether the transfer has ended; cheap to ask every frame (a task awaits WaitDone{&held}).
    bool done() const { return request_->done(); }

private:
    std::shared_ptr<WebRequest> request_;
};

/// Runs GET transfers; destroying it cancels every request still in flight.
class WebClient {
public:
    /// Creates a client with no transfers whose requests end after `timeoutSeconds` at most
    /// (connecting included); a value that is not above 0 means kWebTimeoutSeconds. With
    /// `tasks`, libcurl starts loading there at once, so that it is ready by the first
    /// request while the rest starts up (`tasks` must outlive the client); without, the
    /// first request loads it.
    explicit WebClient(double timeoutSeconds = kWebTimeoutSeconds, TaskService* tasks = nullptr);
    /// Cancels what is in flight; the requests stay readable and report "cancelled".
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    /// Starts a GET of `url` (http or https only) ending after `timeoutSeconds` at most, or after the
    /// client's time-out when that is not above 0; never nullptr.
    std::shared_ptr<WebRequest> Get(std::string url, double timeoutSeconds = 0);
    /// Advances every transfer without blocking and completes the finished ones; call once a frame.
    void Poll();
    /// Blocks until every transfer in flight has ended (each within its own time-out) and
    /// completes them as Poll does. A loop with a fixed frame time calls it at the end of
    /// each frame, so that a request always completes in the frame after the one that sent it.
    void Settle();
    /// The time-out of requests that do not name their own, in seconds.
    double timeoutSeconds() const;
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
