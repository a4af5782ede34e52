#include "promotion/load_image_data.h"

#include <cctype>

#include "ads/sk_ads.h"
#include "platform/engine/off_frame.h"
#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"
#include "platform/net/net.h"
#include "promotion/game_promotion.h"
#include "remote_config/json_reader.h"
#include "remote_config/value_forms.h"

namespace pv {

namespace {

/// Pixels of the picture per world unit.
constexpr float kPixelsPerUnit = 100;

/// Addresses taken from downloaded settings are fetched only over the web.
bool IsWebAddress(const std::string& url) {
    auto starts = [&](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

/// A plain picture for a scene that set no fallback.
std::shared_ptr<const Picture> PlainPicture() {
    auto image = std::make_shared<Image>();
    image->width = image->height = 2;
    image->rgba.assign(2 * 2 * 4, 0xC8);
    auto picture = std::make_shared<Picture>();
    picture->image = std::move(image);
    picture->width = picture->height = 2;
    picture->pixelsPerUnit = kPixelsPerUnit;
    return picture;
}

/// The text form of a picture for the log: empty for none.
std::string TextForm(const std::shared_ptr<const Picture>& p) {
    if (!p || !p->image) return "";
    return "picture " + std::to_string(p->image->width) + "x" + std::to_string(p->image->height);
}

}  // namespace

std::shared_ptr<const Picture> LoadImageData::MakePicture(const std::vector<uint8_t>& bytes) {
    std::optional<Image> decoded = DecodePicture(bytes, nullptr);
    if (!decoded) return nullptr;
    auto picture = std::make_shared<Picture>();
    picture->width = static_cast<float>(decoded->width);
    picture->height = static_cast<float>(decoded->height);
    picture->pivotX = picture->pivotY = 0;
    picture->pixelsPerUnit = kPixelsPerUnit;
    picture->image = std::make_shared<const Image>(std::move(*decoded));
    return picture;
}

void LoadImageData::OnStart() { instance_ = this; }

void LoadImageData::LoadImageNow(const std::optional<std::string>& NewUrl,
                                 const std::shared_ptr<const Picture>& SpriteObj) {
    // 1-3.
    url = TextOf(NewUrl);
    Log::Error(TextForm(SpriteObj) + "-----");
    StartTask(StartData(SpriteObj));
}

FrameTask LoadImageData::StartData(std::shared_ptr<const Picture> /*SpriteObj*/) {
    // 1.
    Log::Error("start data " + url);
    std::shared_ptr<const Picture> picture;
    if (IsWebAddress(url)) {
        // 2. Fetch; the outcome is not examined: whatever does not decode gets the fallback.
        const HeldRequest reply(engine().web().Get(url));
        co_await WaitDone{&reply};
        // 3, 4. Decode into a displayable picture, or make the fallback, off the
        // frame (the request is done: nothing changes it while the job reads it).
        OffFrame<std::shared_ptr<const Picture>> decode(engine(), [&reply, make = fallback] {
            std::shared_ptr<const Picture> decoded = MakePicture(reply->bytes());
            if (!decoded && make) decoded = make();
            return decoded;
        });
        picture = co_await decode;
    } else {
        // Nothing is sent for another kind of address, and the task goes on in the
        // frame a failed download would, so that every picture that does not come
        // reaches the panel the same way.
        Log::Error(url.empty() ? "Web: GET not sent: there is no picture address"
                               : "Web: GET " + url + " not sent: only http and https addresses are fetched");
        co_await NextFrame{};
        // The fallback is made off the frame too, as for a picture that does not decode.
        OffFrame<std::shared_ptr<const Picture>> stand(
            engine(), [make = fallback] { return make ? make() : std::shared_ptr<const Picture>(); });
        picture = co_await stand;
    }  // 7. The request is released here, or when the task is dropped while it waits.
    if (!picture && fallback) picture = fallback();
    if (!picture) picture = PlainPicture();
    // 5.
    SKAds::MenuAd_Image = picture;
    // 6.
    if (JsonReader::IsNetAvailable)
        if (GamePromotion* panel = GamePromotion::mee()) panel->ShowMenuAd();
}

void LoadImageData::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "url", url);
}

}  // namespace pv
