/*
 * Turns a JSON text into a SessionPlan: one player kind with its parameters, and a length in
 * seconds. The kind is built in layers, from a built-in kind through the plan's own kinds to the
 * parameters at the top of the plan, and a layer changes just the fields it names. The helpers
 * throw Bad at the first problem; ParseSessionPlan catches it and hands back nullopt with the
 * message. LoadSessionPlan reads the file first and puts its path before the parser's message.
 */
#include "app/session_plan.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "app/file_checks.h"
#include "platform/json/json.h"

namespace pv {

namespace {

/// Thrown inside the parser with the message for the caller.
struct Bad {
    std::string message;
};

// Being noreturn lets Choice end in a call to this without a return value. `key` is the full path
// of the value, so "kinds.pro.rate" appears in the message just as the plan nests it.
[[noreturn]] void Fail(const std::string& key, const std::string& what) {
    throw Bad{"the session plan's \"" + key + "\" " + what};
}

/// The parameters a kind has, under the names the plan gives them.
constexpr const char* kKindKeys[] = {"scores",      "think_seconds", "menu_seconds",         "game_over_seconds",
                                     "menu_chance", "promotion",     "interstitial_seconds", "rewarded",
                                     "rate"};

// This list decides which keys are accepted, while ReadParameters decides which are used. A new
// parameter has to go into both: a key listed here alone would pass the check and then be ignored
// without a message.
bool IsKindKey(const std::string& k) {
    for (const char* n : kKindKeys)
        if (k == n) return true;
    return false;
}

// Converts the number's text itself, with from_chars, so the result does not depend on the locale.
// `loOpen` leaves out the lower bound: for "minutes", 0 is refused and 1440 is accepted.
double Number(const JsonValue& v, const std::string& key, double lo, double hi, bool loOpen, const char* range) {
    const std::string& t = v.IsNumber() ? v.NumberText() : std::string();
    double d = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // A value that is not a number arrives here as an empty text and gets the same message as one
    // out of range. Comparing `p` with the end refuses a text that is a number only in its first
    // part.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size() || !std::isfinite(d) || d < lo || d > hi ||
        (loOpen && d <= lo))
        Fail(key, std::string("must be a number ") + range);
    return d;
}

double Seconds(const JsonValue& v, const std::string& key) {
    return Number(v, key, 0, 3600, false, "of seconds from 0 to 3600");
}

// Parses straight to an int, so a text such as 5.0 or 1e2 stops before its end and is refused,
// although its value is whole. The message is the one ReadParameters gives for a bad pair,
// whichever part is wrong.
int Score(const JsonValue& v, const std::string& key) {
    const std::string& t = v.IsNumber() ? v.NumberText() : std::string();
    int n = -1;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size() || n < 0 || n > 10000)
        Fail(key, "must be [MIN, MAX], whole scores from 0 to 10000 with MIN <= MAX");
    return n;
}

/// One of `names` (a text); its index.
int Choice(const JsonValue& v, const std::string& key, std::initializer_list<const char*> names, const char* says) {
    // ReadParameters casts the returned index to an enum of PlayerKind, so the order of `names`
    // must be the order of the enumerators: "skip" in {"never", "watch", "skip"} gives 2. A value
    // that is not a string falls through to the same failure as an unknown name.
    int i = 0;
    if (v.IsString())
        for (const char* n : names) {
            if (v.AsString() == n) return i;
            ++i;
        }
    Fail(key, std::string("must be ") + says);
}

/// A kind's name: what the trace and the preview show, so plain.
std::string KindName(const std::string& n, const std::string& key) {
    // The length is counted in bytes. The cast to unsigned char below is needed because isalnum
    // has no defined result for a negative char, which a byte of UTF-8 text can be.
    bool ok = !n.empty() && n.size() <= 40;
    for (char c : n) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    if (!ok) Fail(key, "must be a kind's name: 1 to 40 letters, digits, '_' or '-'");
    return n;
}

