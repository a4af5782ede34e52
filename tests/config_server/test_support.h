// Shared fixtures of the config server tests: a temporary folder, a store in
// it, and a live server on a free loopback port.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "server.h"
#include "store.h"

namespace pellavine::config_server::test {

/// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Opens a store at `path`, failing the test when it cannot.
std::unique_ptr<Store> OpenStore(const std::filesystem::path& path);

/// A server running on its own thread, stopped and joined on destruction.
class LiveServer {
public:
    LiveServer(Store& store, ServerOptions options);
    ~LiveServer();
    int port() const { return server_->port(); }
    httplib::Client Client() const;
    ConfigServer& server() { return *server_; }

private:
    std::unique_ptr<ConfigServer> server_;
    std::thread thread_;
};

/// Sends raw bytes to 127.0.0.1:port (one byte per write with `trickle`;
/// closing the sending side afterwards with `halfClose`) and returns all that
/// comes back until the server closes (or 5 s pass).
std::string RawExchange(int port, std::string_view request, bool trickle = false, bool halfClose = false);

/// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
void WriteSelfSignedCertificate(const std::filesystem::path& cert, const std::filesystem::path& key);

}  // namespace pellavine::config_server::test
