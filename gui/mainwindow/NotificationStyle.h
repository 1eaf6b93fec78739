#pragma once

// How a conversation notice is shown: the sound setting, balloon icon and balloon colour of
// its kind, and the balloon regulator that keeps a text from being shown again within 13 s.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krel {

// The look of a notice kind. A kind without a row keeps the balloon's own icon and colour and
// plays no sound.
struct NotificationStyle {
    std::optional<int> soundSetting; // a string setting (StringSetting) naming a sound file
    std::optional<int> icon;         // index into the balloons' image list
    std::optional<uint32_t> colour;  // COLORREF 0x00BBGGRR
};

[[nodiscard]] NotificationStyle NotificationStyleFor(int kind);

// The notice kind of a new version of the peer's program: shown only while the
// "ProtocolVersionWarning" setting is on and "CheckForUpdate" is off.
inline constexpr int kProtocolVersionNoticeKind = 16;

// Remembers the texts shown recently. A text equal (case counts) to one shown less than 13
// whole seconds ago is a repeat; a repeat does not renew the time of the earlier one, and
// entries 13 s old or older are forgotten as the list is walked.
class CBalloonRegulator {
public:
    static constexpr int64_t kRepeatSeconds = 13;

    // True when the text is new (and is now remembered as shown at nowSeconds); false for a
    // repeat.
    [[nodiscard]] bool Admit(const std::string& text, int64_t nowSeconds);
    [[nodiscard]] size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string text;
        int64_t shownAt;
    };
    std::vector<Entry> m_entries;
};

} // namespace krel
