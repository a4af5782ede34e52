// The promotion picture's loader: downloads the picture at an address,
// decodes it (PNG or JPEG) off the frame on the app's task service, stores
// it as SKAds::MenuAd_Image and then opens the promotion panel. A download or
// decode that fails, or an address that is not fetched (only http and https
// are), gives the fallback picture instead, so the panel always opens.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/engine.h"
#include "platform/image/image.h"
#include "remote_config/endpoints.h"

namespace pv {

class LoadImageData : public Component {
public:
    /// Address of the picture to fetch; a sample address until LoadImageNow sets it.
    std::string url = std::string(kLocalConfigServer) + "/promo/sample.png";
    /// Makes the picture shown when the picture cannot be fetched or decoded; set by the
    /// scene, called only when needed (a plain grey picture when unset). It may be called
    /// on a worker thread of the app's task service.
    std::function<std::shared_ptr<const Picture>()> fallback;

    /// The start-up scene's loader (set before its first frame), or nullptr while none is alive.
    static LoadImageData* mee() { return instance_.get(); }

    /// Fetches the picture at `NewUrl` into SKAds::MenuAd_Image, then opens the panel.
    /// `SpriteObj` (the picture so far) is only logged.
    void LoadImageNow(const std::optional<std::string>& NewUrl, const std::shared_ptr<const Picture>& SpriteObj);
    /// The download task; `SpriteObj` is not used by it.
    FrameTask StartData(std::shared_ptr<const Picture> SpriteObj);

    void OnStart() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

    /// The picture a downloaded body decodes to: the whole image, pivot at its lower-left
    /// corner, 100 pixels per world unit; nullptr when the bytes are not a picture.
    static std::shared_ptr<const Picture> MakePicture(const std::vector<uint8_t>& bytes);

private:
    static inline Ref<LoadImageData> instance_;
};

}  // namespace pv
