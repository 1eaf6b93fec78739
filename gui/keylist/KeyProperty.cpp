/*
 * Builds the key property dialog in Qt and forwards each user edit to a CKeyPropertyModel, which
 * keeps it until OK. The constructor creates the widgets once and connects their user signals to
 * the model. SetKey hands a key to both and marks the dialog unprepared; the next show calls
 * Prepare, which lets the language pack translate the texts, starts the model and copies its
 * values and enabled states into the widgets. accept applies the model's edits to the key before
 * closing, so Changed() holds the result as soon as exec returns.
 */
#include "gui/keylist/KeyProperty.h"

#include "gui/shared/DialogTexts.h"
#include "gui/shared/GuiIds.h"
#include "uikit/QtUi.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

namespace krel {

namespace {

// Values the user can select and copy but not edit.
QLabel* ValueLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

CKeyProperty::CKeyProperty(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Krel - Key properties"));
    // A one-name service list until SetServiceNames replaces it.
    m_model.SetServiceNames({"MSN"});
    m_name = new QLineEdit(this);
    // The field's limit uses the same constant as the model's cut of the name.
    m_name->setMaxLength(static_cast<int>(CKeyPropertyModel::kMaxNameCharacters));
    m_account = new QComboBox(this);
    m_account->setEditable(true);
    // Typed text is never added as an item, so the combo's items keep matching the model's account
    // list by index.
    m_account->setInsertPolicy(QComboBox::NoInsert);
    m_service = new QComboBox(this);
    // Placeholder first items; Prepare rebuilds them before the language pack runs.
    m_service->addItem(QStringLiteral("All"));
    m_account->addItem(QStringLiteral("Global Key"));
    m_date = ValueLabel(this);
    m_fingerprint = ValueLabel(this);
    m_fingerprint->setWordWrap(true);
    QFont fixed(QStringLiteral("DejaVu Sans Mono"));
    fixed.setStyleHint(QFont::Monospace);
    // A monospaced font at the dialog's own size keeps the fingerprint and key id characters
    // aligned.
    fixed.setPointSizeF(font().pointSizeF());
    m_fingerprint->setFont(fixed);
    m_keyId = ValueLabel(this);
    m_keyId->setFont(fixed);
    m_size = ValueLabel(this);
    m_cipher = ValueLabel(this);
    m_trustLabel = new QLabel(QStringLiteral("Trust:"), this);
    m_untrusted = new QLabel(QStringLiteral("Untrusted"), this);
    m_trusted = new QLabel(QStringLiteral("Trusted"), this);
    m_trust = new QSlider(Qt::Horizontal, this);
    // One step per tick from 0 to kMaxTrust, so each slider value is one trust level.
    m_trust->setRange(0, CKeyPropertyModel::kMaxTrust);
    m_trust->setPageStep(1);
    m_trust->setTickPosition(QSlider::TicksBelow);
    m_trust->setTickInterval(1);
    m_moreOptions = new QPushButton(QStringLiteral("&More options..."), this);

    auto* nameLabel = new QLabel(QStringLiteral("&Name:"), this);
    auto* accountLabel = new QLabel(QStringLiteral("&Account:"), this);
    auto* serviceLabel = new QLabel(QStringLiteral("&Service:"), this);
    // The buddies give the labels' & mnemonics a control to focus.
    nameLabel->setBuddy(m_name);
    accountLabel->setBuddy(m_account);
    serviceLabel->setBuddy(m_service);
    auto* identity = new QFormLayout;
    identity->addRow(nameLabel, m_name);
    identity->addRow(accountLabel, m_account);
    identity->addRow(serviceLabel, m_service);

    auto* details = new QGroupBox(QStringLiteral("Key"), this);
    auto* detailForm = new QFormLayout(details);
    detailForm->addRow(QStringLiteral("Created:"), m_date);
    detailForm->addRow(QStringLiteral("Cipher:"), m_cipher);
    detailForm->addRow(QStringLiteral("Size:"), m_size);
    detailForm->addRow(QStringLiteral("Key ID:"), m_keyId);
    detailForm->addRow(QStringLiteral("Fingerprint:"), m_fingerprint);

    auto* trustRow = new QHBoxLayout;
    trustRow->addWidget(m_trustLabel);
    trustRow->addSpacing(8);
    trustRow->addWidget(m_untrusted);
    trustRow->addWidget(m_trust, 1);
    trustRow->addWidget(m_trusted);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_moreOptions);
    bottom->addStretch(1);
    bottom->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(identity);
    layout->addWidget(details);
    layout->addLayout(trustRow);
    layout->addSpacing(6);
    layout->addLayout(bottom);
    setMinimumWidth(540); // a fingerprint on one line

