#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// Where a main window's bars stood when it closed, kept in the application profile under one
// profile name, so that the next start shows them as the user left them: a hidden toolbar or
// status bar stays hidden, a docking bar stays at its side of the window or floats where it was.
// Each bar is named by its control id. The sizes of docking bars are their own (SizingBarState.h).
//
// Profile: section "<name>-Summary" holds "Bars" (the number of entries); section
// "<name>-Bar<n>" (n from 0) holds "BarID", "Visible", "Floating", "Docking" (a BarDockSide) and
// "XPos", "YPos" (a floating frame's position on the desktop).

enum BarDockSide : int {
    kBarNotDocked = 0, // a band of the band bar, or the status bar
    kBarDockLeft = 1,
    kBarDockRight = 2,
    kBarDockTop = 3,
    kBarDockBottom = 4,
};

struct BarLayoutEntry {
    int barId = 0;
    bool visible = true;
    bool floating = false;
    int docking = kBarNotDocked;
    int x = 0;
    int y = 0;
    bool operator==(const BarLayoutEntry&) const = default;
};

struct BarLayout {
    std::vector<BarLayoutEntry> bars;
    [[nodiscard]] const BarLayoutEntry* Find(int barId) const;
    bool operator==(const BarLayout&) const = default;
};

// The saved layout; nullopt when none was saved. An entry without a bar id is skipped; a
// docking side outside 0-4 reads as 0.
[[nodiscard]] std::optional<BarLayout> LoadBarLayout(std::string_view profileName);
// Replaces the saved layout in one transaction (entries of a longer earlier layout go).
bool SaveBarLayout(std::string_view profileName, const BarLayout& layout);

// Makes a saved layout fit the window it is restored into: the entries of the bars the window
// places itself (dropped) go; the layout is invalid when it names a bar the window no longer
// has (a plug-in's toolbar whose plug-in was removed), and then nothing of it may be used. An
// entry named twice keeps its first place. Returns whether the layout is valid.
[[nodiscard]] bool CleanBarLayout(BarLayout& layout, const std::set<int>& bars,
                                  const std::set<int>& dropped);

} // namespace krel
