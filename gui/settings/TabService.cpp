/*
 * Builds the IM clients settings page: a checkable list with one row per client configurator and,
 * beneath it, a stack holding one panel per row in the same order, so a row number is also a panel
 * index. User actions go to the CTabServiceModel setters followed by Changed(), and those handlers
 * never write controls themselves. Refresh() reads the model back into the list and the panels
 * instead. It runs after construction, on every selection change and from the model's refresh
 * callback. Controls inside a panel are found again by their object name, which is their control
 * id in decimal.
 */
#include "gui/settings/TabService.h"

#include "gui/shared/DialogTexts.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/ListCheckBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace krel {

CTabService::CTabService(CTabServiceModel& model, QWidget* parent)
    : CSettingsPage(model, parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Check only clients you want to use with Krel:"), this));
    // Reordering is disabled because each item carries its row number and Refresh matches list
    // rows to model rows by position.
    m_list = Register(CTabServiceModel::kCtlClients, new CListCheckBox(this));
    m_list->DisableReordering();
    layout->addWidget(m_list, 1);
    m_panels = new QStackedWidget(this);
    m_panels->setMinimumSize(CTabServiceModel::kPanelWidth, CTabServiceModel::kPanelHeight);
    // One panel is made per model row here and none are added later, so the stack index and the
    // row number stay equal.
    for (int row = 0; row < m_model.Count(); ++row)
        m_panels->addWidget(MakePanel(row));
    layout->addWidget(m_panels);
    // The list is filled before the signals are connected, so restoring the selected row here does
    // not call back into the model; the final Refresh shows its panel.
    FillList();

    connect(m_list, &CListCheckBox::checkChanged, this, [this](int row, bool checked) {
        // SetTicked ignores clients that are not installed; the next Refresh then puts the list's
        // tick back to the model's value.
        m_model.SetTicked(row, checked);
        Changed();
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // SelectRow ignores an invalid row such as -1 from a cleared selection, and
                // Refresh then keeps showing the previously selected panel.
                m_model.SelectRow(current.row());
                Refresh();
            });
    // The model's timer calls this each refresh period, so colours, panel states and listener
    // labels follow the configurators' state.
    m_model.SetRefreshed([this] { Refresh(); });
    Translate();
    Refresh();
}

void CTabService::FillList() {
    m_list->Clear();
    for (int row = 0; row < m_model.Count(); ++row)
        (void)m_list->AddItem(m_model.RowText(row), row, m_model.RowAt(row).choices.enabled,
                              m_model.RowColor(row), m_model.RowGreyed(row));
    // SelectedRow is -1 only when the model has no rows, so an empty list keeps no current index.
    if (m_model.SelectedRow() >= 0)
        m_list->setCurrentIndex(m_list->model()->index(m_model.SelectedRow(), 0));
}

QWidget* CTabService::Panel(int row) const {
    return m_panels->widget(row);
}

QWidget* CTabService::PanelControl(int row, int id) const {
    QWidget* panel = Panel(row);
    // Null when the row has no panel or its panel kind lacks that control; for example, the start
    // checkbox exists only on panels that are not of the other-client kind.
    return panel != nullptr ? panel->findChild<QWidget*>(QString::number(id)) : nullptr;
}