    connect(buttons, &QDialogButtonBox::accepted, this, &CKeyProperty::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CKeyProperty::reject);
    // textEdited fires only for the user's typing, not for setText in Prepare, so filling the
    // field records no edit.
    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.EditName(ToStdString(text)); });
    // activated fires only for a user's choice, not for setCurrentIndex in Prepare.
    connect(m_account, &QComboBox::activated, this,
            [this](int index) { m_model.ChooseAccount(index); });
    connect(m_account->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.TypeAccount(ToStdString(text)); });
    connect(m_service, &QComboBox::activated, this,
            [this](int index) { m_model.ChooseService(index); });
    // valueChanged also fires for setValue in Prepare; m_prepared is false then, so only the
    // user's moves reach the model.
    connect(m_trust, &QSlider::valueChanged, this, [this](int value) {
        if (m_prepared)
            m_model.SetTrust(value);
    });
    // Does nothing until a viewer is set and a key is given.
    connect(m_moreOptions, &QPushButton::clicked, this, [this] {
        if (m_ownViewer && m_key != nullptr)
            m_ownViewer(this, *m_key);
    });
}

// A new key makes the next show refill the dialog.
void CKeyProperty::SetKey(CAbstractAsymKey* key) {
    m_key = key;
    m_model.SetKey(key);
    m_prepared = false;
}

void CKeyProperty::SetServiceNames(std::vector<std::string> names) {
    m_model.SetServiceNames(std::move(names));
}

void CKeyProperty::Prepare() {
    // Kept false while filling, so the slider's valueChanged from setValue below is not taken as
    // an edit.
    m_prepared = false;
    // The first items of both lists are the dialog's own texts (a language pack may give
    // others): read them before they are filled.
    m_service->clear();
    m_service->addItem(QStringLiteral("All"));
    m_account->clear();
    m_account->addItem(QStringLiteral("Global Key"));
    ApplyLanguagePack(*this, kDialogKeyProperty,
                      {{kCtlTrustLabel, m_trustLabel},
                       {kCtlUntrustedLabel, m_untrusted},
                       {kCtlTrustedLabel, m_trusted},
                       {kCtlMoreOptions, m_moreOptions},
                       {kCtlKeyService, m_service},
                       {kCtlKeyAccount, m_account},
                       {kIdOk, m_ok},
                       {kIdCancel, m_cancel}});
    // An empty translation falls back to the English text, so the model's first items are never
    // empty.
    const std::string all = ToStdString(m_service->itemText(0));
    const std::string global = ToStdString(m_account->itemText(0));
    m_model.Start(all.empty() ? "All" : all, global.empty() ? "Global Key" : global);

    m_date->setText(ToQString(m_model.DateText()));
    m_cipher->setText(ToQString(m_model.CipherText()));
    m_size->setText(ToQString(m_model.SizeText()));
    m_keyId->setText(ToQString(m_model.KeyIdText()));
    m_fingerprint->setText(ToQString(m_model.Fingerprint()));
    m_name->setText(ToQString(m_model.Name()));
    // Rebuilt from the model, whose first items are the texts just read, so combo index i is model
    // item i for ChooseService and ChooseAccount.
    m_service->clear();
    for (const std::string& service : m_model.Services())
        m_service->addItem(ToQString(service));
    m_service->setCurrentIndex(m_model.SelectedService());
    m_account->clear();
    for (const std::string& account : m_model.Accounts())
        m_account->addItem(ToQString(account));
    m_account->setCurrentIndex(m_model.SelectedAccount());
    m_trust->setValue(m_model.Trust());

    m_name->setEnabled(m_model.NameEnabled());
    m_account->setEnabled(m_model.AccountEnabled());
    m_service->setEnabled(m_model.ServiceEnabled());
    m_trust->setEnabled(m_model.TrustEnabled());
    // The label, both end texts and the slider are hidden or shown together.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{m_trustLabel, m_untrusted, m_trusted, m_trust})
        widget->setVisible(m_model.ShowsTrust());
    m_moreOptions->setVisible(m_model.ShowsMoreOptions());
    // Without the trust row the dialog shrinks to what it shows, instead of keeping an empty
    // band where the row was.
    layout()->activate();
    // At least the minimum width; heightForWidth gives -1 when the layout has no height for a
    // width, and the size hint's height is used then.
    const int width = std::max(minimumWidth(), sizeHint().width());
    const int height = heightForWidth(width);
    resize(width, height > 0 ? height : sizeHint().height());
    // Cleared so Changed() reports only the OK that follows this fill.
    m_changed = false;
    m_prepared = true;
}

void CKeyProperty::showEvent(QShowEvent* event) {
    // Fills once per key: showing again with the same key keeps the widgets and pending edits as
    // they were, and SetKey forces a refill.
    if (!m_prepared)
        Prepare();
    QDialog::showEvent(event);
}

void CKeyProperty::accept() {
    // Apply runs before QDialog::accept closes the dialog, so a caller reading Changed() after
    // exec sees its result.
    m_changed = m_model.Apply();
    QDialog::accept();
}

} // namespace krel
