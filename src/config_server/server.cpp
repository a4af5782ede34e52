#include "server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "admin_pages.h"
#include "http_text.h"
#include "keys.h"

namespace pellavine::config_server {

using httplib::Request;
using httplib::Response;
using nlohmann::ordered_json;

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kSessionCookie = "pellavine_admin";
constexpr auto kSessionLifetime = std::chrono::hours(12);


void SendJson(Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, ordered_json::error_handler_t::replace), kJson);
}

void SendError(Response& res, int status, const std::string& message) {
  SendJson(res, status, {{"error", message}});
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

std::string RandomId() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string id;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

std::string CookieValue(const Request& req, std::string_view name) {
  std::string cookies = req.get_header_value("Cookie");
  std::string_view rest = cookies;
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

ordered_json RowsJson(const Rows& rows) {
  ordered_json list = ordered_json::array();
  for (const Row& row : rows) list.push_back({{"mkey", row.key}, {"mvalues", row.value}});
  return list;
}

ordered_json HintsJson(const Rows& rows) {
  ordered_json list = ordered_json::array();
  for (const Hint& hint : AdviseRows(rows))
    list.push_back({{"level", hint.level == Hint::Level::Ok ? "ok" : "warning"}, {"text", hint.text}});
  return list;
}

// The token and lib named by an admin request's query, or an error answered.
bool DocumentParams(const Request& req, Response& res, std::string& token, std::string& lib) {
  token = req.get_param_value("token");
  lib = req.get_param_value("lib");
  if (!IsValidName(token) || !IsValidName(lib)) {
    SendError(res, 400, "query parameters token and lib must each be 1 to 512 letters, digits, '-' or '_'");
    return false;
  }
  return true;
}

// The JSON object body of a changing request, or an error answered. Requiring
// the JSON type also keeps plain cross-site form posts out.
bool JsonBody(const Request& req, Response& res, ordered_json& body) {
  if (req.get_header_value("Content-Type").rfind(kJson, 0) != 0) {
    SendError(res, 400, "send the request body as application/json");
    return false;
  }
  body = ordered_json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    SendError(res, 400, "the request body is not valid JSON");
    return false;
  }
  if (!body.is_object()) {
    SendError(res, 400, "the request body must be a JSON object");
    return false;
  }
  return true;
}

void SendSaveResult(Response& res, const SaveResult& result) {
  switch (result.status) {
    case SaveResult::Status::Saved:
    case SaveResult::Status::Unchanged:
      SendJson(res, 200, {{"version", result.version}, {"changed", result.status == SaveResult::Status::Saved}});
      return;
    case SaveResult::Status::Conflict:
      SendJson(res, 409, {{"error", result.error}, {"version", result.version}});
      return;
    case SaveResult::Status::NotFound: SendError(res, 404, result.error); return;
    case SaveResult::Status::Invalid: SendError(res, 400, result.error); return;
    case SaveResult::Status::Failed:
      std::fprintf(stderr, "pellavine-config-server: storage failed: %s\n", result.error.c_str());
      SendError(res, 500, "storage failed: " + result.error);
      return;
  }
}

void SendPage(Response& res, int status, std::string_view html) {
  res.status = status;
  // Everything the page runs comes from this server; nothing stored is ever
  // interpreted as markup (the page builds its DOM with textContent).
  res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::string(html), "text/html; charset=utf-8");
}

// httplib listens with a backlog of 5: when many clients connect at once (a
// fleet of phones after a push, a load test), the rest of their SYNs are
// dropped and retried a second later. Listening again on the bound socket
// raises the backlog; the socket is checked to be the one bound to `port`.
void WidenBacklog(int sock, int port) {
  int accepting = 0;
  socklen_t length = sizeof accepting;
  sockaddr_storage address{};
  socklen_t address_length = sizeof address;
  if (sock < 0 || getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &address_length) != 0)
    return;
  int bound = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (bound == port) ::listen(sock, SOMAXCONN);
}

// A listening socket on host:port (port 0: any free one), with a backlog that
// takes a crowd of clients connecting at once; -1 on failure, errno set.
int ListenSocket(const std::string& host, int port, int& bound_port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* results = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results) != 0) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  int fd = -1;
  for (addrinfo* ai = results; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      int saved = errno;
      ::close(fd);
      fd = -1;
      errno = saved;
    }
  }
  ::freeaddrinfo(results);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound_port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

}  // namespace

