// Constants of the handheld platform that the program speaks in: message-box
// flags and answers, system cursor ids, list-view state bits, dialog options,
// alignments. Values are the ones the program was written against; we define
// them here ourselves.
#pragma once

#include <cstdint>

// Message-box buttons, icons and behaviour.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONQUESTION = 0x20;     // 32
inline constexpr unsigned MB_ICONWARNING = 0x30;      // 48: used for failures that escape a handler
inline constexpr unsigned MB_ICONINFORMATION = 0x40;  // 64
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;      // the second button is the default
inline constexpr unsigned MB_SETFOREGROUND = 0x10000; // 65536
inline constexpr unsigned MB_BUTTONMASK = 0xF;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFMASK = 0xF00;

// Message-box answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// System cursors.
inline constexpr int IDC_ARROW = 32512;
inline constexpr int IDC_APPSTARTING = 32650;

// List-view item state bits.
inline constexpr unsigned LVIS_FOCUSED = 0x1;
inline constexpr unsigned LVIS_SELECTED = 0x2;
inline constexpr unsigned LVIS_CUT = 0x4;
inline constexpr unsigned LVIS_DROPHILITED = 0x8;

// Open/save dialog options.
inline constexpr unsigned OFN_OVERWRITEPROMPT = 0x2;
inline constexpr unsigned OFN_HIDEREADONLY = 0x4;
inline constexpr unsigned OFN_PATHMUSTEXIST = 0x800;
inline constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;

// Colours are 0x00BBGGRR, as the handheld writes them. Values with the top
// bit set name a system colour.
using TColor = std::uint32_t;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clRed = 0x000000FF;
inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clWindow = 0x80000005;     // the system window colour
inline constexpr TColor clWindowText = 0x80000008; // the system window-text colour
inline constexpr TColor clBtnFace = 0x8000000F;    // the system button-face colour

// Text alignment of labels, buttons and list-view columns (kept by the
// list's store with its columns).
#include "store/textalign.h"

// Alignment of a control inside its parent.
enum class TControlAlign { caNone, caClient };

// Font style bits.
inline constexpr unsigned fsBold = 0x1;
inline constexpr unsigned fsItalic = 0x2;
inline constexpr unsigned fsUnderline = 0x4;

// Edit-box options.
inline constexpr unsigned eoMultiline = 0x1;
inline constexpr unsigned eoNoHScroll = 0x2;

// List-view styles and options.
enum class TListViewStyle { lvsIcon, lvsSmallIcon, lvsList, lvsDetail };
inline constexpr unsigned lvoGridLines = 0x1;
inline constexpr unsigned lvoRowSelect = 0x2;

// Panel edge styles.
enum class TEdgeStyle { esNone, esRaised, esLowered };
