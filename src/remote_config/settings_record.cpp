/*
 * Pairs each setting with its storage, fallback and row key in one constant table, and runs the
 * loops that work on it. A value is reached from a table row through WithStorage or std::visit as
 * a typed reference, and that type picks the Convert overload or the way the value is printed.
 * Applying rows and resetting write the members in place, while tracing and the inspector only
 * read them. The state that changes therefore lies in SKAds, not here.
 */
#include "remote_config/settings_record.h"

#include <type_traits>

#include "ads/sk_ads.h"
#include "platform/engine/trace_fields.h"
#include "platform/math/math.h"

namespace pv {

namespace {

using F = SettingForm;

// The record, in the order of its declaration in SKAds. Keys as the game
// document names them; the common document may fill the four promotion keys.
const RemoteSetting kSettings[] = {
    {"NeedMenuAd", &SKAds::NeedMenuAd, F::Switch, std::nullopt, "needMenuAd"},
    {"MenuAdUrl", &SKAds::MenuAdUrl, F::PackageId, std::nullopt, "showexternalad", true},
    {"MenuAd2Url", &SKAds::MenuAd2Url, F::PackageId, std::nullopt, "showexternalad2", true},
    {"MenuAdImage", &SKAds::MenuAdImage, F::Address, std::nullopt, "externalimage", true},
    {"MenuAd_Image", &SKAds::MenuAd_Image, F::Picture, std::nullopt, ""},
    {"addtitle", &SKAds::addtitle, F::Text, std::nullopt, "addtitle", true},
    {"forceOpen", &SKAds::forceOpen, F::Switch, std::nullopt, "forceOpen"},
    {"NeedBannerAd", &SKAds::NeedBannerAd, F::Switch, std::nullopt, "needBannerAd"},
    {"admobBanner", &SKAds::admobBanner, F::BannerSwitch, "yes_tm", "admobBanner"},
    {"ironBanner", &SKAds::ironBanner, F::BannerSwitch, std::nullopt, "ironBanner"},
    {"unityBanner", &SKAds::unityBanner, F::BannerSwitch, std::nullopt, "unityBanner"},
    {"isinSale", &SKAds::isinSale, F::Switch, std::nullopt, "isinSale"},
    {"showads", &SKAds::showads, F::Switch, std::nullopt, "showads"},
    {"ProirtyOrder", &SKAds::ProirtyOrder, F::Priority, std::nullopt, "ProirtyOrder"},
    {"Reward_ProirtyOrder", &SKAds::Reward_ProirtyOrder, F::Priority, std::nullopt, "RewardProirtyOrder"},
    {"Reward_InPrority", &SKAds::Reward_InPrority, F::Position, "0", ""},
    // One row fills both: the running cooldown of the scheduler first, then the gap.
    {"Addtoadddelay", &SKAds::Addtoadddelay, F::Seconds, "0", "AddtoAddDelay"},
    {"MAddDelay", &SKAds::MAddDelay, F::Seconds, "0", "AddtoAddDelay"},
    {"AddDelay", &SKAds::AddDelay, F::Seconds, "0", "AddDelay_lc"},
    {"AddDelay_lf", &SKAds::AddDelay_lf, F::Seconds, "0", "AddDelay_lf"},
    {"AddDelay_ls", &SKAds::AddDelay_ls, F::Seconds, "0", "AddDelay_ls"},
    {"NeedRate", &SKAds::NeedRate, F::Switch, std::nullopt, "NeedRate"},
    {"RateAtNum", &SKAds::RateAtNum, F::WholeNumber, "0", "Ratenum"},
    {"Needplaybtn", &SKAds::Needplaybtn, F::Switch, std::nullopt, "playbtn"},
    {"infomsg", &SKAds::infomsg, F::Text, std::nullopt, "infomsg"},
    {"policylink", &SKAds::policylink, F::Text, std::nullopt, "policylink"},
};

/// Converts a row's text into the member's type; false when it does not convert.
bool Convert(const std::string& text, SettingText& out) {
    out = text;
    return true;
}
bool Convert(const std::string& text, int32_t& out) {
    // The output is written only on success, so a text such as "12a" leaves the number it held
    // before.
    const std::optional<int32_t> n = ParseWholeNumber(text);
    if (n) out = *n;
    return n.has_value();
}
bool Convert(const std::string& text, float& out) {
    const std::optional<float> s = ParseSeconds(text);
    if (s) out = *s;
    return s.has_value();
}
bool Convert(const std::string&, std::shared_ptr<const Picture>&) { return false; }  // no key fills a picture

/// The member's storage: the class-wide one, or the instance's (null without an instance).
template <class Ads, class Visit>
void WithStorage(const SettingMember& member, Ads* ads, Visit&& visit) {
    std::visit(
        [&](auto where) {
            // The variant holds plain pointers and one pointer to member; each branch compiles
            // only for its own kind, so the choice has to be made with if constexpr.
            if constexpr (std::is_member_object_pointer_v<decltype(where)>) {
                // Without an instance visit does not run, so a caller's result must already hold a
                // usable value, like converted = true or text = "-".
                if (ads) visit(ads->*where);
            } else {
                visit(*where);
            }
        },
        member);
}

// Dereferences both p and p->image, so callers check the two first. An image 64 wide and 32 high
// gives "64x32".
std::string PictureSize(const std::shared_ptr<const Picture>& p) {
    return std::to_string(p->image->width) + "x" + std::to_string(p->image->height);
}

}  // namespace

std::span<const RemoteSetting> RemoteSettings() { return kSettings; }

// Compares the member's name, not the row key: two settings share the key "AddtoAddDelay", but
// their names differ. The pointer leads into the static table and stays valid for the whole run.
const RemoteSetting* FindRemoteSetting(std::string_view name) {
    for (const RemoteSetting& s : kSettings)
        if (s.name == name) return &s;
    return nullptr;
}

RowOutcome ApplyRemoteSetting(std::string_view key, const SettingText& value, SettingsDocument document) {
    RowOutcome outcome = RowOutcome::NotInTable;
    for (const RemoteSetting& s : kSettings) {
        // Settings without a key are passed over first, or a row with an empty key would match
        // them. In the common document a key without the common mark counts as unknown: "showads"
        // there gives NotInTable.
        if (s.key.empty() || s.key != key || (document == SettingsDocument::Common && !s.common)) continue;
        // Tested only after the key has matched, so an unknown key with a null value gives
        // NotInTable, not Unreadable.
        if (!value) return RowOutcome::Unreadable;  // null, or a value without a text
        // Stays true when WithStorage skips the instance's setting, so such a row still counts as
        // applied.
        bool converted = true;
        WithStorage(s.member, SKAds::mee(), [&](auto& storage) {
            // The copy gives Convert an output of the storage's own type, and the storage changes
            // only once the text has converted.
            auto parsed = storage;
            converted = Convert(*value, parsed);
            if (converted) storage = std::move(parsed);
        });
        // A failure ends the loop, so settings further down with the same key are not tried.
        if (!converted) return RowOutcome::Unreadable;
        // The loop goes on because the key may fill another setting: "AddtoAddDelay" with "30"
        // sets Addtoadddelay to 30, then MAddDelay to 30.
        outcome = RowOutcome::Applied;
    }
    return outcome;
}

void ResetRemoteSettingsRecord() {
    for (const RemoteSetting& s : kSettings) {
        std::visit(
            [&](auto where) {
                if constexpr (!std::is_member_object_pointer_v<decltype(where)>) {
                    using T = std::remove_reference_t<decltype(*where)>;
                    *where = T{};
                    // Settings without a fallback keep the T{} from above: no value for a text, a
                    // null pointer for a picture. Otherwise Convert fills in the fallback, so
                    // admobBanner gets "yes_tm" and a number gets 0 from "0".
                    if (s.fallback) Convert(std::string(*s.fallback), *where);
                }
            },
            s.member);
    }
}

void TraceRemoteSettings(const SKAds* ads, std::vector<std::pair<std::string, std::string>>& out) {
    for (const RemoteSetting& s : kSettings) {
        // With a null ads the instance's setting adds no field, so the output is one entry
        // shorter.
        WithStorage(s.member, ads, [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SettingText>) out.emplace_back(s.name, v ? trace::Quote(*v) : "null");
            else if constexpr (std::is_same_v<T, int32_t>) out.emplace_back(s.name, std::to_string(v));
            else if constexpr (std::is_same_v<T, float>) out.emplace_back(s.name, FloatText(v));
            else out.emplace_back(s.name, v && v->image ? trace::Quote(PictureSize(v)) : "null");
        });
    }
}

std::string InspectorText(const RemoteSetting& setting, const SKAds* ads) {
    // This start value remains when the setting belongs to the instance and ads is null.
    std::string text = "-";
    WithStorage(setting.member, ads, [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SettingText>) text = v ? (v->empty() ? std::string("\"\"") : *v) : "-";
        else if constexpr (std::is_same_v<T, int32_t>) text = std::to_string(v);
        else if constexpr (std::is_same_v<T, float>) text = FloatText(v);
        else text = v && v->image ? PictureSize(v) : "-";
    });
    return text;
}

}  // namespace pv
