// The addresses of the game's pages on the two app stores, named in the share
// message. One place for both, so that a release changes them here only.
#pragma once

namespace pv::store_pages {

/// The game's page on Apple's App Store.
inline constexpr const char* kAppStore = "https://apps.apple.com/app/pellavine/id6475310418";
/// The game's page on the Google Play store.
inline constexpr const char* kGooglePlay = "https://play.google.com/store/apps/details?id=com.pellavine.game";

}  // namespace pv::store_pages
