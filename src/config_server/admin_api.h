// The admin page and its JSON API, as answers to parsed requests. The server
// asks Route() about a request as soon as its head has arrived, so that the
// token is checked, and the body's size and type are judged, before one byte
// of the body is read; Handle() then answers the whole request.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "login_limiter.h"
#include "store.h"

namespace pellavine::config_server {

using RequestHead = boost::beast::http::request_header<>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

/// Who sent a request.
struct Client {
    std::string address;  ///< the peer's IP address as text
    bool secure = false;  ///< over HTTPS
};

/// The admin side's settings.
struct AdminSettings {
    std::string adminToken;  ///< empty: every admin request answers 401
    size_t maxBody = kMaxDocumentBytes;
    int loginAttempts = 10;  ///< wrong tokens per address within the window
    std::chrono::seconds loginWindow{60};
    std::string gameBinary;  ///< the game's executable for previews; empty: previews say how to set it
    std::chrono::milliseconds sessionLifetime = std::chrono::hours(12);  ///< of a signed-in page's session
};

/// Where one document stands beside its stored version: what the game is
/// served and what the static export holds.
struct ServingState {
    int servedVersion = 0;    ///< the version the game gets; 0 = not served
    bool exportKept = false;  ///< the server keeps a static export
    int exportedVersion = 0;  ///< the version in the export file; 0 = none yet
    std::string exportError;  ///< why the served version is not exported, while it is not
};

/// What the admin API asks of the server that serves the documents.
class Publisher {
public:
    virtual ~Publisher() = default;
    /// Serves (and exports) the stored version of a document after a change.
    virtual void Publish(const std::string& token, const std::string& lib) = 0;
    /// Where the document stands now.
    virtual ServingState State(const std::string& token, const std::string& lib) = 0;
};

class PreviewService;

class AdminApi {
public:
    /// What Handle() does; None when Route() answered the request itself.
    enum class Endpoint {
        None,
        Login,
        Logout,
        Keys,
        Documents,
        GetDocument,
        PutDocument,
        Check,
        History,
        Version,
        Restore,
        Health,
        PreviewStart,
        PreviewResult
    };

    /// What to do with a request whose head has arrived.
    struct Plan {
        std::optional<Response> answer;  ///< the answer, when the head is enough
        Endpoint endpoint = Endpoint::None;
        size_t bodyLimit = 0;  ///< largest body the endpoint takes; 0 = none
        bool storage = false;  ///< Handle() does storage work: run it off the connection threads
    };

    /// `publisher` is told of every change of a document; both must outlive the API.
    AdminApi(Store& store, AdminSettings settings, Publisher& publisher);
    ~AdminApi();

    Plan Route(const RequestHead& head, const Client& client);
    Response Handle(Endpoint endpoint, const RequestHead& head, std::string_view body, const Client& client);

    /// A JSON answer {"error": message}.
    static Response Error(int status, std::string_view message);

private:
    enum class Access { Granted, Refused, Limited };
    Access Authorize(const RequestHead& head, const Client& client, std::chrono::seconds& wait);
    bool ValidSession(std::string_view id);
    Response Login(std::string_view body, const Client& client);

    Store& store_;
    AdminSettings settings_;
    Response SaveAnswer(const SaveResult& result, const std::string& token, const std::string& lib);

    Publisher& publisher_;
    LoginLimiter limiter_;
    std::mutex sessionsMutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> sessions_;  ///< id -> expiry
    std::unique_ptr<PreviewService> previews_;
};

}  // namespace pellavine::config_server
