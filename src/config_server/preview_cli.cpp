/*
 * Runs one preview from the command line and prints its report. The options are checked before a
 * document file or the database is opened; then the draft and an optional common document are
 * read, RunPreviews blocks until the sessions have ended, thumbnails are written, and the report
 * goes to standard output as JSON or as a table. Mistakes in the options return through
 * usageError; later failures print a message to standard error and return 1.
 */
#include "preview_cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "preview.h"
#include "store.h"

namespace pellavine::config_server {

namespace {

namespace fs = std::filesystem;

int Fail(const std::string& message) {
    std::cerr << "pellavine-config-server: " << message << "\n";
    return 1;
}

// A document file, read as `import` reads it; nullopt and `error` otherwise.
std::optional<Rows> ReadDocumentFile(const std::string& path, std::string& error) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = path + " is not a readable file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[64 * 1024];
    // Reads in 64 KiB pieces and stops once the limit is passed, so a huge file takes up no more
    // text than the limit plus one piece. A file of exactly the limit goes round once more, reads
    // nothing and so reaches the end.
    while (in && text.size() <= kMaxDocumentBytes) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    // Not being at the end means that the loop stopped at the limit or that the file could not be
    // opened or read; the size tells which.
    if (in.bad() || !in.eof()) {
        error = text.size() > kMaxDocumentBytes ? path + " is larger than a settings document can be (1 MiB)"
                                                : "cannot read " + path;
        return std::nullopt;
    }
    RowsOrError parsed = ParseDocument(text);
    if (!parsed.error.empty()) {
        error = path + ": " + parsed.error;
        return std::nullopt;
    }
    return parsed.rows;
}

// A stored document: version `version`, or the current one when it is empty.
std::optional<Rows> ReadStored(Store& store, const std::string& token, const std::string& lib,
                               const std::string& version, std::string& error) {
    if (version.empty()) {
        std::optional<StoredDocument> doc = store.Get(token, lib);
        if (!doc) error = "no document " + token + " / " + lib + " in the database";
        return doc ? std::optional(doc->rows) : std::nullopt;
    }
    // RunPreviewCommand has checked the text with Whole, so atoi gets plain digits from 1 to
    // 2147483647.
    std::optional<Rows> rows = store.GetVersion(token, lib, std::atoi(version.c_str()));
    if (!rows) error = "no version " + version + " of " + token + " / " + lib + " in the database";
    return rows;
}

// Digits only, because strtol alone would also take " 5", "+5" or "5x". Ten characters are enough
// for 2147483647. `out` is written even when the range check fails: "20" for --sessions sets 20
// and returns false.
bool Whole(const std::string& text, long least, long most, long& out) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= least && out <= most;
}

// The allowed characters shut out signs, exponents, "inf" and "nan", which strtod would take.
// "1.2.3" stops at the second dot and "." converts nothing, so both leave `end` short of the
// terminator and fail; a number too large for a double fails as infinite. 0 passes, so the range
// is left to the callers.
bool Decimal(const std::string& text, double& out) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(out);
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    // "new,good" gives two parts, "new,,good" an empty one between them, and a comma at the end
    // adds none.
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return parts;
}

}  // namespace

