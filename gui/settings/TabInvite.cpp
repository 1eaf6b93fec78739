/*
 * Builds the MSN Invitations page: five checkboxes, a choice for unencrypted transfers, and the
 * forced address, the port and the read-only last port. Each widget is registered under the
 * model's control id and forwards user edits to a model setter. Refresh copies the model's flags,
 * choice and ports back and recomputes every control's state.
 */
#include "gui/settings/TabInvite.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace krel {

CTabInvite::CTabInvite(CTabInviteModel& model, QWidget* parent)
    : CSettingsPage(model, parent), m_model(model) {
    using M = CTabInviteModel;
    auto* layout = new QVBoxLayout(this);
    // Registers, places and wires a checkbox in one step. The captured id routes each click to the
    // model's SetChecked for that flag.
    auto addBox = [this, layout](int id, const char* text) {
        auto* box = Register(id, new QCheckBox(QString::fromUtf8(text), this));
        layout->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this, id](bool checked) {
            m_model.SetChecked(id, checked);
            Changed();
        });
        return box;
    };
    addBox(M::kCtlPermitInvitations, "Permit MSN 4/5 invitations (NetMeeting, Games...)");
    addBox(M::kCtlTransferTrayIcon, "Display file transfers in the tray bar");
    addBox(M::kCtlEncryptedTransfers, "Encrypted file transfers");
    auto* askRow = new QHBoxLayout;
    askRow->setContentsMargins(20, 0, 0, 0);
    askRow->addWidget(new QLabel(QStringLiteral("For unencrypted transfers:"), this));
    auto* ask = Register(M::kCtlUnencryptedChoice, new QComboBox(this));
    ask->addItems(
        {QStringLiteral("always accept"), QStringLiteral("ask"), QStringLiteral("always reject")});
    askRow->addWidget(ask);
    askRow->addStretch(1);
    layout->addLayout(askRow);
    connect(ask, &QComboBox::activated, this, [this](int index) {
        m_model.SetUnencryptedChoice(index);
        Changed();
    });
    addBox(M::kCtlBehindFirewall, "Krel is behind a firewall or NAT");
    addBox(M::kCtlForce, "Force ip address and port:");
    auto* forced = new QHBoxLayout;
    forced->setContentsMargins(20, 0, 0, 0);
    auto* address = Register(M::kCtlAddress, new QLineEdit(this));
    address->setMinimumWidth(140);
    auto* port = Register(M::kCtlPort, new QSpinBox(this));
    port->setRange(0, M::kMaxPort);
    // This field is read-only. Refresh fills it from PortTo, so it shows the end of the range that
    // starts at the port.
    auto* to = Register(M::kCtlPortTo, new QLineEdit(this));
    to->setReadOnly(true);
    to->setMaximumWidth(70);
    forced->addWidget(address, 1);
    forced->addWidget(port);
    forced->addWidget(new QLabel(QStringLiteral("to"), this));
    forced->addWidget(to);
    layout->addLayout(forced);
    layout->addStretch(1);
    connect(address, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.SetAddress(text.toStdString());
        emit changed();
    });
    // Comparing with the model's port keeps a value equal to it from marking the page modified.
    // The box's range matches SetPort's, so its refusal is not checked.
    connect(port, &QSpinBox::valueChanged, this, [this](int value) {
        if (value != m_model.Port()) {
            (void)m_model.SetPort(value);
            Changed();
        }
    });
    // The address is loaded once here, not in Refresh, so later refreshes do not replace text
    // being typed.
    address->setText(QString::fromStdString(m_model.Address()));
    Translate();
    Refresh();
}

void CTabInvite::Refresh() {
    using M = CTabInviteModel;
    for (const int id : {M::kCtlPermitInvitations, M::kCtlTransferTrayIcon,
                         M::kCtlEncryptedTransfers, M::kCtlBehindFirewall, M::kCtlForce})
        if (auto* box = qobject_cast<QCheckBox*>(Control(id)))
            box->setChecked(m_model.IsChecked(id));
    if (auto* ask = qobject_cast<QComboBox*>(Control(M::kCtlUnencryptedChoice)))
        ask->setCurrentIndex(m_model.UnencryptedChoice());
    // The signals are blocked so that loading the model's port sends no valueChanged into the port
    // handler.
    if (auto* port = qobject_cast<QSpinBox*>(Control(M::kCtlPort))) {
        const QSignalBlocker quiet(port);
        port->setValue(m_model.Port());
    }
    if (auto* to = qobject_cast<QLineEdit*>(Control(M::kCtlPortTo)))
        to->setText(QString::number(m_model.PortTo()));
    // The states are recomputed on every refresh, since ticking Force or the encrypted transfers
    // box changes other controls.
    for (const int id : {M::kCtlPermitInvitations, M::kCtlTransferTrayIcon,
                         M::kCtlEncryptedTransfers, M::kCtlUnencryptedChoice, M::kCtlBehindFirewall,
                         M::kCtlForce, M::kCtlAddress, M::kCtlPort, M::kCtlPortTo})
        ShowState(id, m_model.State(id));
}

} // namespace krel
