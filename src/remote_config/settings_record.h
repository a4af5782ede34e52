// The remote settings record as one table: every setting with its name, the
// member that holds it, its value form, its default and the row key that
// fills it. Reading a document's rows, the reset at every start of the app,
// the trace and the ads inspector all go through the table, so a setting is
// spelled out once. The members themselves stay where the game reads them:
// class-wide members of SKAds, and the SKAds instance's Addtoadddelay.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/image/image.h"
#include "remote_config/value_forms.h"

namespace pv {

class SKAds;

/// What a setting's value is, as the settings keys describe it to operators.
enum class SettingForm {
    Switch,        ///< on only for the exact text "yes"
    BannerSwitch,  ///< a switch and a position code joined by "_" ("yes_tm")
    Priority,      ///< network codes joined by "_" ("A_I_U")
    PackageId,     ///< an Android package identifier, or "null"
    Address,       ///< a web address
    Text,          ///< free text
    WholeNumber,   ///< a signed 32-bit decimal integer
    Seconds,       ///< a 32-bit float of seconds
    Position,      ///< a position in a priority list (no key: the scheduler moves it)
    Picture,       ///< a picture (no key: the picture loader sets it)
};

/// Where a setting lives: a class-wide member, or a member of the SKAds instance.
using SettingMember = std::variant<SettingText*, int32_t*, float*, std::shared_ptr<const Picture>*, float SKAds::*>;

/// One setting of the record.
struct RemoteSetting {
    std::string_view name;  ///< the member's name: its trace field and its inspector label
    SettingMember member;   ///< where the value lives
    SettingForm form;       ///< what the value is
    /// The default at every start of the app: a text, a number's text ("0"),
    /// or nullopt for no value (no picture).
    std::optional<std::string_view> fallback;
    std::string_view key;  ///< the row key that fills it; empty: no key
    bool common = false;   ///< the common document's rows may fill it too (the promotion keys)
};

/// Every setting, in the order the record declares them (the trace's order).
std::span<const RemoteSetting> RemoteSettings();
/// The setting called `name`, or nullptr.
const RemoteSetting* FindRemoteSetting(std::string_view name);

/// Which document's rows are being read: the game document fills every key,
/// the common document only the promotion keys.
enum class SettingsDocument { Game, Common };
/// What applying one row did.
enum class RowOutcome {
    NotInTable,  ///< no setting has the key: the row is only logged
    Applied,     ///< every setting the key fills took the value
    Unreadable,  ///< the value has no text or does not convert: reading stops here
};
/// Writes `value` (a row's text; nullopt for a value without a text) to every
/// setting that `key` fills in `document`, in table order: "AddtoAddDelay"
/// goes to the scheduler's Addtoadddelay, then to MAddDelay. A setting of the
/// SKAds instance is skipped while there is none.
RowOutcome ApplyRemoteSetting(std::string_view key, const SettingText& value, SettingsDocument document);

/// Puts every class-wide setting back to its default (a new start of the app);
/// the instance's own setting starts from its default with the instance.
void ResetRemoteSettingsRecord();
/// Appends the record's trace fields ("NeedMenuAd" to its JSON literal), in
/// table order; the instance's setting is read from `ads` (null: left out).
void TraceRemoteSettings(const SKAds* ads, std::vector<std::pair<std::string, std::string>>& out);
/// A setting's value as the ads inspector shows it: "-" for no value, "\"\""
/// for an empty text, numbers in their short form; `ads` gives the instance's.
std::string InspectorText(const RemoteSetting& setting, const SKAds* ads);

}  // namespace pv
