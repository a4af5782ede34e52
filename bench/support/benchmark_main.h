// A main for Google Benchmark programs that fails the run when a figure was
// not measured (a benchmark that ended with SkipWithError): its line says which
// and why, and the exit status is 1, instead of a table that looks whole.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

/// Console output as usual, and a note of every benchmark that ended with an error.
class FailureNotingReporter : public benchmark::ConsoleReporter {
public:
    /// Colours on a terminal only, as Google Benchmark's own main has them by default.
    FailureNotingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
    /// Names and messages of the benchmarks that could not be measured.
    std::vector<std::string> failed;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.error_occurred) failed.push_back(r.benchmark_name() + ": " + r.error_message);
        ConsoleReporter::ReportRuns(runs);
    }
};

/// Runs the registered benchmarks; exit status 1, with a line for each, when any was not measured.
inline int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    FailureNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string& f : reporter.failed) std::fprintf(stderr, "not measured: %s\n", f.c_str());
    return reporter.failed.empty() ? 0 : 1;
}

}  // namespace bench
