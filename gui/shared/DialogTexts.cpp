/*
 * Puts the current language pack's texts on a Qt dialog. ApplyLanguagePack sets the caption from
 * the pack's control 0, then hands the pack an adapter over the given controls. Through it,
 * TranslateDialog asks each control's id and class by index and pushes texts or combo items back
 * into the widgets. Without a pack the dialog is left as built.
 */
#include "gui/shared/DialogTexts.h"

#include "foundation/I18N.h"
#include "uikit/QtUi.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace krel {

namespace {

// Adapter over the caller's control list. It keeps only a reference, so it must not outlive the
// call in ApplyLanguagePack that creates it.
class Translatable : public CTranslatableDialog {
public:
    explicit Translatable(const DialogControls& controls) : m_controls(controls) {}
    int ChildCount() const override { return static_cast<int>(m_controls.size()); }
    int ChildId(int index) const override { return At(index).first; }
    std::string ChildClass(int index) const override {
        // Only combo boxes report a class of their own; every other widget is offered to the pack
        // as a static text.
        return qobject_cast<QComboBox*>(At(index).second) != nullptr ? "ComboBox" : "Static";
    }
    void SetChildText(int index, const std::string& text) override {
        QWidget* widget = At(index).second;
        const QString value = ToQString(text);
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(value);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(value);
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            group->setTitle(value);
        else
            widget->setWindowTitle(value);
    }
    void SetComboItems(int index, const std::vector<std::string>& items) override {
        auto* combo = qobject_cast<QComboBox*>(At(index).second);
        if (combo == nullptr)
            return;
        combo->clear();
        for (const std::string& item : items)
            combo->addItem(ToQString(item));
    }

private:
    // Uses at(), so an index outside the list throws std::out_of_range rather than reading past
    // the vector.
    const std::pair<int, QWidget*>& At(int index) const {
        return m_controls.at(static_cast<size_t>(index));
    }
    const DialogControls& m_controls;
};

} // namespace

void ApplyLanguagePack(QWidget& dialog, int dialogId, const DialogControls& controls) {
    const CI18N* pack = GetLanguagePack();
    if (pack == nullptr)
        return;
    std::string caption;
    if (pack->GetDialogText(caption, static_cast<unsigned>(dialogId), 0))
        dialog.setWindowTitle(ToQString(caption));
    Translatable translatable(controls);
    pack->TranslateDialog(translatable, static_cast<unsigned>(dialogId));
}

} // namespace krel
