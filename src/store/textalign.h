#pragma once

// Text alignment of labels, buttons and list-view columns: a list's columns
// keep theirs in the store.
enum class TTextAlign { taLeft, taRight, taCenter };