/// Sets the parameters of `obj` that name a kind's parameter on `kind`; `where` prefixes the keys in messages.
void ReadParameters(const JsonValue& obj, const std::string& where, PlayerKind& kind) {
    // With `where` "kinds.pro." the key "rate" is reported as "kinds.pro.rate"; at the top of the
    // plan `where` is empty and the key stands alone.
    auto key = [&](const char* k) { return where + k; };
    // A key that is absent leaves its field as it was. The layers rest on this: `kind` comes in
    // holding the values of the layer below.
    if (auto* v = obj.find("scores")) {
        if (!v->IsArray() || v->size() != 2)
            Fail(key("scores"), "must be [MIN, MAX], whole scores from 0 to 10000 with MIN <= MAX");
        // Both ends are read and compared before either is stored, so the kind never gets half a
        // pair. Equal ends are allowed: [7, 7] asks for a score of 7.
        const int lo = Score(v->at(0), key("scores")), hi = Score(v->at(1), key("scores"));
        if (lo > hi) Fail(key("scores"), "must be [MIN, MAX], whole scores from 0 to 10000 with MIN <= MAX");
        kind.minScore = lo;
        kind.maxScore = hi;
    }
    if (auto* v = obj.find("think_seconds")) kind.thinkSeconds = Seconds(*v, key("think_seconds"));
    if (auto* v = obj.find("menu_seconds")) kind.menuSeconds = Seconds(*v, key("menu_seconds"));
    if (auto* v = obj.find("game_over_seconds")) kind.gameOverSeconds = Seconds(*v, key("game_over_seconds"));
    if (auto* v = obj.find("interstitial_seconds")) kind.interstitialSeconds = Seconds(*v, key("interstitial_seconds"));
    if (auto* v = obj.find("menu_chance")) kind.menuChance = Number(*v, key("menu_chance"), 0, 1, false, "from 0 to 1");
    if (auto* v = obj.find("promotion"))
        kind.promotion = PlayerKind::Promotion(Choice(*v, key("promotion"), {"close", "install"}, "close or install"));
    if (auto* v = obj.find("rewarded"))
        kind.rewarded =
            PlayerKind::Rewarded(Choice(*v, key("rewarded"), {"never", "watch", "skip"}, "never, watch or skip"));
    if (auto* v = obj.find("rate"))
        kind.rate = PlayerKind::Rate(Choice(*v, key("rate"), {"yes", "no", "later"}, "yes, no or later"));
}

// The pointer goes into `kinds` and is good only until that vector changes, so callers copy the
// kind out at once. The result is nullptr when no name matches; case counts.
const PlayerKind* FindKind(const std::vector<PlayerKind>& kinds, const std::string& name) {
    for (const PlayerKind& k : kinds)
        if (k.name == name) return &k;
    return nullptr;
}

std::string KindList(const std::vector<PlayerKind>& kinds) {
    std::string out;
    for (const PlayerKind& k : kinds) out += (out.empty() ? "" : ", ") + k.name;
    return out;
}

}  // namespace

// The list is built on the first call and stays unchanged afterwards, so references and pointers
// into it stay good. It must keep a kind called "casual", because a plan's own kind without "like"
// starts from that one.
const std::vector<PlayerKind>& BuiltInPlayerKinds() {
    static const std::vector<PlayerKind> kinds = [] {
        // A newcomer: short games, slow to find the buttons, often back to the menu.
        PlayerKind fresh;
        fresh.name = "new";
        fresh.minScore = 0;
        fresh.maxScore = 5;
        fresh.thinkSeconds = 2.5;
        fresh.menuSeconds = 2.5;
        fresh.gameOverSeconds = 3;
        fresh.menuChance = 0.5;
        fresh.interstitialSeconds = 4;
        fresh.rate = PlayerKind::Rate::Later;
        // The usual player.
        PlayerKind casual;
        // Only the name is set, so the casual player is exactly PlayerKind's default values.
        // Changing a default there changes this kind, the kinds based on it, and the fields the
        // other two leave unset.
        casual.name = "casual";
        // A practised player: long games, quick on every button, takes rewards and rates.
        PlayerKind good;
        good.name = "good";
        good.minScore = 15;
        good.maxScore = 50;
        good.thinkSeconds = 1;
        good.menuSeconds = 1;
        good.gameOverSeconds = 1.5;
        good.menuChance = 0.1;
        good.interstitialSeconds = 2;
        good.rewarded = PlayerKind::Rewarded::Watch;
        good.rate = PlayerKind::Rate::Yes;
        return std::vector<PlayerKind>{fresh, casual, good};
    }();
    return kinds;
}

