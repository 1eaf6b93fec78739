/*
 * Builds the Connection page's widgets, registers each under the model's control id, and wires
 * user edits to the model's setters. Refresh pushes the model back into the widgets and then each
 * control's state. The address, port, user and password edits are reloaded only when the proxy
 * type changes, so Refresh does not overwrite what is being typed. Apart from the widgets, the
 * page keeps only the type it last showed.
 */
#include "gui/settings/TabConnection.h"

#include "gui/shared/Password.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace krel {

CTabConnection::CTabConnection(CTabConnectionModel& model, QWidget* parent)
    : CSettingsPage(model, parent), m_model(model) {
    using M = CTabConnectionModel;
    auto* layout = new QVBoxLayout(this);
    auto* autoDetect = Register(
        M::kCtlAutoDetect, new QCheckBox(QStringLiteral("Automatically detect settings"), this));
    auto* useProxy =
        Register(M::kCtlUseProxy, new QCheckBox(QStringLiteral("Use a proxy server"), this));
    layout->addWidget(autoDetect);
    layout->addWidget(useProxy);

    auto* form = new QFormLayout;
    form->setContentsMargins(20, 0, 0, 0);
    auto* type = Register(M::kCtlType, new QComboBox(this));
    type->addItems({QStringLiteral("HTTP Proxy"), QStringLiteral("SOCKS Version 4"),
                    QStringLiteral("SOCKS Version 5")});
    type->setMaxVisibleItems(3);
    auto* address = Register(M::kCtlAddress, new QLineEdit(this));
    auto* port = Register(M::kCtlPort, new QSpinBox(this));
    // This is the same 0 to kMaxPort range that the model's SetPort accepts, so the box offers no
    // refused port.
    port->setRange(0, M::kMaxPort);
    auto* user = Register(M::kCtlUser, new QLineEdit(this));
    auto* password = Register(M::kCtlPassword, new QLineEdit(this));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Type:"), type);
    form->addRow(QStringLiteral("Address:"), address);
    form->addRow(QStringLiteral("Port:"), port);
    form->addRow(QStringLiteral("User:"), user);
    form->addRow(QStringLiteral("Password:"), password);
    layout->addLayout(form);

    auto* routers =
        Register(M::kCtlRouterGroup, new QGroupBox(QStringLiteral("DSL/Cable routers"), this));
    auto* routerLayout = new QVBoxLayout(routers);
    auto* router = Register(
        M::kCtlRouter, new QCheckBox(QStringLiteral("My router supports the MSN protocol"), this));
    routerLayout->addWidget(router);
    layout->addWidget(routers);
    layout->addStretch(1);

    // clicked, activated and textEdited fire only on user action, not on the setChecked,
    // setCurrentIndex and setText calls in Refresh. Refreshing therefore does not feed back into
    // the model.
    connect(autoDetect, &QCheckBox::clicked, this, [this](bool on) {
        m_model.SetAutoDetect(on);
        Changed();
    });
    connect(useProxy, &QCheckBox::clicked, this, [this](bool on) {
        m_model.SetUseProxy(on);
        Changed();
    });
    connect(type, &QComboBox::activated, this, [this](int index) {
        m_model.SetTypeIndex(index);
        Changed();
    });
    connect(router, &QCheckBox::clicked, this, [this](bool on) {
        m_model.SetRouter(on);
        Changed();
    });
    connect(address, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.SetAddress(text.toStdString());
        emit changed();
    });
    // Comparing with the model's port keeps a value equal to it from marking the page modified.
    // SetPort's result is ignored because the box's range already matches the accepted range.
    connect(port, &QSpinBox::valueChanged, this, [this](int value) {
        if (value != m_model.Port()) {
            (void)m_model.SetPort(value);
            emit changed();
        }
    });
    connect(user, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.SetUser(text.toStdString());
        emit changed();
    });
    // The text is copied as UTF-8 into a std::string for the model. The local byte array and
    // string are then overwritten with zeros before the handler returns.
    connect(password, &QLineEdit::textEdited, this, [this](QString text) {
        QByteArray bytes = text.toUtf8();
        std::string typed(bytes.constData(), static_cast<size_t>(bytes.size()));
        m_model.SetPassword(typed);
        std::fill(typed.begin(), typed.end(), '\0');
        std::fill(bytes.begin(), bytes.end(), '\0');
        std::fill(text.begin(), text.end(), QChar(u'0'));
        emit changed();
    });
    Translate();
    Refresh();
}

CTabConnection::~CTabConnection() {
    // This runs before QObject deletes the child widgets, so the password edit still exists here.
    WipeLineEdit(qobject_cast<QLineEdit*>(Control(CTabConnectionModel::kCtlPassword)));
}

void CTabConnection::Refresh() {
    using M = CTabConnectionModel;
    if (auto* box = qobject_cast<QCheckBox*>(Control(M::kCtlAutoDetect)))
        box->setChecked(m_model.AutoDetect());
    if (auto* box = qobject_cast<QCheckBox*>(Control(M::kCtlUseProxy)))
        box->setChecked(m_model.UseProxy());
    if (auto* box = qobject_cast<QCheckBox*>(Control(M::kCtlRouter)))
        box->setChecked(m_model.Router());
    if (auto* type = qobject_cast<QComboBox*>(Control(M::kCtlType)))
        type->setCurrentIndex(m_model.TypeIndex());
    // The edits show the selected type's values; while the type stays, they hold what is typed.
    if (m_shownType != m_model.TypeIndex()) {
        // m_shownType starts at -1, so the first Refresh always loads the edits. After that,
        // switching, for example, from HTTP to SOCKS 5 reloads them from that type's own values.
        m_shownType = m_model.TypeIndex();
        if (auto* address = qobject_cast<QLineEdit*>(Control(M::kCtlAddress)))
            address->setText(QString::fromStdString(m_model.Address()));
        if (auto* port = qobject_cast<QSpinBox*>(Control(M::kCtlPort))) {
            // The signals are blocked so that loading another type's port sends no valueChanged
            // into the port handler.
            const QSignalBlocker quiet(port);
            port->setValue(m_model.Port());
        }
        if (auto* user = qobject_cast<QLineEdit*>(Control(M::kCtlUser)))
            user->setText(QString::fromStdString(m_model.User()));
        if (auto* password = qobject_cast<QLineEdit*>(Control(M::kCtlPassword))) {
            // The old text goes through WipeLineEdit before the other type's password is set.
            WipeLineEdit(password);
            std::string secret = m_model.Password();
            password->setText(QString::fromStdString(secret));
            // The local copy of the password is zero-filled once the edit holds it.
            std::fill(secret.begin(), secret.end(), '\0');
        }
    }
    // Every registered control's state is recomputed, since one checkbox or type change can alter
    // several other controls.
    for (const int id :
         {M::kCtlAutoDetect, M::kCtlUseProxy, M::kCtlType, M::kCtlAddress, M::kCtlPort, M::kCtlUser,
          M::kCtlPassword, M::kCtlRouter, M::kCtlRouterGroup})
        ShowState(id, m_model.State(id));
}

} // namespace krel
