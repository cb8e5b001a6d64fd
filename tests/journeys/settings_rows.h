#pragma once

namespace ostrel::journey {

// The settings window's general door: its rows, in the sidebar's order.
inline constexpr int kProfileRow = 0;
inline constexpr int kAccountRow = 1;
inline constexpr int kPrivacyRow = 2;
inline constexpr int kNotificationsRow = 3;
inline constexpr int kStorageRow = 4;
inline constexpr int kLanguageRow = 5;
inline constexpr int kAppearanceRow = 6;
inline constexpr int kAboutRow = 7;

}  // namespace ostrel::journey
