// A promotion picture for the served session, made here and served on the
// loopback address, so that the panel's picture is downloaded and decoded as
// a player's is, and no address of the sample settings leaves this machine.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace bench {

/// A w x h RGB PNG (a colour gradient with stripes, so that it does not compress to nothing); "" on failure.
std::string MakePng(int w, int h);

/// An HTTP server on 127.0.0.1, on a port the kernel picked, that answers every request with one PNG.
class PictureServer {
public:
    /// nullptr and `*error` when it cannot listen.
    static std::unique_ptr<PictureServer> Start(std::string png, std::string* error);
    ~PictureServer();
    PictureServer(const PictureServer&) = delete;
    PictureServer& operator=(const PictureServer&) = delete;
    /// The picture's address.
    std::string url() const;
    /// How many requests it has answered.
    long served() const { return served_; }

private:
    PictureServer() = default;
    void Serve();
    std::string png_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<long> served_{0};
    std::thread thread_;
};

}  // namespace bench
