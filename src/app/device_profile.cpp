/*
 * Turns JSON text into a profile by starting from the defaults and overwriting only the keys that
 * are present. Small checking helpers take a value with its dotted key and either return it
 * converted or throw a message. The parser catches that in one place and returns nullopt, so a
 * half-filled profile never reaches the caller. Loading from a file adds a size limit and puts the
 * path in front of parse errors.
 */
#include "app/device_profile.h"

#include "app/file_checks.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/json/json.h"

namespace pv {

namespace {

/// Thrown inside the parser with the message for the caller.
struct Bad {
    std::string message;
};

// Never returns, so code after a failed check can rely on the value. With key "ads.A.fill_rate"
// the message begins: the device profile's "ads.A.fill_rate", followed by what is wrong.
[[noreturn]] void Fail(const std::string& key, const std::string& what) {
    throw Bad{"the device profile's \"" + key + "\" " + what};
}

// Refuses a misspelt key, which would otherwise leave its default in place unnoticed. An empty
// `where` means the top level; otherwise the message joins the two, as in "ads.A.fil_rate". A new
// key must be added to the caller's list as well as read, or profiles using it are refused.
void KnownKeys(const JsonValue& obj, const std::string& where, std::initializer_list<const char*> known) {
    for (size_t i = 0; i < obj.size(); ++i) {
        const std::string& k = obj.key(i);
        bool ok = false;
        for (const char* n : known) ok = ok || k == n;
        if (!ok) throw Bad{"the device profile has an unknown key \"" + (where.empty() ? k : where + "." + k) + "\""};
    }
}

// Both bounds are allowed unless loOpen shuts out the lower one: for ad_seconds, 0 is refused and
// 3600 accepted. `range` is only the wording for the message, so it must be kept in step with lo
// and hi.
double Number(const JsonValue& v, const std::string& key, double lo, double hi, bool loOpen, const char* range) {
    if (!v.IsNumber()) Fail(key, std::string("must be a number ") + range);
    const std::string& t = v.NumberText();
    double d = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // The number's whole text must be consumed, and a value too large for a double, such as 1e999,
    // fails through ec.
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(d) || d < lo || d > hi || (loOpen && d <= lo))
        Fail(key, std::string("must be a number ") + range);
    return d;
}

int Pixels(const JsonValue& v, const std::string& key) {
    int n = 0;
    // A value that is not a number becomes empty text, which from_chars rejects, so the one check
    // below covers wrong types too. Parsing as an int stops at a point or an exponent, so 1080.0
    // and 1e3 are refused although they are whole.
    const std::string& t = v.IsNumber() ? v.NumberText() : std::string();
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || p != t.data() + t.size() || n < 16 || n > 8192)
        Fail(key, "must be a whole number of pixels (16 to 8192)");
    return n;
}

std::string Text(const JsonValue& v, const std::string& key) {
    if (!v.IsString() || v.AsString().empty()) Fail(key, "must be a non-empty text");
    return v.AsString();
}

bool Flag(const JsonValue& v, const std::string& key) {
    if (!v.IsBool()) Fail(key, "must be true or false");
    return v.AsBool();
}

/// A package identifier: dot-separated names of letters, digits and underscores.
std::string Package(const JsonValue& v, const std::string& key) {
    // Text refuses an empty string first, which front() and back() below depend on.
    std::string p = Text(v, key);
    // These tests rule out empty parts, as in "com..game". A single name without a dot passes.
    bool ok = p.front() != '.' && p.back() != '.' && p.find("..") == std::string::npos;
    // The cast is needed because isalnum is undefined for negative char values other than EOF.
    for (char c : p) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.');
    if (!ok) Fail(key, "must be a package identifier such as \"com.example.game\"");
    return p;
}