QWidget* CTabService::MakePanel(int row) {
    using M = CTabServiceModel;
    const IMClientState& state = m_model.RowAt(row).state;
    const QString name = QString::fromStdString(state.displayName);
    auto* panel = new QGroupBox(name, m_panels);
    auto* layout = new QVBoxLayout(panel);
    // Object names carry the control id in decimal, which is how PanelControl and Refresh find
    // controls later.
    auto named = [](QWidget* widget, int id) {
        widget->setObjectName(QString::number(id));
        return widget;
    };
    DialogControls controls;
    // There are two panel kinds: the other-client panel picks a listener and shows addresses, and
    // every other kind offers start and auto-configurator checkboxes plus a help link.
    if (state.panel == IMClientPanelKind::OtherClient) {
        auto* choices = new QButtonGroup(panel);
        const std::pair<int, const char*> radios[] = {
            {M::kCtlListenerBoth, "Use both the direct and the SOCKS listener"},
            {M::kCtlListenerDirect, "Use the direct listener only"},
            {M::kCtlListenerSocks, "Use the SOCKS listener only"},
        };
        for (int choice = 0; choice < 3; ++choice) {
            auto* radio = new QRadioButton(QString::fromUtf8(radios[choice].second), panel);
            named(radio, radios[choice].first);
            // Each radio's group id, 0 to 2, is the listener choice the model stores, so this
            // button order must match the 0..2 clamp used in the model and in Refresh.
            choices->addButton(radio, choice);
            layout->addWidget(radio);
            controls.emplace_back(radios[choice].first, radio);
        }
        connect(choices, &QButtonGroup::idClicked, this, [this, row](int choice) {
            m_model.SetListenerChoice(row, choice);
            Changed();
        });
        // These labels start empty; Refresh fills them from the row's direct listener, SOCKS
        // listener and server state.
        auto* form = new QFormLayout;
        form->addRow(QStringLiteral("Direct listener:"),
                     named(new QLabel(panel), M::kCtlDirectListener));
        form->addRow(QStringLiteral("SOCKS listener:"),
                     named(new QLabel(panel), M::kCtlSocksListener));
        form->addRow(QStringLiteral("Server:"), named(new QLabel(panel), M::kCtlServer));
        layout->addLayout(form);
    } else {
        auto* start = new QCheckBox(QStringLiteral("Start the client with Krel"), panel);
        named(start, M::kCtlStartClient);
        auto* autoConfigurator = new QCheckBox(
            QStringLiteral("Redirect it with the Client AutoConfigurator plug-in"), panel);
        named(autoConfigurator, M::kCtlUseAutoConfigurator);
        auto* help = new CHyperLinkButton(QStringLiteral("How to set up this client"),
                                          M::kCtlClientHelp, panel);
        named(help, M::kCtlClientHelp);
        // The link address is the support page text followed by the client's section name.
        help->SetURL(m_model.HelpAddress(row));
        help->SetTransparent();
        help->SetAlignment(CHyperLinkButton::kAlignLeft);
        layout->addWidget(start);
        layout->addWidget(autoConfigurator);
        layout->addStretch(1);
        layout->addWidget(help);
        controls = {{M::kCtlStartClient, start},
                    {M::kCtlUseAutoConfigurator, autoConfigurator},
                    {M::kCtlClientHelp, help}};
        // clicked, unlike toggled, is not emitted by setChecked, so Refresh's updates do not loop
        // back into the model.
        connect(start, &QCheckBox::clicked, this, [this, row](bool on) {
            m_model.SetStartClient(row, on);
            Changed();
        });
        connect(autoConfigurator, &QCheckBox::clicked, this, [this, row](bool on) {
            m_model.SetUseAutoConfigurator(row, on);
            Changed();
        });
    }
    layout->addStretch(1);
    // Texts come from the language pack entry of the row's panel dialog, as chosen by PanelDialog.
    ApplyLanguagePack(*panel, m_model.PanelDialog(row), controls);
    return panel;
}

void CTabService::Refresh() {
    using M = CTabServiceModel;
    // Bounded by both counts so that a model and a list of different lengths never index past
    // either one.
    for (int row = 0; row < m_model.Count() && row < m_list->Count(); ++row) {
        m_list->SetItemColor(row, m_model.RowColor(row));
        // The tick is set only when it differs, so an unchanged row is left alone on each refresh.
        if (m_list->GetCheck(row) != m_model.RowAt(row).choices.enabled)
            m_list->SetCheck(row, m_model.RowAt(row).choices.enabled);
        const CTabServiceModel::Row& r = m_model.RowAt(row);
        // Every id is tried on every panel; ids that a panel kind lacks give null and are skipped.
        for (const int id : {M::kCtlStartClient, M::kCtlUseAutoConfigurator, M::kCtlClientHelp,
                             M::kCtlListenerBoth, M::kCtlListenerDirect, M::kCtlListenerSocks,
                             M::kCtlDirectListener, M::kCtlSocksListener, M::kCtlServer}) {
            QWidget* control = PanelControl(row, id);
            if (control == nullptr)
                continue;
            // PanelState decides visibility and enabling; for instance, listener radios are
            // visible only on other-client panels and enabled only when the client is ticked and
            // installed.
            const ControlState state = m_model.PanelState(row, id);
            control->setVisible(state.visible);
            control->setEnabled(state.enabled);
        }
        if (auto* box = qobject_cast<QCheckBox*>(PanelControl(row, M::kCtlStartClient)))
            box->setChecked(r.choices.clientStartedByKrel);
        if (auto* box = qobject_cast<QCheckBox*>(PanelControl(row, M::kCtlUseAutoConfigurator)))
            box->setChecked(r.choices.useAutoConfigurator);
        const int radios[] = {M::kCtlListenerBoth, M::kCtlListenerDirect, M::kCtlListenerSocks};
        // The stored choice is clamped to 0..2 before indexing, so a stored 5 checks the
        // SOCKS-only radio; the exclusive group unchecks the other two.
        if (auto* radio = qobject_cast<QRadioButton*>(
                PanelControl(row, radios[std::clamp(r.choices.listenerChoice, 0, 2)])))
            radio->setChecked(true);
        if (auto* label = qobject_cast<QLabel*>(PanelControl(row, M::kCtlDirectListener)))
            label->setText(QString::fromStdString(r.state.directListener));
        if (auto* label = qobject_cast<QLabel*>(PanelControl(row, M::kCtlSocksListener)))
            label->setText(QString::fromStdString(r.state.socksListener));
        if (auto* label = qobject_cast<QLabel*>(PanelControl(row, M::kCtlServer)))
            label->setText(QString::fromStdString(r.state.server));
    }
    // Shows the selected row's panel; with no selection the stack keeps its current page.
    if (m_model.SelectedRow() >= 0)
        m_panels->setCurrentIndex(m_model.SelectedRow());
}

} // namespace krel
