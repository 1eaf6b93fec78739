#pragma once

// The key property dialog (dialog 589): the key's name, account, service, dates, sizes,
// fingerprint and identifier, and its trust, over CKeyPropertyModel. The key changes only when
// OK is pressed, and only in what was really edited.
//
//   CKeyProperty dialog(view);
//   dialog.SetKey(&copy);
//   if (dialog.exec() == QDialog::Accepted && dialog.Changed()) keyring.UpdateKey(copy, true);

#include "gui/keylist/KeyPropertyModel.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace krel {

class CAbstractAsymKey;

class CKeyProperty : public QDialog {
    Q_OBJECT
public:
    explicit CKeyProperty(QWidget* parent = nullptr);

    void SetKey(CAbstractAsymKey* key);
    void SetShowTrust(bool show) { m_model.SetShowTrust(show); }
    // The services offered (the service list's names); "MSN" when none are given.
    void SetServiceNames(std::vector<std::string> names);
    // "More options...": the key's own property window.
    void SetOwnViewer(std::function<void(QWidget* parent, CAbstractAsymKey& key)> viewer) {
        m_ownViewer = std::move(viewer);
    }
    // Fills the window from the key (done when shown).
    void Prepare();
    // After OK: whether the key changed.
    [[nodiscard]] bool Changed() const { return m_changed; }

    [[nodiscard]] QLineEdit* NameEdit() const { return m_name; }
    [[nodiscard]] QComboBox* AccountCombo() const { return m_account; }
    [[nodiscard]] QComboBox* ServiceCombo() const { return m_service; }
    [[nodiscard]] QSlider* TrustSlider() const { return m_trust; }
    [[nodiscard]] QPushButton* MoreOptionsButton() const { return m_moreOptions; }

    // OK: the edits go into the key.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    CKeyPropertyModel m_model;
    CAbstractAsymKey* m_key = nullptr;
    std::function<void(QWidget*, CAbstractAsymKey&)> m_ownViewer;
    bool m_prepared = false;
    bool m_changed = false;
    QLineEdit* m_name = nullptr;
    QComboBox* m_account = nullptr;
    QComboBox* m_service = nullptr;
    QLabel* m_date = nullptr;
    QLabel* m_fingerprint = nullptr;
    QLabel* m_keyId = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_cipher = nullptr;
    QLabel* m_trustLabel = nullptr;
    QLabel* m_untrusted = nullptr;
    QLabel* m_trusted = nullptr;
    QSlider* m_trust = nullptr;
    QPushButton* m_moreOptions = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace krel
