// The settings download of the start-up scene. At every start it fetches the
// game document with one GET and writes its rows into the remote settings
// record (the class-wide members of SKAds); with the promotion switched on it
// then fetches the common document, which may name the promoted app, and
// hands the promotion picture to LoadImageData. Either way start-up moves on
// to the scene at position 1 and the ad set-up begins; after a network error
// on the game document it moves on through GamePromotion::ShowMenuAd without
// ad set-up. Both downloads are FrameTasks on this component.
//
// A document is JSON: an object or array whose first entry is the row list,
// an array (or object) of rows {"mkey": KEY, "mvalues": VALUE}. The reply's
// HTTP status is not looked at. Reading stops at the first part that cannot be
// read; the rows before it stay applied and start-up goes on as if the row
// list ended there. The keys, and the settings they fill, are the record's
// table (settings_record.h).
#pragma once
#include <string>
#include <string_view>

#include "platform/engine/engine.h"
#include "remote_config/endpoints.h"
#include "remote_config/settings_record.h"

namespace pv {

class SKAds;

class JsonReader : public Component {
public:
    std::string Json_MGameUrl = DefaultGameDocumentUrl();     ///< address of the game document
    std::string Json_CommonUrl = DefaultCommonDocumentUrl();  ///< address of the common document

    /// The start-up scene's downloader, or nullptr while none is alive.
    static JsonReader* _instance() { return instance_.get(); }
    /// Whether the game document's download got a reply in this run (part of the settings record).
    static inline bool IsNetAvailable = false;

    /// Starts DownloadGameData on this component (offered for binding to a control).
    void StartData();

    void OnCreated() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

    /// Applies the rows of document `text` to the settings record (the common
    /// document's only to its promotion keys), logging each row; a row whose key
    /// is not in the record is only logged. Stops quietly at the first part that
    /// cannot be read.
    static void ApplyRows(std::string_view text, SettingsDocument document);

private:
    friend class SKAds;  // its step before the first frame starts DownloadGameData

    FrameTask DownloadGameData();
    FrameTask DownloadCommonGameData();
    /// The way on without the promotion panel: logo hidden, scene 1, ad set-up.
    void MoveOnWithoutPromotion();
    /// The way on after a failed game document: through the promotion panel's entry.
    void MoveOnThroughPromotion();

    static inline Ref<JsonReader> instance_;
};

/// Every class-wide setting back to its default, as at a new start of the app.
void ResetRemoteSettings();

}  // namespace pv
