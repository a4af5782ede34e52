/*
 * Draws a striped gradient as a PNG in memory and hands it out over HTTP on the loopback address.
 * Start opens the listener, reads back the port and starts the thread last, so that the thread
 * finds its fields set. Serve then takes connections one after another until the destructor raises
 * the stop flag and joins it. While both threads run, only the flag and the counter change, and
 * both are atomic.
 */
#include "picture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace bench {

std::string MakePng(int w, int h) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "";
    }
    std::string out;
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    // libpng reports an error by jumping back here. out and row are built before this point, so
    // the return still destroys them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Diagonal bands 24 pixels wide: x + y = 23 gives 0, a stripe, and 24 gives 1, the
            // darker band.
            const bool stripe = ((x + y) / 24) % 2 == 0;
            // With w = 5, x = 4 gives 4 * 255 / 4 = 255. The max keeps a width of one pixel from
            // dividing by zero.
            row[x * 3 + 0] = static_cast<unsigned char>(x * 255 / std::max(1, w - 1));
            row[x * 3 + 1] = static_cast<unsigned char>(y * 255 / std::max(1, h - 1));
            row[x * 3 + 2] = static_cast<unsigned char>(stripe ? 200 : 60 + (x * y) % 50);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::unique_ptr<PictureServer> PictureServer::Start(std::string png, std::string* error) {
    auto s = std::unique_ptr<PictureServer>(new PictureServer);
    s->png_ = std::move(png);
    s->listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;  // the kernel picks
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s->listener_ < 0 || bind(s->listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(s->listener_, 16) != 0 || getsockname(s->listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (error) *error = std::string("the picture server cannot listen: ") + std::strerror(errno);
        return nullptr;
    }
    s->port_ = ntohs(a.sin_port);
    s->thread_ = std::thread([p = s.get()] { p->Serve(); });
    return s;
}

PictureServer::~PictureServer() {
    stopping_ = true;
    // Joined before the close, since the thread still polls the listener until it sees the flag.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

std::string PictureServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/promo.png"; }

void PictureServer::Serve() {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png_.size()) +
        "\r\nConnection: close\r\n\r\n";
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The time-out bounds how long an idle server takes to notice stopping_.
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // One request per connection; what it asks does not matter.
        char buf[4096];
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 2000) > 0) (void)!recv(fd, buf, sizeof buf, 0);
        const std::string reply = head + png_;
        // send may take only part of the reply, so the rest is offered again; MSG_NOSIGNAL turns a
        // client that hung up into an error instead of a SIGPIPE.
        for (size_t sent = 0; sent < reply.size();) {
            const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        close(fd);
        ++served_;
    }
}

}  // namespace bench
