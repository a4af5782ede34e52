#include "remote_config/json_reader.h"

#include <cassert>
#include <memory>
#include <optional>

#include "ads/sk_ads.h"
#include "platform/engine/trace_fields.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/net/net.h"
#include "platform/store/pref_store.h"
#include "promotion/game_promotion.h"
#include "promotion/load_image_data.h"
#include "remote_config/value_forms.h"

namespace pv {

namespace {

// ---- conversions of a row's value text ----

bool SetText(SettingText& setting, const std::string& value) {
    setting = value;
    return true;
}

bool SetWhole(int32_t& setting, const std::string& value) {
    const std::optional<int32_t> n = ParseWholeNumber(value);
    if (n) setting = *n;
    return n.has_value();
}

bool SetSeconds(float& setting, const std::string& value) {
    const std::optional<float> s = ParseSeconds(value);
    if (s) setting = *s;
    return s.has_value();
}

// The four promotion keys, which the common document may also set.
bool ShowExternalAd(const std::string& v) { return SetText(SKAds::MenuAdUrl, v); }
bool ShowExternalAd2(const std::string& v) { return SetText(SKAds::MenuAd2Url, v); }
bool ExternalImage(const std::string& v) { return SetText(SKAds::MenuAdImage, v); }
bool AddTitle(const std::string& v) { return SetText(SKAds::addtitle, v); }

// The game document's keys, in the order each row is tested against them.
const JsonReader::Key kGameKeys[] = {
    {"needMenuAd", [](const std::string& v) { return SetText(SKAds::NeedMenuAd, v); }},
    {"needBannerAd", [](const std::string& v) { return SetText(SKAds::NeedBannerAd, v); }},
    {"forceOpen", [](const std::string& v) { return SetText(SKAds::forceOpen, v); }},
    {"isinSale", [](const std::string& v) { return SetText(SKAds::isinSale, v); }},
    {"infomsg", [](const std::string& v) { return SetText(SKAds::infomsg, v); }},
    {"showads", [](const std::string& v) { return SetText(SKAds::showads, v); }},
    {"NeedRate", [](const std::string& v) { return SetText(SKAds::NeedRate, v); }},
    {"playbtn", [](const std::string& v) { return SetText(SKAds::Needplaybtn, v); }},
    {"policylink", [](const std::string& v) { return SetText(SKAds::policylink, v); }},
    {"ProirtyOrder", [](const std::string& v) { return SetText(SKAds::ProirtyOrder, v); }},
    {"RewardProirtyOrder", [](const std::string& v) { return SetText(SKAds::Reward_ProirtyOrder, v); }},
    {"Ratenum", [](const std::string& v) { return SetWhole(SKAds::RateAtNum, v); }},
    {"AddtoAddDelay",
     [](const std::string& v) {
         // One row sets both: the running cooldown of the scheduler, then the gap.
         float seconds = 0;
         if (!SetSeconds(seconds, v)) return false;
         if (SKAds* ads = SKAds::mee()) ads->Addtoadddelay = seconds;
         SKAds::MAddDelay = seconds;
         return true;
     }},
    {"AddDelay_lc", [](const std::string& v) { return SetSeconds(SKAds::AddDelay, v); }},
    {"AddDelay_ls", [](const std::string& v) { return SetSeconds(SKAds::AddDelay_ls, v); }},
    {"AddDelay_lf", [](const std::string& v) { return SetSeconds(SKAds::AddDelay_lf, v); }},
    {"showexternalad", ShowExternalAd},
    {"showexternalad2", ShowExternalAd2},
    {"externalimage", ExternalImage},
    {"addtitle", AddTitle},
    {"admobBanner", [](const std::string& v) { return SetText(SKAds::admobBanner, v); }},
    {"unityBanner", [](const std::string& v) { return SetText(SKAds::unityBanner, v); }},
    {"ironBanner", [](const std::string& v) { return SetText(SKAds::ironBanner, v); }},
};

// The common document's keys: only the promotion.
const JsonReader::Key kCommonKeys[] = {
    {"showexternalad", ShowExternalAd},
    {"showexternalad2", ShowExternalAd2},
    {"externalimage", ExternalImage},
    {"addtitle", AddTitle},
};

/// The text of a row member: a string's characters, a number's digits as written,
/// no value for null. Other kinds have no text: `readable` turns false.
SettingText TextOfValue(const JsonValue& v, bool& readable) {
    readable = true;
    switch (v.kind()) {
        case JsonKind::String: return v.AsString();
        case JsonKind::Number: return v.NumberText();
        case JsonKind::Null: return std::nullopt;
        default: readable = false; return std::nullopt;
    }
}

/// The row list of a document: the first entry of the top-level object or array,
/// itself an array or object; nullptr when there is none.
const JsonValue* RowList(const JsonValue& doc) {
    if (!(doc.IsObject() || doc.IsArray()) || doc.size() == 0) return nullptr;
    const JsonValue& rows = doc.at(0);
    return (rows.IsArray() || rows.IsObject()) ? &rows : nullptr;
}

std::string StaleVersion(Engine& e) {
    return e.services().prefs ? e.prefs().GetString("LastDataDownloaded") : std::string();
}

}  // namespace

void JsonReader::ApplyRows(std::string_view text, std::span<const Key> table) {
    const std::optional<JsonValue> doc = ParseJson(text, nullptr);
    if (!doc) return;
    const JsonValue* rows = RowList(*doc);
    if (!rows) return;
    for (size_t i = 0; i < rows->size(); ++i) {
        const JsonValue& row = rows->at(i);
        const JsonValue* keyValue = row.find("mkey");
        const JsonValue* valueValue = row.find("mvalues");
        if (!keyValue || !valueValue) return;  // not a row: stop without logging it
        bool keyReadable = false, valueReadable = false;
        const SettingText key = TextOfValue(*keyValue, keyReadable);
        const SettingText value = TextOfValue(*valueValue, valueReadable);
        if (!keyReadable || !valueReadable) return;
        // 1. Log the row.
        Log::Info(TextOf(key) + "  == " + TextOf(value));
        // 2. Apply it when its key is in the table.
        if (!key) return;  // a null key cannot be compared
        for (const Key& k : table) {
            if (k.name != *key) continue;
            if (!value || !k.apply(*value)) return;  // null, or a number that does not parse
            break;
        }
    }
}

void JsonReader::OnCreated() { instance_ = this; }

void JsonReader::StartData() { StartTask(DownloadGameData()); }

FrameTask JsonReader::DownloadGameData() {
    assert(engine().services().web && "JsonReader needs the engine's web client (Services::web)");
    // 1. Take the address, wait for the end of the frame.
    const std::string url = Json_MGameUrl;
    co_await EndOfFrame{};
    // 2. GET, wait for the reply. The request is released on every way out (7).
    const HeldRequest reply(engine().web().Get(url));
    co_await WaitDone{&reply};
    // 3. A network error: the settings keep their defaults; on through the panel's entry.
    if (reply->networkError()) {
        IsNetAvailable = false;
        Log::Info("Download Error: " + reply->error());
        Log::Info("Using stale data version: " + StaleVersion(engine()));
        MoveOnThroughPromotion();
        co_return;
    }
    // 4. A reply, whatever its status.
    IsNetAvailable = true;
    Log::Info("Download Json success");
    Log::Info("Data: " + reply->text());
    // 5. The rows, with the full key table.
    ApplyRows(reply->text(), kGameKeys);
    // 6. The common document, or on to the next scene.
    Log::Error("---------------------------");
    if (IsOn(SKAds::NeedMenuAd)) StartTask(DownloadCommonGameData());
    else MoveOnWithoutPromotion();
}

FrameTask JsonReader::DownloadCommonGameData() {
    // 1. Take the address, wait for the end of the frame.
    const std::string url = Json_CommonUrl;
    co_await EndOfFrame{};
    // 2. GET, wait for the reply.
    const HeldRequest reply(engine().web().Get(url));
    co_await WaitDone{&reply};
    // 3. A network error: the game document's settings stay. Start-up goes on as
    //    without the promotion, since the game document did arrive.
    if (reply->networkError()) {
        Log::Info("Download Error: " + reply->error());
        Log::Info("Using stale data version: " + StaleVersion(engine()));
        MoveOnWithoutPromotion();
        co_return;
    }
    // 4, 5. The promotion rows, only when the game document handed the promotion over.
    Log::Info("Download Json success " + TextOf(SKAds::MenuAdUrl));
    if (Holds(SKAds::MenuAdUrl, "null")) ApplyRows(reply->text(), kCommonKeys);
    // 6. The picture (the panel opens once it is in), and without waiting for it the ad set-up.
    Log::Info("Download Json success  " + TextOf(SKAds::MenuAdImage));
    if (LoadImageData* loader = LoadImageData::mee()) loader->LoadImageNow(SKAds::MenuAdImage, SKAds::MenuAd_Image);
    else MoveOnThroughPromotion();  // no picture loader in this scene: the panel opens without one
    if (SKAds* ads = SKAds::mee()) ads->StartIntilizeAds();
}

void JsonReader::MoveOnWithoutPromotion() {
    SKAds* ads = SKAds::mee();
    if (ads) ads->HideLogo();
    engine().LoadScene(size_t{1});
    if (ads) ads->StartIntilizeAds();
}

void JsonReader::MoveOnThroughPromotion() {
    if (GamePromotion* panel = GamePromotion::mee()) {
        panel->ShowMenuAd();
        return;
    }
    // No panel in this scene: its entry would move on, so do that.
    if (SKAds* ads = SKAds::mee()) ads->HideLogo();
    engine().LoadScene(size_t{1});
}

void JsonReader::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "Json_MGameUrl", Json_MGameUrl);
    trace::Add(out, "Json_CommonUrl", Json_CommonUrl);
    trace::Add(out, "IsNetAvailable", IsNetAvailable);
}

void ResetRemoteSettings() {
    SKAds::ResetSettings();
    JsonReader::IsNetAvailable = false;
}

}  // namespace pv
