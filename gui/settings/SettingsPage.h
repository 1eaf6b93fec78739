#pragma once

// The Qt side of a settings page: a widget over its page model (SettingsPageModel.h) that shows
// the model's values and states and hands the user's changes to it.

#include "gui/settings/SettingsPageModel.h"

#include <QWidget>
#include <map>

namespace krel {

class CSettingsPage : public QWidget {
    Q_OBJECT
public:
    CSettingsPage(CSettingsPageModel& model, QWidget* parent);

    [[nodiscard]] CSettingsPageModel& Model() const { return m_model; }
    // Shows the model's values and control states again.
    virtual void Refresh() = 0;

    // The control of an id (tests and the language pack reach the controls by their ids).
    [[nodiscard]] QWidget* Control(int id) const;

signals:
    // The user changed something (the sheet's Apply button follows the models).
    void changed();

protected:
    // Records a control under its id.
    template <typename Widget>
    Widget* Register(int id, Widget* widget) {
        m_controls[id] = widget;
        return widget;
    }
    // Shows and enables a control as its state says.
    void ShowState(int id, const ControlState& state);
    // The language pack's texts for the page's dialog (the caption is the sheet's tab).
    void Translate();
    // After every user change: the states follow, and the sheet hears of it.
    void Changed();

private:
    CSettingsPageModel& m_model;
    std::map<int, QWidget*> m_controls;
};

} // namespace krel