// Writes straight into `out`, so absent keys keep what it already holds. A later key may fail
// after earlier ones were stored; that does no harm because the caller then drops the whole
// profile.
void ReadNetwork(const JsonValue& v, char code, ads::NetworkProfile& out) {
    std::string base = std::string("ads.") + code;
    if (!v.IsObject()) Fail(base, "must be an object");
    if (code == 'I')
        KnownKeys(v, base,
                  {"init_seconds", "load_seconds", "fill_rate", "no_fill_message", "ad_seconds", "close_seconds",
                   "rewarded_auto"});
    else
        KnownKeys(v, base,
                  {"init_seconds", "load_seconds", "fill_rate", "no_fill_message", "ad_seconds", "close_seconds"});
    constexpr const char* kSeconds = "of seconds from 0 to 3600";
    if (auto* x = v.find("init_seconds"))
        out.initSeconds = Number(*x, base + ".init_seconds", 0, 3600, false, kSeconds);
    if (auto* x = v.find("load_seconds"))
        out.loadSeconds = Number(*x, base + ".load_seconds", 0, 3600, false, kSeconds);
    if (auto* x = v.find("fill_rate")) out.fillRate = Number(*x, base + ".fill_rate", 0, 1, false, "from 0 to 1");
    if (auto* x = v.find("no_fill_message")) out.noFillMessage = Text(*x, base + ".no_fill_message");
    if (auto* x = v.find("ad_seconds"))
        out.adSeconds = Number(*x, base + ".ad_seconds", 0, 3600, true, "of seconds above 0, at most 3600");
    if (auto* x = v.find("close_seconds"))
        out.closeSeconds = Number(*x, base + ".close_seconds", 0, 3600, false, kSeconds);
    if (auto* x = v.find("rewarded_auto")) out.rewardedAuto = Flag(*x, base + ".rewarded_auto");
}

}  // namespace

std::vector<phone::InstalledApp> DeviceProfile::DefaultInstalledApps() {
    // A store app with a launch entry and a system service without one.
    return {{"com.android.vending", true}, {"com.google.android.gms", false}};
}

std::optional<DeviceProfile> ParseDeviceProfile(const std::string& text, std::string* error) {
    std::string err;
    auto doc = ParseJson(text, &err);
    if (!doc || !doc->IsObject()) {
        // `err` is empty when the text parsed but its top level is not an object, and the message
        // then ends without a colon and detail.
        if (error) *error = "the device profile is not a JSON object" + (err.empty() ? std::string() : ": " + err);
        return std::nullopt;
    }
    DeviceProfile p;
    try {
        // Runs before any value is read, so an unknown top-level key is reported ahead of a bad
        // value.
        KnownKeys(*doc, "",
                  {"width", "height", "package_id", "device_id", "installed_apps", "developer_options", "ads"});
        if (auto* v = doc->find("width")) p.width = Pixels(*v, "width");
        if (auto* v = doc->find("height")) p.height = Pixels(*v, "height");
        if (auto* v = doc->find("package_id")) p.packageId = Package(*v, "package_id");
        if (auto* v = doc->find("device_id")) p.deviceId = Text(*v, "device_id");
        if (auto* v = doc->find("developer_options")) p.developerOptions = Flag(*v, "developer_options");
        if (auto* v = doc->find("installed_apps")) {
            if (!v->IsArray()) Fail("installed_apps", "must be a list of {\"package\": ..., \"launchable\": ...}");
            // A given list replaces the default apps instead of adding to them; an empty list
            // leaves none.
            p.installedApps.clear();
            for (size_t i = 0; i < v->size(); ++i) {
                const JsonValue& app = v->at(i);
                std::string key = "installed_apps[" + std::to_string(i) + "]";
                if (!app.IsObject()) Fail(key, "must be an object {\"package\": ..., \"launchable\": ...}");
                KnownKeys(app, key, {"package", "launchable"});
                phone::InstalledApp a;
                const JsonValue* pkg = app.find("package");
                if (!pkg) Fail(key + ".package", "is missing");
                a.package = Package(*pkg, key + ".package");
                if (auto* l = app.find("launchable")) a.launchable = Flag(*l, key + ".launchable");
                p.installedApps.push_back(a);
            }
        }
        if (auto* v = doc->find("ads")) {
            if (!v->IsObject()) Fail("ads", "must be an object with \"A\", \"I\" and \"U\"");
            KnownKeys(*v, "ads", {"A", "I", "U"});
            // The fixed order decides which network's fault is reported when several have one.
            for (char code : {'A', 'I', 'U'})
                if (auto* n = v->find(std::string(1, code))) ReadNetwork(*n, code, p.ads.of(code));
        }
    } catch (const Bad& b) {
        if (error) *error = b.message;
        return std::nullopt;
    }
    return p;
}

std::optional<DeviceProfile> LoadDeviceProfile(const std::string& path, std::string* error) {
    // Regular files only: a folder, a FIFO or a device is refused, never read.
    auto text = ReadRegularFile(path, "the device profile", error, size_t(1) << 20);
    // The reader has already put the path in its message, so only parse errors get it added below.
    if (!text) return std::nullopt;
    auto p = ParseDeviceProfile(*text, error);
    if (!p && error) *error = path + ": " + *error;
    return p;
}

}  // namespace pv
