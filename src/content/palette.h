// The game's colours, in one place: every screen and popup picks from here so
// that the menu, the play screen and the popups read as one design.
#pragma once
#include "platform/math/math.h"

namespace pv::palette {

// Text and lines.
inline constexpr Color kInk = Rgb(0x26304A);                ///< dark text on light cards
inline constexpr Color kInkSoft = Rgb(0x5B6785);            ///< secondary text on light cards
inline constexpr Color kWhite = Rgb(0xFFFFFF);              ///< text on buttons and on the sky
inline constexpr Color kTextShadow = Rgb(0x1B2236, 0.55f);  ///< outline behind text on the sky

// Surfaces.
inline constexpr Color kCard = Rgb(0xFFF9F0);             ///< popup cards
inline constexpr Color kCardEdge = Rgb(0xE9DCC8);         ///< card outline
inline constexpr Color kBackdrop = Rgb(0x10131F, 0.62f);  ///< dims the game behind a popup
inline constexpr Color kHint = Rgb(0x10131F, 0.42f);      ///< the tutorial hint's plate: light, the game shows through
inline constexpr Color kCover = Rgb(0x000000);            ///< the black cover while the app is paused
inline constexpr Color kCoverText = Rgb(0x8A90A0);        ///< the quiet line on the black cover
inline constexpr Color kCloud = Rgb(0xF6F9FF);            ///< opaque, so overlapping puffs read as one shape

// Buttons.
inline constexpr Color kPrimary = Rgb(0xFF7A59);  ///< the main action (Play, Replay, Rate)
inline constexpr Color kPrimaryShade = Rgb(0xE85A3A);
inline constexpr Color kSecondary = Rgb(0x3D5A80);  ///< other actions (Menu, Later, No)
inline constexpr Color kSecondaryShade = Rgb(0x2C4363);
inline constexpr Color kRim = Rgb(0xFFFFFF, 0.85f);    ///< rim around filled buttons
inline constexpr Color kRound = Rgb(0xFFFFFF, 0.92f);  ///< round icon buttons on the sky
inline constexpr Color kRoundShade = Rgb(0xDDE3EE, 0.92f);

// Accents.
inline constexpr Color kGold = Rgb(0xFFC93C);  ///< the new-best badge
inline constexpr Color kGoldShade = Rgb(0xF0A202);
inline constexpr Color kAccent = Rgb(0x2EC4B6);  ///< title accent
inline constexpr Color kWrong = Rgb(0xB0102A);   ///< the quadrant a number landed on wrongly

}  // namespace pv::palette