ConfigServer::ConfigServer(Store& store, const ServerOptions& options)
    : store_(store), options_(options) {}

std::unique_ptr<ConfigServer> ConfigServer::Create(Store& store, const ServerOptions& options,
                                                   std::string& error) {
  std::unique_ptr<ConfigServer> server(new ConfigServer(store, options));
  if (options.cert_file.empty() != options.key_file.empty()) {
    error = "--cert and --key go together";
    return nullptr;
  }
  if (!options.cert_file.empty()) {
    auto https = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
    if (!https->is_valid()) {
      error = "cannot load the certificate " + options.cert_file + " and key " + options.key_file;
      return nullptr;
    }
    server->http_ = std::move(https);
  } else {
    server->http_ = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *server->http_;
  int threads = options.threads;
  http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  http.set_tcp_nodelay(true);
  // httplib's default also sets SO_REUSEPORT, which would let a second server
  // share a port in use without any error.
  auto listening = std::make_shared<std::atomic<int>>(-1);
  http.set_socket_options([listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening->store(sock);
  });
  http.set_keep_alive_max_count(100000);
  http.set_payload_max_length(1 << 20);
  server->Routes();
  // Read the change counter before the first snapshot, so that a change made
  // by another process while the server starts is picked up, not lost.
  int64_t seen = server->store_.ExternalChangeCounter();
  server->Reload();

  if (options.cert_file.empty()) {
    int fd = ListenSocket(options.host, options.port, server->port_);
    int internal = fd < 0 ? -1 : http.bind_to_any_port("127.0.0.1");
    if (fd < 0 || internal <= 0) {
      if (fd >= 0) ::close(fd);
      error = "cannot listen on " + options.host + ":" + std::to_string(options.port) +
              (fd < 0 ? std::string(": ") + std::strerror(errno) : " (no internal port)");
      return nullptr;
    }
    WidenBacklog(listening->load(), internal);
    int loops = options.event_loops > 0 ? options.event_loops : static_cast<int>(std::thread::hardware_concurrency());
    server->front_ = std::make_unique<GameFront>(fd, internal, server->snapshots_, loops);
  } else {
    server->port_ = options.port == 0 ? http.bind_to_any_port(options.host)
                                      : (http.bind_to_port(options.host, options.port) ? options.port : -1);
    if (server->port_ <= 0) {
      error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
      return nullptr;
    }
    WidenBacklog(listening->load(), server->port_);
  }
  server->watcher_ = std::thread([s = server.get(), seen] { s->Watch(seen); });
  return server;
}

ConfigServer::~ConfigServer() {
  Stop();
  {
    std::lock_guard lock(watch_mutex_);
    watch_stop_ = true;
  }
  watch_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool ConfigServer::Run() {
  run_state_ = RunState::Starting;
  std::string error;
  if (front_ && !stop_requested_ && !front_->Start(error)) {
    std::fprintf(stderr, "pellavine-config-server: %s\n", error.c_str());
    run_state_ = RunState::Done;
    return false;
  }
  bool ok = stop_requested_ || http_->listen_after_bind();
  run_state_ = RunState::Done;
  return ok;
}

void ConfigServer::Stop() {
  stop_requested_ = true;
  if (!http_) return;  // Create() failed before the server existed
  if (front_) front_->Stop();
  // Run() may be between its check and the start of listening; wait for it so
  // that the stop is not lost.
  while (run_state_ == RunState::Starting && !http_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->stop();
}

void ConfigServer::Reload() {
  std::lock_guard lock(reload_mutex_);
  snapshots_.Publish(BuildSnapshot(store_));
}

void ConfigServer::Watch(int64_t seen) {
  std::unique_lock lock(watch_mutex_);
  while (!watch_wake_.wait_for(lock, std::chrono::milliseconds(options_.watch_interval_ms),
                               [this] { return watch_stop_; })) {
    int64_t now = store_.ExternalChangeCounter();
    if (now != seen) {
      seen = now;
      Reload();
    }
  }
}

void ConfigServer::ServeDocument(const Request& req, Response& res) const {
  if (!req.has_param("user_content_key") || !req.has_param("lib")) {
    res.status = 400;
    return res.set_content(std::string(kMissingParamsBody), kJson);
  }
  const Snapshot& snapshot = snapshots_.Current();
  auto found = snapshot.documents.find(
      SnapshotKey(req.get_param_value("user_content_key"), req.get_param_value("lib")));
  if (found == snapshot.documents.end()) {
    res.status = 404;
    return res.set_content(std::string(kNotFoundBody), kJson);
  }
  const ServedDocument& doc = found->second;
  res.set_header("ETag", doc.etag);
  res.set_header("Cache-Control", "no-cache");
  if (MatchesIfNoneMatch(req.get_header_value("If-None-Match"), doc.etag)) {
    res.status = 304;
    return;
  }
  res.status = 200;
  res.set_content(doc.body, kJson);
}

bool ConfigServer::Authorized(const Request& req) {
  if (options_.admin_token.empty()) return false;
  std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0) return SecretsEqual(auth.substr(7), options_.admin_token);
  std::string session = CookieValue(req, kSessionCookie);
  if (session.empty()) return false;
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return false;
  if (found->second < std::chrono::steady_clock::now()) {
    sessions_.erase(found);
    return false;
  }
  return true;
}

void ConfigServer::Routes() {
  httplib::Server& http = *http_;

  // The game's path skips the pattern router: it is the hot path.
  http.set_pre_routing_handler([this](const Request& req, Response& res) {
    if (req.path == "/macros/echo" && (req.method == "GET" || req.method == "HEAD")) {
      ServeDocument(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "pellavine-config-server: request failed: %s\n", what.c_str());
    SendError(res, 500, "internal error");
  });

  // Admin page: the login form until a session exists.
  http.Get("/admin", [this](const Request& req, Response& res) {
    if (Authorized(req)) return SendPage(res, 200, AdminPage());
    SendPage(res, 401, LoginPage(false));
  });
  http.Get("/admin/app.js", [this](const Request& req, Response& res) {
    if (!Authorized(req)) return SendError(res, 401, "admin token required");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(AdminScript()), "text/javascript; charset=utf-8");
  });
  http.Post("/admin/login", [this](const Request& req, Response& res) {
    std::string token;
    FormValue(req.body, "token", token);
    if (options_.admin_token.empty() || !SecretsEqual(token, options_.admin_token))
      return SendPage(res, 401, LoginPage(true));
    std::string id = RandomId();
    if (id.empty()) return SendError(res, 500, "no random source for a session");
    {
      std::lock_guard lock(sessions_mutex_);
      auto now = std::chrono::steady_clock::now();
      std::erase_if(sessions_, [now](const auto& s) { return s.second < now; });
      sessions_[id] = now + kSessionLifetime;
    }
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id +
                                     "; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=43200" +
                                     (options_.cert_file.empty() ? "" : "; Secure"));
    res.set_redirect("/admin", 303);
  });
  http.Post("/admin/logout", [this](const Request& req, Response& res) {
    std::string session = CookieValue(req, kSessionCookie);
    {
      std::lock_guard lock(sessions_mutex_);
      sessions_.erase(session);
    }
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=0");
    res.set_redirect("/admin", 303);
  });

  // JSON API; every route needs the token (Bearer header) or a session.
  auto api = [this](auto handler) {
    return [this, handler](const Request& req, Response& res) {
      if (!Authorized(req)) return SendError(res, 401, "admin token required");
      handler(req, res);
    };
  };

  http.Get("/admin/api/keys", api([](const Request&, Response& res) {
    ordered_json keys = ordered_json::array();
    for (const KeyInfo& info : KnownKeys())
      keys.push_back({{"key", info.key}, {"form", FormName(info.form)}, {"default", info.fallback},
                      {"meaning", info.meaning}});
    SendJson(res, 200, {{"keys", std::move(keys)}});
  }));

  http.Get("/admin/api/documents", api([this](const Request&, Response& res) {
    ordered_json list = ordered_json::array();
    for (const StoredDocument& doc : store_.CurrentDocuments())
      list.push_back({{"token", doc.token}, {"lib", doc.lib}, {"version", doc.version},
                      {"updated_at", doc.updated_at}, {"rows", doc.rows.size()}});
    SendJson(res, 200, {{"documents", std::move(list)}});
  }));

  http.Get("/admin/api/document", api([this](const Request& req, Response& res) {
    std::string token, lib;
    if (!DocumentParams(req, res, token, lib)) return;
    std::optional<StoredDocument> doc = store_.Get(token, lib);
    if (!doc) return SendError(res, 404, "no document for this token and lib");
    std::string body = RenderBody(doc->rows);
    SendJson(res, 200, {{"token", token}, {"lib", lib}, {"version", doc->version},
                        {"updated_at", doc->updated_at}, {"rows", RowsJson(doc->rows)},
                        {"hints", HintsJson(doc->rows)}, {"etag", EntityTag(body)}, {"body", body}});
  }));

  http.Put("/admin/api/document", api([this](const Request& req, Response& res) {
    std::string token, lib;
    ordered_json body;
    if (!DocumentParams(req, res, token, lib) || !JsonBody(req, res, body)) return;
    if (!body.contains("rows")) return SendError(res, 400, "the request body needs \"rows\"");
    RowsOrError rows = ParseAdminRows(body["rows"]);
    if (!rows.error.empty()) return SendError(res, 400, rows.error);
    std::optional<int> base;
    if (body.contains("base_version")) {
      if (!body["base_version"].is_number_integer())
        return SendError(res, 400, "\"base_version\" must be a whole number");
      base = body["base_version"].get<int>();
    }
    std::string note = "edit in the admin page";
    if (body.contains("note")) {
      if (!body["note"].is_string()) return SendError(res, 400, "\"note\" must be a string");
      note = body["note"].get<std::string>();
    }
    SaveResult result = store_.Save(token, lib, rows.rows, note, base);
    if (result.status == SaveResult::Status::Saved) Reload();
    SendSaveResult(res, result);
  }));

  http.Post("/admin/api/check", api([](const Request& req, Response& res) {
    ordered_json body;
    if (!JsonBody(req, res, body)) return;
    RowsOrError rows = ParseAdminRows(body.contains("rows") ? body["rows"] : ordered_json(), true);
    if (!rows.error.empty()) return SendError(res, 400, rows.error);
    SendJson(res, 200, {{"hints", HintsJson(rows.rows)}, {"body", RenderBody(rows.rows)}});
  }));

  http.Get("/admin/api/history", api([this](const Request& req, Response& res) {
    std::string token, lib;
    if (!DocumentParams(req, res, token, lib)) return;
    std::vector<VersionInfo> history = store_.History(token, lib);
    if (history.empty()) return SendError(res, 404, "no document for this token and lib");
    ordered_json list = ordered_json::array();
    for (const VersionInfo& v : history)
      list.push_back({{"version", v.version}, {"created_at", v.created_at}, {"note", v.note}, {"rows", v.row_count}});
    SendJson(res, 200, {{"versions", std::move(list)}});
  }));

  http.Get("/admin/api/version", api([this](const Request& req, Response& res) {
    std::string token, lib;
    if (!DocumentParams(req, res, token, lib)) return;
    int version = std::atoi(req.get_param_value("version").c_str());
    std::optional<Rows> rows = store_.GetVersion(token, lib, version);
    if (!rows) return SendError(res, 404, "no such version");
    SendJson(res, 200, {{"version", version}, {"rows", RowsJson(*rows)}, {"body", RenderBody(*rows)}});
  }));

  http.Post("/admin/api/restore", api([this](const Request& req, Response& res) {
    std::string token, lib;
    ordered_json body;
    if (!DocumentParams(req, res, token, lib) || !JsonBody(req, res, body)) return;
    if (!body.contains("version") || !body["version"].is_number_integer())
      return SendError(res, 400, "the request body needs a whole-number \"version\"");
    SaveResult result = store_.Restore(token, lib, body["version"].get<int>());
    if (result.status == SaveResult::Status::Saved) Reload();
    SendSaveResult(res, result);
  }));
}

}  // namespace pellavine::config_server
