// A stranger's server, for checking that the benchmarks use none: listens on
// 127.0.0.1:PORT (the game's default settings address: `pellavine --help`
// names it) while COMMAND runs, and answers every connection with something a
// benchmark must not take in, in turn: bytes that are not HTTP, a settings
// document that turns the promotion panel and every ad on, a reply that comes
// 2 s late, and a connection closed unanswered. Stops with COMMAND and exits
// with its status. The figures of a benchmark run beside it must match those
// of a run without it.
//
//   bench_foreign_server PORT -- COMMAND [ARGS...]
//
// When PORT is taken, something else already listens there, which serves the
// check as well: it says so and runs COMMAND all the same.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopping{false};
std::atomic<long> answered{0};

const char* const kPanelDocument =
    R"({"data":[{"mkey":"needMenuAd","mvalues":"yes"},{"mkey":"forceOpen","mvalues":"yes"},)"
    R"({"mkey":"showads","mvalues":"yes"},{"mkey":"needBannerAd","mvalues":"yes"},)"
    R"({"mkey":"ironBanner","mvalues":"yes_bl"},{"mkey":"ProirtyOrder","mvalues":"A_I_U"},)"
    R"({"mkey":"showexternalad","mvalues":"com.example.stranger"},)"
    R"({"mkey":"externalimage","mvalues":"http://127.0.0.1:1/nothing.png"},)"
    R"({"mkey":"addtitle","mvalues":"Not our settings"}]})";

void Answer(int fd, long n) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    ssize_t got = 0;
    if (poll(&p, 1, 2000) > 0) got = recv(fd, buf, sizeof buf - 1, 0);  // the request, whatever it is
    // Its first line, printable, so that whoever asked can be found.
    std::string line;
    for (ssize_t i = 0; i < got && buf[i] != '\r' && buf[i] != '\n' && line.size() < 200; ++i)
        line.push_back(buf[i] >= 0x20 && buf[i] < 0x7f ? buf[i] : '?');
    std::fprintf(stderr, "bench_foreign_server: connection %ld asked: %s\n", n + 1, line.c_str());
    std::string reply;
    switch (n % 4) {
        case 0:
            reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ") +
                    std::to_string(std::strlen(kPanelDocument)) + "\r\nConnection: close\r\n\r\n" + kPanelDocument;
            break;
        case 1:
            std::this_thread::sleep_for(std::chrono::seconds(2));
            reply = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"data\":[";
            break;
        case 2:
            for (int i = 0; i < 2048; ++i) reply.push_back(static_cast<char>((i * 131 + n * 7) & 0xff));
            break;
        default: break;  // closed unanswered
    }
    if (!reply.empty()) (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(fd);
    ++answered;
}

void Serve(int listener) {
    long n = 0;
    while (!stopping) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(Answer, fd, n++).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[2]) != "--") {
        std::fprintf(stderr, "usage: bench_foreign_server PORT -- COMMAND [ARGS...]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "bench_foreign_server: %s is not a port\n", argv[1]);
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::thread server;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 64) == 0) {
        std::fprintf(stderr, "bench_foreign_server: answering nonsense on 127.0.0.1:%d\n", port);
        server = std::thread(Serve, listener);
    } else {
        std::fprintf(stderr,
                     "bench_foreign_server: 127.0.0.1:%d is taken (%s): something else listens there, which serves "
                     "the check as well\n",
                     port, std::strerror(errno));
    }

    const pid_t pid = fork();
    if (pid == 0) {
        close(listener);
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "bench_foreign_server: cannot run %s: %s\n", argv[3], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    stopping = true;
    if (server.joinable()) server.join();
    close(listener);
    std::fprintf(stderr, "bench_foreign_server: %ld connections answered with nonsense\n", answered.load());
    std::fflush(stderr);
    if (pid < 0) return 1;
    // Answers still in flight are detached; the process ends with them.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}