int RunPreviewCommand(const std::map<std::string, std::string>& options,
                      const std::function<int(const std::string&)>& usageError) {
    auto has = [&options](const char* name) { return options.count(name) > 0; };
    auto get = [&options](const char* name) { return options.count(name) ? options.at(name) : std::string(); };

    // The draft: a file, or a stored document.
    bool stored = has("--token") || has("--lib") || has("--db") || has("--version");
    // Equal means that both forms were given or neither; exactly one is wanted.
    if (has("--document") == stored)
        return usageError("preview needs the draft: --document FILE, or --db FILE --token T --lib L [--version N]");
    if (stored && !(has("--db") && has("--token") && has("--lib")))
        return usageError(
            "a stored draft needs --db, --token and --lib (and --version N for another than the current)");
    if (has("--common") && has("--common-token"))
        return usageError("--common and --common-token each name the common document; give one");
    if (has("--common-token") && !stored)
        return usageError("--common-token names a document of the database: use it with --db, --token and --lib");
    long number = 0;
    // Only a check: the version goes on to ReadStored as text.
    if (has("--version") && !Whole(get("--version"), 1, 2147483647, number))
        return usageError("--version wants a version number");

    PreviewOptions preview;
    preview.gameBinary = fs::absolute(get("--game")).string();
    if (has("--kinds")) preview.kinds = Split(get("--kinds"));
    if (has("--minutes") && !Decimal(get("--minutes"), preview.minutes))
        return usageError("--minutes wants a number of minutes, e.g. 5 or 0.5");
    if (has("--sessions")) {
        if (!Whole(get("--sessions"), 1, kMaxPreviewSessions, number))
            return usageError("--sessions wants 1 to " + std::to_string(kMaxPreviewSessions));
        preview.sessions = static_cast<int>(number);
    }
    if (has("--seed")) {
        if (!Whole(get("--seed"), 0, 2147483647, number)) return usageError("--seed wants 0 to 2147483647");
        preview.seed = static_cast<uint32_t>(number);
    }
    if (has("--timeout")) {
        double seconds = 0;
        if (!Decimal(get("--timeout"), seconds) || seconds < 1 || seconds > 3600)
            return usageError("--timeout wants seconds, 1 to 3600");
        // The range check above keeps the product within 3600000. Parts of a millisecond are cut
        // off: 1.2345 seconds become 1234 ms.
        preview.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    }
    preview.thumbnails = has("--thumbnails");
    if (std::string wrong = CheckPreviewOptions(preview); !wrong.empty()) return usageError(wrong);

    PreviewDocuments documents;
    std::string error;
    if (stored) {
        // The store is closed at the end of this block, before the games start; the rows have been
        // moved into `documents` by then.
        std::unique_ptr<Store> store = Store::Open(get("--db"), error);
        if (!store) return Fail("cannot open " + get("--db") + ": " + error);
        std::optional<Rows> rows = ReadStored(*store, get("--token"), get("--lib"), get("--version"), error);
        if (!rows) return Fail(error);
        documents.game = std::move(*rows);
        if (has("--common-token")) {
            documents.common = ReadStored(*store, get("--common-token"), get("--lib"), {}, error);
            if (!documents.common) return Fail(error);
        }
    } else {
        std::optional<Rows> rows = ReadDocumentFile(get("--document"), error);
        if (!rows) return Fail(error + "; nothing previewed");
        documents.game = std::move(*rows);
    }
    if (has("--common")) {
        documents.common = ReadDocumentFile(get("--common"), error);
        if (!documents.common) return Fail(error + "; nothing previewed");
    }

    ProcessSlots slots;
    PreviewProgress progress;
    auto reports = RunPreviews({documents}, preview, slots, progress, error);
    if (!reports) return Fail("cannot run the preview: " + error);
    PreviewReport& report = reports->front();

    std::vector<std::string> written;
    if (preview.thumbnails) {
        fs::path folder = get("--thumbnails");
        std::error_code ec;
        fs::create_directories(folder, ec);
        for (auto [name, png] :
             {std::pair{"interstitial.png", &report.interstitialPng}, std::pair{"banner.png", &report.bannerPng}}) {
            // An empty image means there is no such screen to save; it leaves no file and is not a
            // failure.
            if (png->empty()) continue;
            std::ofstream out(folder / name, std::ios::binary);
            out << *png;
            if (!out) return Fail("cannot write " + (folder / name).string());
            written.push_back((folder / name).string());
        }
    }

    // Standard output holds the JSON alone in this form, so the thumbnails' paths are not printed,
    // though their files have been written.
    if (has("--json")) {
        std::cout << PreviewJson(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return 0;
    }
    std::cout << PreviewTable(report);
    bool unread = false;
    // Goes by the warning's opening words; if they change where the warning is made, the log below
    // is no longer shown.
    for (const std::string& warning : report.warnings) unread = unread || warning.starts_with("the game stops reading");
    if (unread && !report.settingsLog.empty()) {
        std::cout << "\nWhat the game logged while reading these settings:\n";
        for (const std::string& line : report.settingsLog) std::cout << "  " << line << "\n";
    }
    for (const std::string& path : written) std::cout << "thumbnail: " << path << "\n";
    return 0;
}

}  // namespace pellavine::config_server
