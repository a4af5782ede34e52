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
#include "remote_config/settings_record.h"
#include "remote_config/value_forms.h"

namespace pv {

namespace {

/// The text of a row member: a string's characters, a number's digits as written.
/// Null, arrays, objects and booleans have no text.
SettingText TextOfValue(const JsonValue& v) {
    switch (v.kind()) {
        case JsonKind::String: return v.AsString();
        case JsonKind::Number: return v.NumberText();
        default: return std::nullopt;
    }
}

/// Whether a row's key can be read: a text, or null (which matches no key).
bool KeyReadable(const JsonValue& v) { return v.IsString() || v.IsNumber() || v.IsNull(); }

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

void JsonReader::ApplyRows(std::string_view text, SettingsDocument document) {
    const std::optional<JsonValue> doc = ParseJson(text, nullptr);
    if (!doc) return;
    const JsonValue* rows = RowList(*doc);
    if (!rows) return;
    for (size_t i = 0; i < rows->size(); ++i) {
        const JsonValue& row = rows->at(i);
        const JsonValue* keyValue = row.find("mkey");
        const JsonValue* valueValue = row.find("mvalues");
        if (!keyValue || !valueValue) return;  // not a row: stop without logging it
        if (!KeyReadable(*keyValue)) return;
        const SettingText key = TextOfValue(*keyValue);
        const SettingText value = TextOfValue(*valueValue);
        // 1. Log the row; a value without a text logs as nothing.
        Log::Info(TextOf(key) + "  == " + TextOf(value));
        // 2. Apply it when its key is in the table; a row with another key is only logged.
        if (!key) return;  // a null key cannot be compared
        if (ApplyRemoteSetting(*key, value, document) == RowOutcome::Unreadable)
            return;  // no text (null, an array, an object, a boolean), or a number that does not parse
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
    ApplyRows(reply->text(), SettingsDocument::Game);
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
    if (Holds(SKAds::MenuAdUrl, "null")) ApplyRows(reply->text(), SettingsDocument::Common);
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
    ResetRemoteSettingsRecord();
    JsonReader::IsNetAvailable = false;
}

}  // namespace pv
