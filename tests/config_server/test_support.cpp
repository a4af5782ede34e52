/*
 * Supplies the temporary folder, the store and the running server that the tests build on, plus a
 * raw socket client for requests an HTTP library would not send. A test creates them in that
 * order, so that destruction stops the server before the store closes and the folder goes.
 */
#include "test_support.h"

#include "hostile_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace pellavine::config_server::test {

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("pellavine-config-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<Store> OpenStore(const std::filesystem::path& path) {
    std::string error;
    std::unique_ptr<Store> store = Store::Open(path.string(), error);
    // ASSERT_TRUE needs a void function, so a failed open is recorded here and the null pointer
    // still reaches the caller.
    EXPECT_TRUE(store) << error;
    return store;
}

LiveServer::LiveServer(Store& store, ServerOptions options) {
    // These three replace whatever the caller set; port 0 lets the system pick a free port.
    options.host = "127.0.0.1";
    options.port = 0;
    options.threads = 2;
    std::string error;
    server_ = ConfigServer::Create(store, options, error);
    if (!server_) throw std::runtime_error("server did not start: " + error);
    thread_ = std::thread([this] { server_->Run(); });
}

LiveServer::~LiveServer() {
    // Stop must come before join, which waits for Run to return.
    server_->Stop();
    thread_.join();
}

httplib::Client LiveServer::Client() const {
    httplib::Client client("127.0.0.1", port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client;
}

std::string RawExchange(int port, std::string_view request, bool trickle, bool halfClose) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        ADD_FAILURE() << "cannot connect to " << port;
        return {};
    }
    // The limit applies to each recv call, so a silent server ends the read loop.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Without this, the system could merge the single-byte writes of `trickle` into larger
    // segments.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    for (size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a connection closed early into an error instead of a SIGPIPE that
        // would kill the test run; any reply is still read.
        ssize_t n = ::send(fd, request.data() + sent, trickle ? 1 : request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

void WriteSelfSignedCertificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    ASSERT_TRUE(MakeSelfSignedCertificate(cert, key)) << "cannot write a certificate to " << cert;
}

}  // namespace pellavine::config_server::test
