// The database files opened last, kept across starts in the user's settings
// ($XDG_CONFIG_HOME/velotab-browser/velotab-browser.conf), for the "Find"
// dialog to offer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr std::size_t kRecentFileCount = 10;

// Newest first, each once, at most kRecentFileCount; a file that is gone
// (moved, deleted, on a drive no longer there) is left out.
std::vector<std::string> recentFiles();

// path, a full one, becomes the newest; the oldest beyond the count, and any
// that is gone, leave the list. Settings that cannot be written cost only
// the list: nothing is reported.
void addRecentFile(const std::string &path);
