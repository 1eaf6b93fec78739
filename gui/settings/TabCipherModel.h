#pragma once

#include "foundation/SettingsCore.h"
#include "gui/settings/SettingsPageModel.h"
#include "uikit/ListCheckModel.h"

namespace krel {

class CMessageBoxes;

// The "Ciphers" page: the symmetric ciphers and the negotiators in the user's order of
// preference, each ticked when enabled. A row's value is its entry's index in the core's list.
class CTabCipherModel : public CSettingsPageModel {
public:
    enum Control : int {
        kCtlNegotiators = 1069,
        kCtlCiphers = 1070,
        kCtlCipherSpin = 1071,
        kCtlNegotiatorSpin = 1072,
        kCtlDefaults = 1073,
    };
    // Row colours of the negotiators by level.
    static constexpr ColorRef kUnauthenticatedColor = 0xFF8888;
    static constexpr ColorRef kAuthenticatedColor = 0x77DD33;
    static constexpr ColorRef kOtherColor = 0x8888FF;

    CTabCipherModel(CSettingsCore& core, CMessageBoxes& boxes);

    int DialogId() const override { return kDialogTabCipher; }
    std::string Caption() const override { return "Ciphers"; }
    bool Apply() override;

    [[nodiscard]] const CListCheckModel& Rows(PreferenceListKind kind) const;
    void SetChecked(PreferenceListKind kind, int row, bool checked);
    // A spin step: a positive step moves the row down one place per unit, a negative one up.
    // The row's new place.
    int Move(PreferenceListKind kind, int row, int step);
    // Every entry ticked, in descending order of id.
    void Defaults();

    [[nodiscard]] ControlState State(int control) const;

private:
    struct List {
        PreferenceListState state;
        CListCheckModel rows;
    };
    List& Of(PreferenceListKind kind) {
        return kind == PreferenceListKind::SymmetricCiphers ? m_ciphers : m_negotiators;
    }
    void Fill(List& list, const std::vector<int>& rowOrder, const std::vector<bool>& ticked,
              bool colored);
    static std::vector<int> OrderOf(const List& list);

    CSettingsCore& m_core;
    CMessageBoxes& m_boxes;
    List m_ciphers;
    List m_negotiators;
};

} // namespace krel
