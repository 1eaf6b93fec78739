#pragma once

#include "gui/settings/SettingsPageModel.h"

#include <array>
#include <string>
#include <vector>

namespace krel {

class CMessageBoxes;
class CSoundPlayer;

// The "Sounds" page: one sound file per event, chosen from the WAV files of a folder or by
// browsing, played on demand. The folder being looked at is the page's own: the process's
// working folder never changes.
class CTabSoundModel : public CSettingsPageModel {
public:
    enum Control : int {
        kCtlEvents = 1047,
        kCtlFile = 1048,
        kCtlBrowse = 1049,
        kCtlPlay = 1050,
        kCtlEnable = 1120,
    };
    static constexpr int kEventCount = 6;
    // The list's pictures: a sound, no sound.
    static constexpr int kImageSound = 0;
    static constexpr int kImageNone = 1;

    struct Event {
        unsigned textId;
        int setting;
        std::string sound;
    };

    CTabSoundModel(CMessageBoxes& boxes, CSoundPlayer& player);

    int DialogId() const override { return kDialogTabSound; }
    std::string Caption() const override { return "Sounds"; }
    bool Apply() override;
    bool CanLeave() override;

    [[nodiscard]] const std::array<Event, kEventCount>& Events() const { return m_events; }
    [[nodiscard]] std::string EventText(int row) const;
    [[nodiscard]] int EventImage(int row) const;
    [[nodiscard]] int SelectedRow() const { return m_row; }
    // Selects a row; the file named for the row left must exist (else the user is told and
    // it is not taken), then the file list shows the new row's folder.
    void SelectRow(int row);

    // The file list: "(none)" first, then the WAV files of the folder; and the shown text.
    [[nodiscard]] const std::vector<std::string>& FileItems() const { return m_files; }
    [[nodiscard]] const std::string& FileText() const { return m_fileText; }
    [[nodiscard]] const std::string& Folder() const { return m_folder; }
    // An item chosen or a name typed: "(none)" or nothing empties the row's sound at once; a
    // bare name is a file of the folder; a path is taken as it is (once it passes the check).
    void ChooseFile(const std::string& text);
    // The browse dialog's choice: the row's sound, and its folder listed.
    void SetBrowsedFile(const std::string& path);
    // Checks the chosen file and plays it; false when there is none or it does not exist.
    bool Play();

    [[nodiscard]] bool SoundOn() const { return m_sound; }
    void SetSoundOn(bool on);

    [[nodiscard]] ControlState State(int control) const;

    // The "(none)" item.
    [[nodiscard]] static std::string NoneText();

private:
    // The path the chosen text names ("" for none).
    [[nodiscard]] std::string ChosenPath() const;
    // Takes the chosen file for the row when it exists; otherwise tells the user (false).
    bool TakeChosen();
    void ShowRow();
    void ListFolder(const std::string& folder);

    CMessageBoxes& m_boxes;
    CSoundPlayer& m_player;
    std::array<Event, kEventCount> m_events;
    bool m_sound = true;
    int m_row = 0;
    std::string m_folder;
    std::vector<std::string> m_files;
    std::string m_fileText;
};

} // namespace krel
