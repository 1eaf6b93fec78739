#pragma once

// What every page of the settings sheet has in common: its dialog id and caption, the modified
// flag, the administrator's policy greying, and Apply. The pages' logic is plain C++; the Qt
// pages (SettingsPages.h) show it.

#include <cstdint>
#include <initializer_list>
#include <string>

namespace krel {

// The sheet's pages, by their dialog ids (the language pack's keys for their texts).
enum SettingsDialog : int {
    kDialogTabUI = 571,
    kDialogTabConnection = 572,
    kDialogTabSystem = 574,
    kDialogTabSound = 581,
    kDialogTabInvite = 582,
    kDialogTabCipher = 587,
    kDialogTabService = 592,
    // The IM client configurators' panels on the IM clients page.
    kDialogClientMessenger = 600,
    kDialogClientOther = 601,
    kDialogClientMSNMessenger = 602,
    kDialogClientListed = 606,
};

// Whether a control is shown and whether it can be used.
struct ControlState {
    bool visible = true;
    bool enabled = true;

    bool operator==(const ControlState&) const = default;
};

class CSettingsPageModel {
public:
    virtual ~CSettingsPageModel() = default;

    [[nodiscard]] virtual int DialogId() const = 0;
    // The page's own caption; a language pack may replace it.
    [[nodiscard]] virtual std::string Caption() const = 0;
    // Writes the page's values to the settings, in the page's order; false keeps the sheet
    // open (what went wrong has been shown).
    [[nodiscard]] virtual bool Apply() = 0;
    // The page is about to be left for another one; false: it stays.
    [[nodiscard]] virtual bool CanLeave() { return true; }

    [[nodiscard]] bool IsModified() const { return m_modified; }
    void SetModified(bool modified = true) { m_modified = modified; }

protected:
    // Whether a control is greyed by the policy: "GrayGPOSetOptions" is on and the policy fixes
    // one of the settings that control edits.
    [[nodiscard]] static bool PolicyGreys(std::initializer_list<int> intSettings,
                                          std::initializer_list<int> stringSettings = {});
    // A control that is enabled when its rule says so and the policy does not grey it.
    [[nodiscard]] static ControlState Enabled(bool rule, std::initializer_list<int> intSettings,
                                              std::initializer_list<int> stringSettings = {}) {
        return {true, rule && !PolicyGreys(intSettings, stringSettings)};
    }

private:
    bool m_modified = false;
};

// A number typed into an edit: its decimal value (brought into the 32-bit range); false for
// text that is no number.
[[nodiscard]] bool ParseDecimal(const std::string& text, int64_t& value);

} // namespace krel
