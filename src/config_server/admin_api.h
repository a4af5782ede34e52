// The admin page and its JSON API, as answers to parsed requests. The server
// asks Route() about a request as soon as its head has arrived, so that the
// token is checked, and the body's size and type are judged, before one byte
// of the body is read; Handle() then answers the whole request.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <functional>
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
};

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
        Restore
    };

    /// What to do with a request whose head has arrived.
    struct Plan {
        std::optional<Response> answer;  ///< the answer, when the head is enough
        Endpoint endpoint = Endpoint::None;
        size_t bodyLimit = 0;  ///< largest body the endpoint takes; 0 = none
        bool storage = false;  ///< Handle() does storage work: run it off the connection threads
    };

    /// `published` is called after every change of a document, with its token and lib.
    AdminApi(Store& store, AdminSettings settings,
             std::function<void(const std::string&, const std::string&)> published);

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
    std::function<void(const std::string&, const std::string&)> published_;
    LoginLimiter limiter_;
    std::mutex sessionsMutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> sessions_;  ///< id -> expiry
};

}  // namespace pellavine::config_server
