/*
 * Keeps the Interface page's edited values in plain members, read once in the constructor and
 * written back in Apply. Check boxes resolve to their member through Flag and colour controls
 * through ColorOf, so each getter and setter pair shares one lookup. Every setter calls
 * SetModified only when the value really changes. State derives each control's enabling from the
 * message-colour and balloon flags.
 */
#include "gui/settings/TabUIModel.h"

#include "foundation/ConfigManager.h"

#include <algorithm>

namespace krel {

// Flags are normalised to 0 or 1 and the prefix is clamped to the four combo entries, but the
// balloon seconds are kept raw until Apply.
CTabUIModel::CTabUIModel()
    : m_namePrefix(std::clamp(GetIntSetting(NamePrefix), 0, 3)),
      m_useCustomNames(GetIntSetting(UseCustomNames) != 0 ? 1 : 0),
      m_messageColor(GetIntSetting(MessageColor) != 0 ? 1 : 0),
      m_messageMultiColor(GetIntSetting(MessageMultiColor) != 0 ? 1 : 0),
      m_balloon(GetIntSetting(Balloon) != 0 ? 1 : 0), m_seconds(GetIntSetting(BalloonDelay)),
      m_uncrypt(static_cast<ColorRef>(GetIntSetting(ColorUncrypt))),
      m_dh(static_cast<ColorRef>(GetIntSetting(ColorDH))),
      m_rsa(static_cast<ColorRef>(GetIntSetting(ColorRSA))) {}

void CTabUIModel::SetNamePrefixIndex(int index) {
    index = std::clamp(index, 0, 3);
    if (index != m_namePrefix) {
        m_namePrefix = index;
        SetModified();
    }
}

int* CTabUIModel::Flag(int control) {
    // The non-const overload reuses the const switch. Casting the constness away is sound here
    // because the object itself is non-const.
    return const_cast<int*>(static_cast<const CTabUIModel*>(this)->Flag(control));
}

const int* CTabUIModel::Flag(int control) const {
    switch (control) {
    case kCtlUseCustomNames:
        return &m_useCustomNames;
    case kCtlMessageColor:
        return &m_messageColor;
    case kCtlMessageMultiColor:
        return &m_messageMultiColor;
    case kCtlBalloon:
        return &m_balloon;
    default:
        return nullptr;
    }
}

bool CTabUIModel::IsChecked(int control) const {
    const int* flag = Flag(control);
    return flag != nullptr && *flag != 0;
}

void CTabUIModel::SetChecked(int control, bool checked) {
    int* flag = Flag(control);
    if (flag == nullptr || (*flag != 0) == checked)
        return;
    *flag = checked ? 1 : 0;
    SetModified();
}

ColorRef* CTabUIModel::ColorOf(int control) {
    switch (control) {
    case kCtlUncryptedColor:
    case kCtlUncryptedStrip:
        return &m_uncrypt;
    case kCtlEncryptedColor:
    case kCtlEncryptedStrip:
        return &m_dh;
    case kCtlAuthenticatedColor:
    case kCtlAuthenticatedStrip:
        return &m_rsa;
    default:
        return nullptr;
    }
}

ColorRef CTabUIModel::Color(int control) const {
    // ColorOf only looks up a member, so calling it through a const_cast does not modify the
    // object. An unknown control gives colour 0.
    const ColorRef* color = const_cast<CTabUIModel*>(this)->ColorOf(control);
    return color != nullptr ? *color : 0;
}

void CTabUIModel::SetColor(int control, ColorRef color) {
    ColorRef* stored = ColorOf(control);
    if (stored == nullptr || *stored == color)
        return;
    *stored = color;
    SetModified();
}

void CTabUIModel::SetSecondsText(const std::string& text) {
    int64_t value = 0;
    // Text that does not parse counts as 0. For example, "abc" gives 0, while "40" gives 40 and
    // stays 40 until Apply clamps it to 25.
    if (!ParseDecimal(text, value))
        value = 0;
    if (value != m_seconds) {
        m_seconds = value;
        SetModified();
    }
}

void CTabUIModel::Spin(int delta) {
    // The step clamps its result. For example, 40 with delta -1 becomes 25 rather than 39, and a 0
    // from bad text with delta 1 becomes 1.
    const int64_t value =
        std::clamp<int64_t>(m_seconds + delta, kMinBalloonSeconds, kMaxBalloonSeconds);
    if (value != m_seconds) {
        m_seconds = value;
        SetModified();
    }
}

std::string CTabUIModel::SecondsText() const {
    return std::to_string(m_seconds);
}

ControlState CTabUIModel::State(int control) const {
    const bool colors = m_messageColor != 0;
    // The strips need both flags. With message colours on and one-colour-per-contact off, the
    // three colour buttons are enabled but the strips are not.
    const bool strips = colors && m_messageMultiColor != 0;
    switch (control) {
    case kCtlNamePrefix:
    case kCtlNamePrefixLabel:
        return Enabled(true, {NamePrefix});
    case kCtlUseCustomNames:
        return Enabled(true, {UseCustomNames});
    case kCtlMessageColor:
        return Enabled(true, {MessageColor});
    case kCtlMessageMultiColor:
        return Enabled(colors, {MessageMultiColor});
    case kCtlUncryptedColor:
        return Enabled(colors, {ColorUncrypt});
    case kCtlEncryptedColor:
        return Enabled(colors, {ColorDH});
    case kCtlAuthenticatedColor:
        return Enabled(colors, {ColorRSA});
    case kCtlUncryptedStrip:
        return Enabled(strips, {ColorUncrypt});
    case kCtlEncryptedStrip:
        return Enabled(strips, {ColorDH});
    case kCtlAuthenticatedStrip:
        return Enabled(strips, {ColorRSA});
    case kCtlBalloon:
        return Enabled(true, {Balloon});
    case kCtlBalloonSeconds:
    case kCtlBalloonSpin:
        // Both ids of the seconds control follow the balloon flag.
        return Enabled(m_balloon != 0, {BalloonDelay});
    default:
        return {false, false};
    }
}

bool CTabUIModel::Apply() {
    // Whatever was typed, the stored time is 1 to 25 seconds.
    m_seconds = std::clamp<int64_t>(m_seconds, kMinBalloonSeconds, kMaxBalloonSeconds);
    // Every value is written on each Apply, changed or not. The clamp comes first, so a typed 0 is
    // stored as 1.
    SetIntSetting(NamePrefix, m_namePrefix);
    SetIntSetting(MessageColor, m_messageColor);
    SetIntSetting(MessageMultiColor, m_messageMultiColor);
    SetIntSetting(ColorUncrypt, static_cast<int32_t>(m_uncrypt));
    SetIntSetting(ColorDH, static_cast<int32_t>(m_dh));
    SetIntSetting(ColorRSA, static_cast<int32_t>(m_rsa));
    SetIntSetting(BalloonDelay, static_cast<int32_t>(m_seconds));
    SetIntSetting(Balloon, m_balloon);
    SetIntSetting(UseCustomNames, m_useCustomNames);
    SetModified(false);
    return true;
}

} // namespace krel
