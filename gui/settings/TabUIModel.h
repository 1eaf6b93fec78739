#pragma once

#include "foundation/HLSColor.h"
#include "gui/settings/SettingsPageModel.h"

namespace krel {

// The "Interface" page: the name prefix, custom names, the message colours and the balloons.
class CTabUIModel : public CSettingsPageModel {
public:
    enum Control : int {
        kCtlUncryptedColor = 1017,
        kCtlEncryptedColor = 1019,
        kCtlAuthenticatedColor = 1022,
        kCtlMessageColor = 1024,
        kCtlNamePrefix = 1030,
        kCtlBalloonSeconds = 1031,
        kCtlBalloonSpin = 1032,
        kCtlBalloon = 1067,
        kCtlUncryptedStrip = 1074,
        kCtlEncryptedStrip = 1075,
        kCtlAuthenticatedStrip = 1076,
        kCtlMessageMultiColor = 1077,
        kCtlUseCustomNames = 1093,
        kCtlNamePrefixLabel = 1114,
    };
    static constexpr int kMinBalloonSeconds = 1;
    static constexpr int kMaxBalloonSeconds = 25;

    CTabUIModel();

    int DialogId() const override { return kDialogTabUI; }
    std::string Caption() const override { return "Interface"; }
    bool Apply() override;

    // "None", "Emoticon", "Short", "Long".
    [[nodiscard]] int NamePrefixIndex() const { return m_namePrefix; }
    void SetNamePrefixIndex(int index);
    // The check boxes: custom names, message colours, one colour per contact, balloons.
    [[nodiscard]] bool IsChecked(int control) const;
    void SetChecked(int control, bool checked);
    // The colour of a colour button (or of its strip).
    [[nodiscard]] ColorRef Color(int control) const;
    void SetColor(int control, ColorRef color);

    // The balloon seconds: typed text keeps its number (anything else counts as 0) until Apply
    // brings it into 1 to 25; a spin step moves it by delta within 1 to 25.
    void SetSecondsText(const std::string& text);
    void Spin(int delta);
    [[nodiscard]] int64_t Seconds() const { return m_seconds; }
    // The edit's text: "%d" of the value.
    [[nodiscard]] std::string SecondsText() const;

    [[nodiscard]] ControlState State(int control) const;

private:
    int* Flag(int control);
    [[nodiscard]] const int* Flag(int control) const;
    ColorRef* ColorOf(int control);

    int m_namePrefix = 0;
    int m_useCustomNames = 0;
    int m_messageColor = 0;
    int m_messageMultiColor = 0;
    int m_balloon = 0;
    int64_t m_seconds = 0;
    ColorRef m_uncrypt = 0;
    ColorRef m_dh = 0;
    ColorRef m_rsa = 0;
};

} // namespace krel
