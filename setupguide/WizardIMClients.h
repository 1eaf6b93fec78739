#pragma once

#include "setupguide/WizardUserChoice.h"

#include <string>
#include <vector>

namespace krel {

// One IM client the wizard knows.
struct IMClientRecord {
    bool enabled = false;
    bool enabledAtStart = false; // as read from the settings
    bool hot = false;            // the mouse is over it
    bool shown = false;
    int imageBase = 0;
    int listPosition = 9999; // 9999 when not shown
    std::string displayText;
    std::string registryName; // the IM client's settings section
    std::optional<WizardPageClass> dependentPage;
};

// The page where the user picks the IM clients to configure, in a list of icons: a click
// switches a client on or off, the client under the mouse is shown hot. The unlisted client
// pulls in the page that tells how to configure it.
class CWizardIMClients : public CWizardUserChoice {
public:
    static constexpr const char* kIntroText =
        "Please choose which IM client application you are using:";
    // Images per state in each of the four strips (normal, hot, enabled, hot enabled).
    static constexpr int kImagesPerStrip = 13;
    // A record that is not in the list.
    static constexpr int kNotShown = 9999;

    // Builds the records; each client's enabled state is read from its settings ("Enabled"),
    // as the main program reads it: a client whose section holds none is set up.
    CWizardIMClients();

    // Every record in table order, the hidden ones too.
    [[nodiscard]] const std::vector<IMClientRecord>& Records() const { return m_records; }
    // The record at a list position, or nullptr.
    [[nodiscard]] const IMClientRecord* RecordAt(int listPosition) const;
    [[nodiscard]] int ShownCount() const;
    // The image of a record: its base, + 13 when hot, + 26 when enabled.
    [[nodiscard]] static int ImageOf(const IMClientRecord& record);

    // The item under the mouse changed (-1: none): that record becomes hot, every other stops.
    void OnHotTrack(int item);
    // A click on an item switches its client on or off; a click beside every item (-1) does
    // nothing.
    void OnItemActivate(int item);

    // Back unless IsFirst; Next when an enabled client pulls in a page, else Finish on the
    // last page or Next.
    void UpdateButtons() override;

private:
    void UpdateChoice();

    std::vector<IMClientRecord> m_records;
};

} // namespace krel
