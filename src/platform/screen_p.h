// The handheld's virtual screen: the main window's client area and the menu bar beneath it.
#pragma once

inline constexpr int kClientWidth = 240;
inline constexpr int kClientHeight = 268;
inline constexpr int kMenuBarHeight = 26;
inline constexpr int kPanelMargin = 2; // a panel's client margin, for children aligned to fill it