std::optional<SessionPlan> ParseSessionPlan(const std::string& text, std::string* error) {
    std::string err;
    auto doc = ParseJson(text, &err);
    if (!doc || !doc->IsObject()) {
        // Valid JSON that is not an object, such as [1], is refused here as well. The parser's
        // reason follows after a colon when it gave one.
        if (error) *error = "the session plan is not a JSON object" + (err.empty() ? std::string() : ": " + err);
        return std::nullopt;
    }
    SessionPlan plan;
    try {
        // Unknown keys are refused before any value is read, so a misspelt parameter is reported
        // instead of leaving the default in force. "like" is not accepted at this level.
        for (size_t i = 0; i < doc->size(); ++i) {
            const std::string& k = doc->key(i);
            if (k != "kind" && k != "kinds" && k != "minutes" && !IsKindKey(k))
                throw Bad{"the session plan has an unknown key \"" + k + "\""};
        }
        // The kinds to choose from: the built-in ones, then the plan's own (which may replace one).
        std::vector<PlayerKind> kinds = BuiltInPlayerKinds();
        if (auto* own = doc->find("kinds")) {
            if (!own->IsObject()) Fail("kinds", "must be an object: a kind's name to its parameters");
            for (size_t i = 0; i < own->size(); ++i) {
                // The raw name may hold any characters, so it goes through Printable for the
                // message. Once KindName has accepted it, the name is used as it stands.
                const std::string name = KindName(own->key(i), "kinds." + Printable(own->key(i)));
                const std::string where = "kinds." + name + ".";
                const JsonValue& params = own->at(i);
                if (!params.IsObject()) Fail("kinds." + name, "must be an object of parameters");
                for (size_t j = 0; j < params.size(); ++j)
                    if (params.key(j) != "like" && !IsKindKey(params.key(j)))
                        throw Bad{"the session plan has an unknown key \"" + where + params.key(j) + "\""};
                // Parameters not given come from the kind it is like (casual unless it says).
                std::string like = "casual";
                if (auto* l = params.find("like")) {
                    if (!l->IsString()) Fail(where + "like", "must name a built-in kind");
                    like = l->AsString();
                }
                // The base is looked up among the built-in kinds, not in `kinds`. The order of the
                // plan's definitions therefore does not matter, and a plan that redefines "casual"
                // still has its other kinds start from the built-in one.
                const PlayerKind* base = FindKind(BuiltInPlayerKinds(), like);
                if (!base)
                    Fail(where + "like", "names no built-in kind: \"" + Printable(like) +
                                             "\" (built in: " + KindList(BuiltInPlayerKinds()) + ")");
                // The copy brings the base's name along, so the name must be set again before the
                // kind is stored.
                PlayerKind kind = *base;
                kind.name = name;
                ReadParameters(params, where, kind);
                // Removing the old entry first keeps names unique, which FindKind needs because it
                // returns the first match. A replaced kind moves to the end: redefining "new"
                // makes the list read "casual, good, new".
                std::erase_if(kinds, [&](const PlayerKind& k) { return k.name == name; });
                kinds.push_back(kind);
            }
        }
        // This comes after the plan's own kinds are in, so that they can be chosen and the
        // messages can list them.
        const JsonValue* kind = doc->find("kind");
        if (!kind) Fail("kind", "is missing: it names the player (" + KindList(kinds) + ")");
        if (!kind->IsString()) Fail("kind", "must name a kind (" + KindList(kinds) + ")");
        const PlayerKind* chosen = FindKind(kinds, kind->AsString());
        if (!chosen)
            Fail("kind", "names no kind: \"" + Printable(kind->AsString()) + "\" (kinds: " + KindList(kinds) + ")");
        // A copy, since `chosen` points into a vector that ends with this block. The overrides
        // that follow change this copy alone.
        plan.kind = *chosen;
        // Parameters at the top change the chosen kind for this session.
        ReadParameters(*doc, "", plan.kind);
        // Stored as seconds: 1.5 minutes gives 90. Without the key, the plan keeps the length
        // SessionPlan starts with.
        if (auto* v = doc->find("minutes"))
            plan.seconds = 60 * Number(*v, "minutes", 0, 1440, true, "of minutes above 0, at most 1440");
    } catch (const Bad& b) {
        if (error) *error = b.message;
        return std::nullopt;
    }
    return plan;
}

std::optional<SessionPlan> LoadSessionPlan(const std::string& path, std::string* error) {
    // Regular files only: a folder, a FIFO or a device is refused, never read.
    auto text = ReadRegularFile(path, "the session plan", error, size_t(1) << 20);
    // The reader was given `error` too, so its message is passed on as it is; the prefix below is
    // for the parser's messages, which do not know the path.
    if (!text) return std::nullopt;
    auto plan = ParseSessionPlan(*text, error);
    if (!plan && error) *error = path + ": " + *error;
    return plan;
}

}  // namespace pv
