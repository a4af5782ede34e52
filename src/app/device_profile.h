// The device profile (`--device FILE`): the simulated phone's screen, its
// identities, the apps installed on it, whether developer options are on, and
// how each ad network behaves. Every key is optional; an absent key keeps the
// default, and the default profile is a phone on which every network fills.
// Format and defaults: docs/device-profile.md.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/ads/ads.h"
#include "platform/phone/phone.h"

namespace pv {

struct DeviceProfile {
    int width = 1080, height = 1920;               ///< "width", "height": screen pixels (16 to 8192)
    std::string packageId = "com.pellavine.game";  ///< "package_id": the app's own package
    std::string deviceId = "sim-0001";             ///< "device_id": the device's unique identifier
    std::vector<phone::InstalledApp> installedApps = DefaultInstalledApps();  ///< "installed_apps"
    bool developerOptions = false;                                            ///< "developer_options"
    ads::Profiles ads;  ///< "ads": {"A": {...}, "I": {...}, "U": {...}}

    /// The apps of the default profile besides the app itself.
    static std::vector<phone::InstalledApp> DefaultInstalledApps();
};

/// Reads a profile from JSON text. nullopt and `*error` naming the key at fault
/// ("ads.A.fill_rate", "installed_apps[1].package") for a value of the wrong
/// type or range and for a key the profile does not know.
std::optional<DeviceProfile> ParseDeviceProfile(const std::string& text, std::string* error);

/// Reads a profile file; `*error` also covers a file that cannot be read.
std::optional<DeviceProfile> LoadDeviceProfile(const std::string& path, std::string* error);

}  // namespace pv
