/*
 * Holds the six sound events with their file paths, the enable flag, and the combo's view of the
 * selected row: the folder being listed, its WAV names after "(none)", and the shown text. The
 * shown text is only a proposal. ChooseFile stores it and clears the row's sound for none, but a
 * real path becomes the row's sound only through TakeChosen, which runs on row change, Play,
 * CanLeave and Apply. ShowRow splits a row's stored path into folder and name and lists that
 * folder.
 */
#include "gui/settings/TabSoundModel.h"

#include "foundation/ConfigManager.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/shared/MessageBoxes.h"
#include "gui/shared/SoundPlayer.h"
#include "platform/AsciiCase.h"

#include <algorithm>
#include <filesystem>

namespace krel {
namespace {

// A folder with more WAV files than this lists only the first ones (by name).
constexpr size_t kMaxListedFiles = 1000;

size_t LastSeparator(const std::string& path) {
    // Both slash kinds count as separators, so backslash paths and forward-slash paths split the
    // same way.
    return path.find_last_of("/\\");
}

bool IsWavName(const std::string& name) {
    if (name.size() < 4)
        return false;
    // Compares the last four characters without regard to case, so "Bell.WAV" qualifies, while
    // "wav" is too short.
    return AsciiLowered(std::string_view(name).substr(name.size() - 4)) == ".wav";
}

bool FileExists(const std::string& path) {
    std::error_code error;
    // The error code is ignored, so a path that cannot be examined counts as missing.
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

CTabSoundModel::CTabSoundModel(CMessageBoxes& boxes, CSoundPlayer& player)
    : m_boxes(boxes),
      m_player(player), m_events{{{kTextSoundAuthenticated, SoundRSA, {}},
                                  {kTextSoundEncrypted, SoundDH, {}},
                                  {kTextSoundUnencrypted, SoundNoCrypt, {}},
                                  {kTextSoundWaitingForResponse, SoundWaitAnswer, {}},
                                  {kTextSoundKeyRefused, SoundRefused, {}},
                                  {kTextSoundCommunicationError, SoundError, {}}}},
      m_sound(GetIntSetting(Sound) != 0), m_files{NoneText()} {
    // Each event's path is loaded from its setting; an empty one means no sound.
    for (auto& event : m_events)
        event.sound = GetStringSetting(event.setting);
    ShowRow();
}

std::string CTabSoundModel::NoneText() {
    return "(none)";
}

std::string CTabSoundModel::EventText(int row) const {
    return row >= 0 && row < kEventCount ? Text(m_events[static_cast<size_t>(row)].textId)
                                         : std::string();
}

int CTabSoundModel::EventImage(int row) const {
    return row >= 0 && row < kEventCount && !m_events[static_cast<size_t>(row)].sound.empty()
               ? kImageSound
               : kImageNone;
}

void CTabSoundModel::SelectRow(int row) {
    if (row < 0 || row >= kEventCount || row == m_row)
        return;
    (void)TakeChosen();
    m_row = row;
    ShowRow();
}

void CTabSoundModel::ShowRow() {
    const std::string& sound = m_events[static_cast<size_t>(m_row)].sound;
    // With no sound, the folder and the item list stay as they were and only the text shows
    // "(none)".
    if (sound.empty()) {
        m_fileText = NoneText();
        return;
    }
    const size_t separator = LastSeparator(sound);
    if (separator == std::string::npos) {
        m_fileText = sound;
        return;
    }
    // A separator at position 0 keeps the root, so "/a.wav" lists "/" and shows "a.wav", while
    // "C:\snd\x.wav" lists "C:\snd" and shows "x.wav"; a bare name keeps the previous folder.
    ListFolder(separator == 0 ? sound.substr(0, 1) : sound.substr(0, separator));
    m_fileText = sound.substr(separator + 1);
}

void CTabSoundModel::ListFolder(const std::string& folder) {
    m_folder = folder;
    std::vector<std::string> names;
    std::error_code error;
    // An empty folder is listed as "/" while m_folder stays empty; any error ends the listing
    // quietly with the names found so far.
    for (std::filesystem::directory_iterator it(folder.empty() ? "/" : folder, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        if (IsWavName(name) && it->is_regular_file(typeError))
            names.push_back(name);
    }
    // Sorting comes before the cap, so the first 1000 names in sort order are kept.
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxListedFiles)
        names.resize(kMaxListedFiles);
    m_files.assign(1, NoneText());
    m_files.insert(m_files.end(), names.begin(), names.end());
}

std::string CTabSoundModel::ChosenPath() const {
    if (m_fileText.empty() || m_fileText == NoneText())
        return {};
    // Text with no slash, backslash or colon is a name in the current folder, joined with "/"
    // unless the folder already ends with one; "/" and "a.wav" give "/a.wav".
    if (m_fileText.find_first_of("/\\:") == std::string::npos)
        return m_folder.empty()         ? m_fileText
               : m_folder.back() == '/' ? m_folder + m_fileText
                                        : m_folder + "/" + m_fileText;
    return m_fileText;
}

void CTabSoundModel::ChooseFile(const std::string& text) {
    // Repeating the current text does nothing and does not mark the page modified.
    if (text == m_fileText)
        return;
    m_fileText = text;
    SetModified();
    // "(none)" or empty text clears the row's sound at once; other text waits for TakeChosen.
    if (ChosenPath().empty())
        m_events[static_cast<size_t>(m_row)].sound.clear();
}

bool CTabSoundModel::TakeChosen() {
    const std::string path = ChosenPath();
    std::string& sound = m_events[static_cast<size_t>(m_row)].sound;
    if (path.empty()) {
        sound.clear();
        return true;
    }
    // A missing file leaves the row's stored sound unchanged and shows an error.
    if (!FileExists(path)) {
        m_boxes.ShowError(Text(kTextFileDoesNotExist), Text(kTextAppTitle));
        return false;
    }
    sound = path;
    return true;
}

void CTabSoundModel::SetBrowsedFile(const std::string& path) {
    if (path.empty())
        return;
    // Browsed paths are stored without the existence check; ShowRow then lists their folder and
    // shows the file name.
    m_events[static_cast<size_t>(m_row)].sound = path;
    SetModified();
    ShowRow();
}

bool CTabSoundModel::Play() {
    // TakeChosen runs only when a file is named, and a missing file stops playback after the error
    // box.
    if (ChosenPath().empty() || !TakeChosen())
        return false;
    m_player.Play(ChosenPath());
    return true;
}

void CTabSoundModel::SetSoundOn(bool on) {
    if (on != m_sound) {
        m_sound = on;
        SetModified();
    }
}

ControlState CTabSoundModel::State(int control) const {
    // Events, file, browse and play are disabled when sounds are off or PolicyGreys reports true
    // for the six event settings; the enable box follows Enabled for the Sound setting.
    const bool soundsFixed = PolicyGreys(
        {}, {SoundRSA, SoundDH, SoundNoCrypt, SoundWaitAnswer, SoundRefused, SoundError});
    switch (control) {
    case kCtlEnable:
        return Enabled(true, {Sound});
    case kCtlEvents:
    case kCtlFile:
    case kCtlBrowse:
        return {true, m_sound && !soundsFixed};
    case kCtlPlay:
        // Play also needs text that names a file.
        return {true, m_sound && !soundsFixed && !ChosenPath().empty()};
    default:
        return {false, false};
    }
}

bool CTabSoundModel::CanLeave() {
    // Leaving the page is refused while the text names a missing file.
    return TakeChosen();
}

bool CTabSoundModel::Apply() {
    // The six settings and the enable flag are written only after the shown file passes the check.
    if (!TakeChosen())
        return false;
    for (const auto& event : m_events)
        SetStringSetting(event.setting, event.sound);
    SetIntSetting(Sound, m_sound ? 1 : 0);
    SetModified(false);
    return true;
}

} // namespace krel
