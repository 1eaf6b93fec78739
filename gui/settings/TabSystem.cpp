/*
 * Builds the System settings page as eleven check boxes and a combo box, each registered under its
 * model control id, and keeps them in step with CTabSystemModel. A user click goes to the model
 * and then to Changed(). Refresh pulls every value and control state back from the model. The
 * constructor ends with Translate() and Refresh(), so the widgets show the stored settings before
 * the page is first seen.
 */
#include "gui/settings/TabSystem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace krel {

CTabSystem::CTabSystem(CTabSystemModel& model, QWidget* parent)
    : CSettingsPage(model, parent), m_model(model) {
    using M = CTabSystemModel;
    // This order is the order on screen. It differs from kCheckBoxes, which only Refresh uses.
    const std::pair<int, const char*> boxes[] = {
        {M::kCtlConfigureClient, "Configure the %s client to use Krel"},
        {M::kCtlLaunch, "Start Krel when I log in"},
        {M::kCtlMinimized, "Start minimized"},
        {M::kCtlLoginAtStartup, "Login prompt at startup"},
        {M::kCtlWizardAtStartup, "Key wizard at startup if no key exists"},
        {M::kCtlCheckForUpdate, "Check for updates"},
        {M::kCtlHideTrayIcon, "Hide the Krel icon from the tray bar"},
        {M::kCtlBypass, "Bypass mode (Encryption will be disabled)"},
        {M::kCtlBlockUnencrypted, "Block unencrypted chats"},
        {M::kCtlAllowRemote, "Allow remote connections"},
        {M::kCtlDebug, "Enable debug window"},
    };
    auto* layout = new QVBoxLayout(this);
    for (const auto& [id, text] : boxes) {
        auto* box = Register(id, new QCheckBox(QString::fromUtf8(text), this));
        layout->addWidget(box);
        // The configure-client box gets no click handler: it has no row in the model, and State
        // reports it as {false, false}.
        if (id == M::kCtlConfigureClient)
            continue;
        // id is copied into the capture because a structured binding cannot be captured before
        // C++20. QCheckBox::clicked fires only on user clicks, not on setChecked, so Refresh never
        // writes back into the model.
        connect(box, &QCheckBox::clicked, this, [this, id = id, box](bool checked) {
            // A refusal, such as ticking bypass while a conversation is shown, leaves the model
            // unchanged, so the box is unticked here by hand. Changed() still runs either way.
            if (!m_model.SetChecked(id, checked))
                box->setChecked(false);
            Changed();
        });
    }
    layout->addSpacing(8);
    auto* fusRow = new QHBoxLayout;
    fusRow->addWidget(new QLabel(QStringLiteral("When the session changes user:"), this));
    auto* fus = Register(M::kCtlBehaviorOnFUS, new QComboBox(this));
    fus->addItems({QStringLiteral("Do nothing"),
                   QStringLiteral("Close connections and disable Krel"),
                   QStringLiteral("Unload my key pair")});
    fusRow->addWidget(fus, 1);
    layout->addLayout(fusRow);
    layout->addStretch(1);
    connect(fus, &QComboBox::activated, this, [this](int index) {
        m_model.SetBehaviorOnFUSIndex(index);
        Changed();
    });
    Translate();
    Refresh();
}

void CTabSystem::Refresh() {
    for (const int id : CTabSystemModel::kCheckBoxes) {
        if (auto* box = qobject_cast<QCheckBox*>(Control(id)))
            box->setChecked(m_model.IsChecked(id));
        ShowState(id, m_model.State(id));
    }
    ShowState(CTabSystemModel::kCtlConfigureClient,
              m_model.State(CTabSystemModel::kCtlConfigureClient));
    if (auto* fus = qobject_cast<QComboBox*>(Control(CTabSystemModel::kCtlBehaviorOnFUS)))
        fus->setCurrentIndex(m_model.BehaviorOnFUSIndex());
    ShowState(CTabSystemModel::kCtlBehaviorOnFUS,
              m_model.State(CTabSystemModel::kCtlBehaviorOnFUS));
}

} // namespace krel
