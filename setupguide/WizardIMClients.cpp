/*
 * Builds the IM client records from a fixed table and each client's stored Enabled value. It then
 * keeps three things in step with them: the bit mask of enabled shown clients, the dependent page
 * for each list position, and the navigation buttons. Hidden records keep kNotShown and are
 * skipped wherever a list position is matched. The view passes list positions to OnHotTrack and
 * OnItemActivate.
 */
#include "setupguide/WizardIMClients.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "setupguide/SetupSettings.h"

namespace krel {

CWizardIMClients::CWizardIMClients() : CWizardUserChoice(WizardPageClass::IMClients) {
    struct Entry {
        std::string displayText;
        const char* registryName;
        int imageBase;
        bool shown;
        std::optional<WizardPageClass> dependent;
    };
    // Only the unlisted MSN client pulls in a dependent page.
    const Entry entries[] = {
        {"MSN Messenger", kClientMSNMessenger, 0, true, std::nullopt},
        {"Windows Messenger", kClientWindowsMessenger, 1, true, std::nullopt},
        {"Trillian", kClientTrillian, 5, true, std::nullopt},
        {"Gaim", kClientGaim, 11, true, std::nullopt},
        {"Miranda", kClientMiranda, 0, false, std::nullopt},
        {FormatText(kTextUnlistedClient, "MSN"), kClientGenericMSN, 6, true,
         WizardPageClass::OtherMSN},
    };
    int position = 0;
    for (const Entry& e : entries) {
        IMClientRecord record;
        // The page starts from what the main program does now: accepting it changes nothing.
        record.enabled = RegistryGetInt(IMClientSettingsPath(e.registryName), kValueEnabled,
                                        kIMClientEnabledDefault) != 0;
        record.enabledAtStart = record.enabled;
        record.shown = e.shown;
        record.imageBase = e.imageBase;
        // Positions count only shown entries, so they stay contiguous. Example: hidden Miranda is
        // skipped, so the unlisted client gets position 4, not 5.
        record.listPosition = e.shown ? position++ : kNotShown;
        record.displayText = e.displayText;
        record.registryName = e.registryName;
        record.dependentPage = e.dependent;
        m_records.push_back(std::move(record));
    }
    // Indexed by list position and sized to the shown count, which is why hidden records are
    // filtered out before indexing.
    std::vector<std::optional<WizardPageClass>> dependents(ShownCount());
    for (const IMClientRecord& record : m_records)
        if (record.shown)
            dependents[record.listPosition] = record.dependentPage;
    SetDependentPages(std::move(dependents));
    // Sets the mask from the stored state before any click.
    UpdateChoice();
}

const IMClientRecord* CWizardIMClients::RecordAt(int listPosition) const {
    for (const IMClientRecord& record : m_records)
        if (record.shown && record.listPosition == listPosition)
            return &record;
    return nullptr;
}

int CWizardIMClients::ShownCount() const {
    int count = 0;
    for (const IMClientRecord& record : m_records)
        count += record.shown ? 1 : 0;
    return count;
}

int CWizardIMClients::ImageOf(const IMClientRecord& record) {
    // Example: Trillian (base 5), hot and enabled, gives 5 + 13 + 26 = 44, its place in the fourth
    // strip.
    return record.imageBase + (record.hot ? kImagesPerStrip : 0) +
           (record.enabled ? 2 * kImagesPerStrip : 0);
}

void CWizardIMClients::OnHotTrack(int item) {
    for (IMClientRecord& record : m_records)
        record.hot = record.shown && record.listPosition == item;
}

void CWizardIMClients::OnItemActivate(int item) {
    for (IMClientRecord& record : m_records)
        if (record.shown && record.listPosition == item) {
            record.enabled = !record.enabled;
            UpdateChoice();
            UpdateButtons();
            return;
        }
}

void CWizardIMClients::UpdateChoice() {
    uint32_t choice = 0;
    for (const IMClientRecord& record : m_records)
        if (record.shown && record.enabled && record.listPosition < 32)
            choice |= 1u << record.listPosition;
    m_choice = choice;
}

void CWizardIMClients::UpdateButtons() {
    for (const IMClientRecord& record : m_records)
        if (record.shown && record.enabled && record.dependentPage) {
            SetButtons(false);
            return;
        }
    SetButtons(IsLast());
}

} // namespace krel
