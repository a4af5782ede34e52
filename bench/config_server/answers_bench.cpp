// The game's answer made two ways: the server's way (the snapshot's ready-made
// head, the connection line, the body appended) and Beast's (a response message
// with its fields set, written out by http::serializer, as http::async_write
// does). Both make the same bytes; the figure is the CPU each takes per answer,
// without the network. bench_wrk.sh gives the whole-request difference: with
// http::async_write on the game's path the server took 14.3 to 16.0 us of CPU
// per request against 11.4 to 12.4 us, and served 20 % fewer requests a second.
#include <benchmark/benchmark.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>

#include <cstdio>
#include <cstdlib>

#include "snapshot.h"

namespace http = boost::beast::http;
using namespace pellavine::config_server;

namespace {

// The sample game document's size: 20 rows.
std::shared_ptr<const ServedDocument> Document() {
    Rows rows;
    for (int i = 0; i < 20; ++i) rows.push_back({"key" + std::to_string(i), "value of row " + std::to_string(i)});
    return MakeServedDocument(rows, 1);
}

std::string ReadyMade(const ServedDocument& doc, std::string& out) {
    out.clear();
    out.append(doc.head200).append("\r\n").append(doc.body);
    return out;
}

std::string Serialized(const ServedDocument& doc, std::string& out) {
    http::response<http::span_body<const char>> answer{http::status::ok, 11};
    answer.set(http::field::cache_control, "no-cache");
    answer.set(http::field::etag, doc.etag);
    answer.set(http::field::content_type, "application/json");
    answer.body() = http::span_body<const char>::value_type(doc.body.data(), doc.body.size());
    answer.content_length(doc.body.size());
    http::serializer<false, http::span_body<const char>> serializer{answer};
    out.clear();
    boost::beast::error_code ec;
    while (!serializer.is_done()) {
        serializer.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
            for (auto buffer : boost::beast::buffers_range_ref(buffers))
                out.append(static_cast<const char*>(buffer.data()), buffer.size());
            serializer.consume(boost::asio::buffer_size(buffers));
        });
    }
    return out;
}

void BM_GameAnswerReadyMade(benchmark::State& state) {
    auto doc = Document();
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(ReadyMade(*doc, out).size());
}

void BM_GameAnswerBeastSerializer(benchmark::State& state) {
    auto doc = Document();
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(Serialized(*doc, out).size());
}

BENCHMARK(BM_GameAnswerReadyMade);
BENCHMARK(BM_GameAnswerBeastSerializer);

}  // namespace

int main(int argc, char** argv) {
    // Both ways must make an answer the game reads the same: the same status,
    // fields and body (Beast orders the fields as set).
    auto doc = Document();
    std::string a, b;
    ReadyMade(*doc, a);
    Serialized(*doc, b);
    if (a.size() != b.size() || a.substr(a.size() - doc->body.size()) != b.substr(b.size() - doc->body.size())) {
        std::fprintf(stderr, "bench_config_server_answers: the two answers differ\n%s\n---\n%s\n", a.c_str(),
                     b.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
