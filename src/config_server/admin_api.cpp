/*
 * Answers the config server's admin requests over HTTP in two steps. Route sees only the request
 * head and returns either a finished answer or a plan naming an endpoint and its body limit;
 * Handle then does that endpoint's work with the body. Authorize admits a bearer token or a
 * session cookie, and Login trades the token for such a cookie. Sessions live in memory behind one
 * mutex, and wrong tokens are counted per address in the limiter. Changes go to the store first,
 * then to the publisher. Handle checks no access itself, so it must get only endpoints that Route
 * planned for the same request.
 */
#include "admin_api.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "admin_pages.h"
#include "http_text.h"
#include "keys.h"
#include "preview_api.h"

namespace pellavine::config_server {

namespace http = boost::beast::http;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kJson = "application/json";
// Login sets this cookie, Logout clears it and Authorize reads it; all three must use the same
// name or sessions are not found again.
constexpr std::string_view kSessionCookie = "pellavine_admin";
// Bounds the memory that logins can take: at this count Login drops one live session for each new
// one.
constexpr size_t kMaxSessions = 1000;
constexpr size_t kFormLimit = 4096;  // the login and logout forms

// The 11 is Beast's way of writing HTTP/1.1. prepare_payload derives Content-Length from the body,
// so it has to run after the body is set; callers may still add headers afterwards, but must not
// change the body without calling it again.
Response Make(int status, std::string_view contentType, std::string body) {
    Response res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, contentType);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

// Writes compact JSON and leaves non-ASCII text unescaped. The replace handler puts U+FFFD in
// place of invalid UTF-8; with the library's default handler, dump would throw on a stored value
// or message holding such bytes.
Response Json(int status, const ordered_json& body) {
    return Make(status, kJson, body.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// Under this policy inline styles work but inline scripts do not, so page code has to come from a
// URL on this server, as /admin/app.js does.
Response Page(int status, std::string_view html) {
    Response res = Make(status, "text/html; charset=utf-8", std::string(html));
    // Everything the page runs comes from this server; nothing stored is ever
    // interpreted as markup (the page builds its DOM with textContent).
    res.set("Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
    return res;
}

// `allow` is used as it stands in both the message and the Allow header, so several methods must
// come comma-separated, such as "GET, PUT".
Response MethodNotAllowed(std::string_view allow) {
    Response res = AdminApi::Error(405, "method not allowed; use " + std::string(allow));
    res.set(http::field::allow, allow);
    return res;
}

std::string WaitText(std::chrono::seconds wait) {
    return "too many wrong admin tokens from your address; try again in " + std::to_string(wait.count()) + " s";
}

// Both forms answer 429 with the same Retry-After in whole seconds; `page` only chooses between a
// login page for a browser and a JSON error for a script.
Response Limited(std::chrono::seconds wait, bool page) {
    Response res = page ? Page(429, LoginPage("Too many wrong tokens from your address. Try again in " +
                                              std::to_string(wait.count()) + " s."))
                        : AdminApi::Error(429, WaitText(wait));
    res.set(http::field::retry_after, std::to_string(wait.count()));
    return res;
}

// Compares two secrets in time that depends on neither's content: both are
// hashed to a fixed length first, then compared with OpenSSL's constant-time compare.
bool SecretsEqual(std::string_view a, std::string_view b) {
    unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
    unsigned int la = 0, lb = 0;
    EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr);
    EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr);
    return la == lb && CRYPTO_memcmp(da, db, la) == 0;
}

// Returns 64 hex digits for 32 random bytes, high half first: the byte 0xA7 becomes "a7". An empty
// result means the random source failed, and the caller must not use it as an id.
std::string RandomId() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

// An array of objects, not one object keyed by mkey, so that the order of the rows and any
// repeated keys survive.
ordered_json RowsJson(const Rows& rows) {
    ordered_json list = ordered_json::array();
    for (const Row& row : rows) list.push_back({{"mkey", row.key}, {"mvalues", row.value}});
    return list;
}

// "stops" is written only when it is true, so a reader has to take its absence as false. Any level
// other than Ok goes out as "warning".
ordered_json HintsJson(const Rows& rows) {
    ordered_json list = ordered_json::array();
    for (const Hint& hint : AdviseRows(rows)) {
        ordered_json item = {{"level", hint.level == Hint::Level::Ok ? "ok" : "warning"}, {"text", hint.text}};
        if (hint.stopsReading) item["stops"] = true;
        list.push_back(std::move(item));
    }
    return list;
}

// The view points into the request head and must not outlive it. A target of "/a?token=x" gives
// "token=x"; one without '?' gives an empty view, which reads as a query with no fields.
std::string_view Query(const RequestHead& head) {
    std::string_view target = head.target();
    size_t question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

// The token and lib named by an admin request's query, or the error answer.
std::optional<Response> DocumentParams(const RequestHead& head, std::string& token, std::string& lib) {
    // An empty optional means success here, so callers return whatever it holds. After an error
    // `token` and `lib` may be partly filled, because `lib` is not looked up when `token` is
    // missing.
    bool found = FormValue(Query(head), "token", token) && FormValue(Query(head), "lib", lib);
    if (!found || !IsValidName(token) || !IsValidName(lib))
        return AdminApi::Error(400, "query parameters token and lib must each be 1 to 512 letters, digits, '-' or '_'");
    return std::nullopt;
}

// A JSON whole number from `least` to INT_MAX, or nothing (a fraction, a
// string, or a number beyond the range, which must not wrap around).
std::optional<int> WholeNumber(const ordered_json& value, int least) {
    // The unsigned case must come first: the library's is_number_integer is also true for unsigned
    // values, and reading a huge one as int64_t could turn it negative. With 4294967297 a bare
    // cast to int would give 1; here it exceeds INT_MAX and yields nothing. Parsed negative
    // numbers take the second branch.
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        if (n <= static_cast<uint64_t>(INT_MAX) && static_cast<int64_t>(n) >= least) return static_cast<int>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<int64_t>();
        if (n >= least && n <= INT_MAX) return static_cast<int>(n);
    }
    return std::nullopt;
}

// The JSON object body of a changing request, or the error answer.
std::optional<Response> JsonBody(std::string_view text, ordered_json& body) {
    // The last argument turns parse exceptions off, so bad text yields a discarded value instead.
    // The object check matters to the handlers, since json["rows"] on an array or a string would
    // throw.
    body = ordered_json::parse(text, nullptr, false);
    if (body.is_discarded()) return AdminApi::Error(400, "the request body is not valid JSON");
    if (!body.is_object()) return AdminApi::Error(400, "the request body must be a JSON object");
    return std::nullopt;
}

// A failed save's answer; a stored one is answered by AdminApi::SaveAnswer.
Response FailedSave(const SaveResult& result) {
    // The conflict answer also carries the version from the save result, so the client can tell
    // which version its edit collided with. The default branch treats everything else as a storage
    // failure, which is why SaveAnswer must take out Saved and Unchanged first.
    switch (result.status) {
        case SaveResult::Status::Conflict: return Json(409, {{"error", result.error}, {"version", result.version}});
        case SaveResult::Status::NotFound: return AdminApi::Error(404, result.error);
        case SaveResult::Status::Invalid: return AdminApi::Error(400, result.error);
        default:
            std::fprintf(stderr, "pellavine-config-server: storage failed: %s\n", result.error.c_str());
            return AdminApi::Error(500, "storage failed: " + result.error);
    }
}

// One path and method pair of the admin API, with what Route needs to know before the body is
// read.
struct ApiRoute {
    std::string_view path;
    http::verb method;
    AdminApi::Endpoint endpoint;
    // Makes Route insist on a JSON content type and set the plan's body limit to the configured
    // maximum.
    bool takesBody;
    // Copied into the plan for Route's caller; nothing in Route itself depends on it.
    bool storage;
};

// A path may have several rows, one per method; Route gathers their methods for the Allow header,
// so /admin/api/document gives "GET, PUT". A new row also needs a case in Handle, or the request
// ends in its closing 404.
constexpr ApiRoute kApiRoutes[] = {
    {"/admin/api/keys", http::verb::get, AdminApi::Endpoint::Keys, false, false},
    {"/admin/api/documents", http::verb::get, AdminApi::Endpoint::Documents, false, true},
    {"/admin/api/document", http::verb::get, AdminApi::Endpoint::GetDocument, false, true},
    {"/admin/api/document", http::verb::put, AdminApi::Endpoint::PutDocument, true, true},
    {"/admin/api/check", http::verb::post, AdminApi::Endpoint::Check, true, true},
    {"/admin/api/history", http::verb::get, AdminApi::Endpoint::History, false, true},
    {"/admin/api/version", http::verb::get, AdminApi::Endpoint::Version, false, true},
    {"/admin/api/restore", http::verb::post, AdminApi::Endpoint::Restore, true, true},
    {"/admin/api/health", http::verb::get, AdminApi::Endpoint::Health, false, true},
    {"/admin/api/preview", http::verb::post, AdminApi::Endpoint::PreviewStart, true, true},
    {"/admin/api/preview", http::verb::get, AdminApi::Endpoint::PreviewResult, false, false},
};

}  // namespace

Response AdminApi::Error(int status, std::string_view message) { return Json(status, {{"error", message}}); }

// The limiter and the preview service are built from settings_, not from the parameter, which has
// been moved from by then. This relies on settings_ being declared before both in the class, as
// members are initialised in declaration order.
AdminApi::AdminApi(Store& store, AdminSettings settings, Publisher& publisher)
    : store_(store),
      settings_(std::move(settings)),
      publisher_(publisher),
      limiter_(settings_.loginAttempts, settings_.loginWindow),
      previews_(std::make_unique<PreviewService>(settings_.gameBinary)) {}

AdminApi::~AdminApi() = default;

// A stored change (or a save of the rows already stored) answers the version,
// and, when the server keeps a static export, whether the export holds it:
// the store is the truth, the export follows when it can.
Response AdminApi::SaveAnswer(const SaveResult& result, const std::string& token, const std::string& lib) {
    if (result.status != SaveResult::Status::Saved && result.status != SaveResult::Status::Unchanged)
        return FailedSave(result);
    // An unchanged save stored nothing new, so only a Saved result is published. Publishing comes
    // before State is read, so that the answer reflects this change.
    if (result.status == SaveResult::Status::Saved) publisher_.Publish(token, lib);
    ordered_json answer = {{"version", result.version}, {"changed", result.status == SaveResult::Status::Saved}};
    ServingState state = publisher_.State(token, lib);
    if (state.exportKept) {
        // The answer stays 200 when the export lags, because the change itself is stored. With
        // version 7 saved and version 6 exported, it says "exported": false and gives the
        // publisher's error, or "not exported yet" when there is none.
        bool exported = state.exportedVersion == result.version;
        answer["exported"] = exported;
        if (!exported) answer["export_error"] = state.exportError.empty() ? "not exported yet" : state.exportError;
    }
    return Json(200, answer);
}

// The expiry is fixed at login and is not extended by use. An expired entry is removed when it is
// looked up; those never asked for again wait for the next login's sweep. An empty id, as when no
// cookie was sent, is refused before the lock is taken.
bool AdminApi::ValidSession(std::string_view id) {
    if (id.empty()) return false;
    std::lock_guard lock(sessionsMutex_);
    auto found = sessions_.find(std::string(id));
    if (found == sessions_.end()) return false;
    if (found->second < std::chrono::steady_clock::now()) {
        sessions_.erase(found);
        return false;
    }
    return true;
}

// With no admin token configured everyone is refused, before any comparison could match an empty
// credential with the empty setting. `wait` is positive only when the result is Limited.
AdminApi::Access AdminApi::Authorize(const RequestHead& head, const Client& client, std::chrono::seconds& wait) {
    if (settings_.adminToken.empty()) return Access::Refused;
    std::string_view credentials;
    // Bearer credentials, once present, decide alone: a wrong token is refused even if the request
    // also carries a valid session cookie. The cookie path neither consults the limiter nor counts
    // failures.
    if (BearerCredentials(head[http::field::authorization], credentials)) {
        // Looked at only while the address is not held back, so that guessing
        // costs the same whatever the answer would be.
        wait = limiter_.Wait(client.address);
        if (wait.count() > 0) return Access::Limited;
        if (SecretsEqual(credentials, settings_.adminToken)) return Access::Granted;
        limiter_.Failed(client.address);
        return Access::Refused;
    }
    return ValidSession(CookieValue(head[http::field::cookie], kSessionCookie)) ? Access::Granted : Access::Refused;
}

// Decides from the head alone, so a refused request can be answered before its body is read. If
// plan.answer is set the request is finished; otherwise the plan's endpoint is for Handle.
AdminApi::Plan AdminApi::Route(const RequestHead& head, const Client& client) {
    std::string_view target = head.target();
    std::string_view path = target.substr(0, target.find('?'));
    http::verb method = head.method();
    Plan plan;
    // Moves the whole plan out, so its result has to be returned at once; `plan` must not be used
    // after the call.
    auto answer = [&plan](Response res) {
        plan.answer = std::move(res);
        return std::move(plan);
    };
    std::chrono::seconds wait{0};

    if (path == "/admin" || path == "/admin/app.js") {
        if (method != http::verb::get) return answer(MethodNotAllowed("GET"));
        // The script is guarded like the page. Without access, /admin answers the login page with
        // status 401 rather than a redirect, while the script gets a JSON error.
        Access access = Authorize(head, client, wait);
        if (access == Access::Limited) return answer(Limited(wait, path == "/admin"));
        if (path == "/admin")
            return answer(access == Access::Granted ? Page(200, AdminPage()) : Page(401, LoginPage({})));
        if (access != Access::Granted) return answer(Error(401, "admin token required"));
        return answer(Make(200, "text/javascript; charset=utf-8", std::string(AdminScript())));
    }
    if (path == "/admin/login" || path == "/admin/logout") {
        if (method != http::verb::post) return answer(MethodNotAllowed("POST"));
        // Login and logout need no session. An address that is held back is turned away here,
        // before its form is read or its token compared.
        if (path == "/admin/login") {
            wait = limiter_.Wait(client.address);
            if (wait.count() > 0) return answer(Limited(wait, true));
        }
        plan.endpoint = path == "/admin/login" ? Endpoint::Login : Endpoint::Logout;
        plan.bodyLimit = kFormLimit;
        return plan;
    }
    if (path.starts_with("/admin/api/")) {
        // Scans every row instead of stopping at the first match, because the Allow list needs all
        // methods of the path. An empty list then means that the path is unknown.
        const ApiRoute* match = nullptr;
        std::string allow;
        for (const ApiRoute& route : kApiRoutes) {
            if (route.path != path) continue;
            allow += (allow.empty() ? "" : ", ") + std::string(http::to_string(route.method));
            if (route.method == method) match = &route;
        }
        if (allow.empty()) return answer(Error(404, "no such route"));
        Access access = Authorize(head, client, wait);
        if (access == Access::Limited) return answer(Limited(wait, false));
        if (access != Access::Granted) return answer(Error(401, "admin token required"));
        // Comes after the access check, so a caller without access gets 401 and not the list of
        // methods.
        if (!match) return answer(MethodNotAllowed(allow));
        // A prefix test, so "application/json; charset=utf-8" passes too. It is case-sensitive,
        // and a missing header reads as empty and is refused.
        if (match->takesBody) {
            // Requiring the JSON type also keeps plain cross-site form posts out.
            if (!std::string_view(head[http::field::content_type]).starts_with(kJson))
                return answer(Error(400, "send the request body as application/json"));
            plan.bodyLimit = settings_.maxBody;
        }
        plan.endpoint = match->endpoint;
        plan.storage = match->storage;
        return plan;
    }
    return answer(Error(404, "not found"));
}

Response AdminApi::Login(std::string_view body, const Client& client) {
    std::string token;
    // The result is not looked at: a form without the field gets no answer of its own and goes on
    // to the comparison.
    FormValue(body, "token", token);
    if (settings_.adminToken.empty() || !SecretsEqual(token, settings_.adminToken)) {
        // A failure counts against the address only when a token is configured, since otherwise no
        // guess could have been right.
        if (!settings_.adminToken.empty()) limiter_.Failed(client.address);
        return Page(401, LoginPage("The token was not accepted."));
    }
    std::string id = RandomId();
    if (id.empty()) return Error(500, "no random source for a session");
    {
        std::lock_guard lock(sessionsMutex_);
        auto now = std::chrono::steady_clock::now();
        // Expired sessions go first, so a live one is dropped only when 1000 are still valid. All
        // sessions get the same lifetime, so the earliest expiry belongs to the oldest login.
        std::erase_if(sessions_, [now](const auto& s) { return s.second < now; });
        if (sessions_.size() >= kMaxSessions)  // the oldest session goes
            sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; }));
        // Expiry is kept on the steady clock, so setting the system time neither ends nor prolongs
        // a session.
        sessions_[id] = now + settings_.sessionLifetime;
    }
    // A 303 makes the browser follow with a GET of /admin, so reloading that page does not send
    // the token form again.
    Response res = Make(303, "text/plain; charset=utf-8", {});
    res.set(http::field::location, "/admin");
    // Path=/admin also covers the API paths below it. Max-Age is rounded up to whole seconds, so
    // that the browser does not drop the cookie before the server's entry ends: a lifetime of 90.5
    // s would give 91. Secure is added only on a secure connection, because browsers generally do
    // not accept such a cookie over plain HTTP.
    res.set(http::field::set_cookie,
            std::string(kSessionCookie) + "=" + id + "; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=" +
                std::to_string(std::chrono::ceil<std::chrono::seconds>(settings_.sessionLifetime).count()) +
                (client.secure ? "; Secure" : ""));
    return res;
}

// Cases that need a document or a JSON body check those first and return the helper's ready-made
// error, so the store is not touched by a malformed request.
Response AdminApi::Handle(Endpoint endpoint, const RequestHead& head, std::string_view body, const Client& client) {
    std::string token, lib;
    ordered_json json;
    switch (endpoint) {
        case Endpoint::None: break;
        case Endpoint::Login: return Login(body, client);

        case Endpoint::Logout: {
            std::string_view session = CookieValue(head[http::field::cookie], kSessionCookie);
            {
                std::lock_guard lock(sessionsMutex_);
                // Erasing by key does nothing for an unknown or empty id, so logging out twice, or
                // without a cookie, gets the same answer.
                sessions_.erase(std::string(session));
            }
            Response res = Make(303, "text/plain; charset=utf-8", {});
            res.set(http::field::location, "/admin");
            // The name and Path have to match those Login set, or the browser would keep the old
            // cookie beside this one. Max-Age=0 makes it discard the cookie at once.
            res.set(http::field::set_cookie,
                    std::string(kSessionCookie) + "=; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=0");
            return res;
        }

        case Endpoint::Keys: {
            ordered_json keys = ordered_json::array();
            for (const KeyInfo& info : KnownKeys()) {
                // A banner's key also says where its network shows each position.
                std::string meaning(info.meaning);
                // A zero character means that the key is not a banner's, and its meaning then
                // stays as it is.
                if (char network = BannerNetwork(info.key)) meaning += " (" + BannerPositionsLine(network) + ")";
                keys.push_back({{"key", info.key},
                                {"form", FormName(info.form)},
                                {"default", info.fallback},
                                {"meaning", meaning}});
            }
            return Json(200, {{"keys", std::move(keys)}});
        }

        case Endpoint::Documents: {
            ordered_json list = ordered_json::array();
            for (const DocumentSummary& doc : store_.ListDocuments())
                list.push_back({{"token", doc.token},
                                {"lib", doc.lib},
                                {"version", doc.version},
                                {"updated_at", doc.updatedAt},
                                {"rows", doc.rowCount}});
            return Json(200, {{"documents", std::move(list)}});
        }

        case Endpoint::GetDocument: {
            if (auto error = DocumentParams(head, token, lib)) return std::move(*error);
            std::optional<StoredDocument> doc = store_.Get(token, lib);
            if (!doc) return Error(404, "no document for this token and lib");
            // Rendered once and used for both the entity tag and the body, so the two describe the
            // same bytes.
            std::string served = RenderBody(doc->rows);
            return Json(200, {{"token", token},
                              {"lib", lib},
                              {"version", doc->version},
                              {"updated_at", doc->updatedAt},
                              {"rows", RowsJson(doc->rows)},
                              {"hints", HintsJson(doc->rows)},
                              {"etag", EntityTag(served)},
                              {"body", served}});
        }

        case Endpoint::PutDocument: {
            if (auto error = DocumentParams(head, token, lib)) return std::move(*error);
            if (auto error = JsonBody(body, json)) return std::move(*error);
            if (!json.contains("rows")) return Error(400, "the request body needs \"rows\"");
            RowsOrError rows = ParseAdminRows(json["rows"]);
            if (!rows.error.empty()) return Error(400, rows.error);
            // Stays empty when the request names no base version. A value that is present but
            // unusable is an error instead, as passing it on as empty would make it look as if no
            // base had been given.
            std::optional<int> base;
            if (json.contains("base_version")) {
                base = WholeNumber(json["base_version"], 0);
                if (!base) return Error(400, "\"base_version\" must be a whole number from 0 to 2147483647");
            }
            std::string note = "edit in the admin page";
            if (json.contains("note")) {
                // The type is tested first because get<std::string> throws on any other JSON type.
                if (!json["note"].is_string()) return Error(400, "\"note\" must be a string");
                note = json["note"].get<std::string>();
            }
            return SaveAnswer(store_.Save(token, lib, rows.rows, note, base), token, lib);
        }

        // A dry run that needs no token or lib and saves nothing: it returns the hints and the
        // rendered body for the rows sent. Missing rows are passed to the parser as JSON null.
        case Endpoint::Check: {
            if (auto error = JsonBody(body, json)) return std::move(*error);
            RowsOrError rows = ParseAdminRows(json.contains("rows") ? json["rows"] : ordered_json(), true);
            if (!rows.error.empty()) return Error(400, rows.error);
            return Json(200, {{"hints", HintsJson(rows.rows)}, {"body", RenderBody(rows.rows)}});
        }

        case Endpoint::History: {
            if (auto error = DocumentParams(head, token, lib)) return std::move(*error);
            std::vector<VersionInfo> history = store_.History(token, lib);
            if (history.empty()) return Error(404, "no document for this token and lib");
            ordered_json list = ordered_json::array();
            for (const VersionInfo& v : history)
                list.push_back(
                    {{"version", v.version}, {"created_at", v.createdAt}, {"note", v.note}, {"rows", v.rowCount}});
            return Json(200, {{"versions", std::move(list)}});
        }

        case Endpoint::Version: {
            if (auto error = DocumentParams(head, token, lib)) return std::move(*error);
            std::string text;
            FormValue(Query(head), "version", text);
            // Nine digits at most keeps std::stoi in range, as 999999999 is below 2147483647;
            // allowing only digits rules out signs, spaces and its exception for text without a
            // number.
            if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
                return Error(400, "query parameter version must be a version number");
            int version = std::stoi(text);
            std::optional<Rows> rows = store_.GetVersion(token, lib, version);
            if (!rows) return Error(404, "no such version");
            return Json(200, {{"version", version}, {"rows", RowsJson(*rows)}, {"body", RenderBody(*rows)}});
        }

        case Endpoint::Restore: {
            if (auto error = DocumentParams(head, token, lib)) return std::move(*error);
            if (auto error = JsonBody(body, json)) return std::move(*error);
            // A missing version and one that is not a whole number from 1 up end in the same 400.
            // A restore that stores a change is published through SaveAnswer, just like an edit.
            std::optional<int> version = json.contains("version") ? WholeNumber(json["version"], 1) : std::nullopt;
            if (!version) return Error(400, "the request body needs a whole-number \"version\"");
            return SaveAnswer(store_.Restore(token, lib, *version), token, lib);
        }

        case Endpoint::Health: {
            ordered_json list = ordered_json::array();
            // Asked without naming a document, so that "export" can be reported even when the list
            // is empty.
            bool exportKept = publisher_.State({}, {}).exportKept;
            for (const DocumentSummary& doc : store_.ListDocuments()) {
                // The stored version comes from the list and the others from the publisher a
                // moment later, so a save in between can make them differ briefly.
                ServingState state = publisher_.State(doc.token, doc.lib);
                ordered_json item = {{"token", doc.token},
                                     {"lib", doc.lib},
                                     {"stored_version", doc.version},
                                     {"served_version", state.servedVersion}};
                if (state.exportKept) {
                    item["exported_version"] = state.exportedVersion;
                    if (!state.exportError.empty()) item["export_error"] = state.exportError;
                }
                list.push_back(std::move(item));
            }
            return Json(200, {{"export", exportKept}, {"documents", std::move(list)}});
        }

        case Endpoint::PreviewStart: return previews_->Start(head, body, store_);
        case Endpoint::PreviewResult: return previews_->Result(head);
    }
    // Reached by Endpoint::None, whose case breaks out of the switch.
    return Error(404, "not found");
}

}  // namespace pellavine::config_server
