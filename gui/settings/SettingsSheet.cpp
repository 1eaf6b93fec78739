/*
 * A Qt dialog that builds one tab per program page model, in the model's order, then the plug-in
 * pages, and sends OK and Apply through the sheet model. m_pages matches the program tabs index
 * for index, so a failed page or a refused tab change maps straight back to its tab. Plug-in tabs
 * come after these and have no entry. Every page's changed() re-evaluates the Apply button.
 */
#include "gui/settings/SettingsSheet.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/settings/TabCipher.h"
#include "gui/settings/TabConnection.h"
#include "gui/settings/TabInvite.h"
#include "gui/settings/TabService.h"
#include "gui/settings/TabSound.h"
#include "gui/settings/TabSystem.h"
#include "gui/settings/TabUI.h"
#include "gui/shared/QtMessageBoxes.h"
#include "gui/shared/QtSoundPlayer.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace krel {

// WithDefaults runs before the body and fills m_ownBoxes and m_ownPlayer. Because they are
// declared before m_model, they are already constructed at that point, and they are destroyed
// after it.
CSettingsSheet::CSettingsSheet(CSettingsSheetModel::Options options, QWidget* parent)
    : QDialog(parent),
      m_model(std::make_unique<CSettingsSheetModel>(WithDefaults(std::move(options)))) {
    setWindowTitle(QString::fromStdString(Text(kTextAppTitle)));
    m_tabs = new QTabWidget(this);
    CSettingsSheetModel& model = *m_model;
    for (CSettingsPageModel* page : model.Pages()) {
        CSettingsPage* widget = nullptr;
        // Each model is matched against its typed accessor; a model that matches none is taken to
        // be the invitations page.
        if (page == model.System())
            widget = new CTabSystem(*model.System(), m_tabs);
        else if (page == model.UI())
            widget = new CTabUI(*model.UI(), m_tabs);
        else if (page == model.Connection())
            widget = new CTabConnection(*model.Connection(), m_tabs);
        else if (page == model.Sound())
            widget = new CTabSound(*model.Sound(), m_tabs);
        else if (page == model.Service())
            widget = new CTabService(*model.Service(), m_tabs);
        else if (page == model.Cipher())
            widget = new CTabCipher(*model.Cipher(), m_tabs);
        else
            widget = new CTabInvite(*model.Invite(), m_tabs);
        // It is pushed in the same order as the tabs, so Page(i) is tab i.
        m_pages.push_back(widget);
        m_tabs->addTab(widget, widget->windowTitle());
        connect(widget, &CSettingsPage::changed, this, &CSettingsSheet::UpdateButtons);
    }
    // The GUI add-on plug-ins' pages after the program's, titled by their own window title
    // (the plug-in's caption when they have none); the tabs own them, so they go with the sheet.
    for (const CSettingsSheetModel::PluginPage& plugin : model.CreatePluginPages()) {
        const QString title = plugin.page->windowTitle().isEmpty()
                                  ? QString::fromStdString(plugin.caption)
                                  : plugin.page->windowTitle();
        m_tabs->addTab(plugin.page, title);
    }
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    m_apply = buttons->button(QDialogButtonBox::Apply);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingsSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSettingsSheet::reject);
    // Apply's result only matters to accept; a failed Apply has already shown its page.
    connect(m_apply, &QPushButton::clicked, this, [this] { (void)ApplyPages(); });
    // Leaving a page asks it first (the sound page checks its file).
    // A plug-in's page is left without asking.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == m_shown)
            return;
        // Only a program page is asked; indexes past m_pages are plug-in tabs. When the page
        // refuses, the tab goes back without signalling again and the page shows its model again.
        if (m_shown >= 0 && m_shown < static_cast<int>(m_pages.size()) &&
            !m_pages[static_cast<size_t>(m_shown)]->Model().CanLeave()) {
            const QSignalBlocker quiet(m_tabs);
            m_tabs->setCurrentIndex(m_shown);
            m_pages[static_cast<size_t>(m_shown)]->Refresh();
            return;
        }
        m_shown = index;
    });
    // Every tab shows without scrolling.
    setMinimumWidth(m_tabs->tabBar()->sizeHint().width() + 40);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    UpdateButtons();
}

CSettingsSheet::~CSettingsSheet() = default;

CSettingsSheetModel::Options CSettingsSheet::WithDefaults(CSettingsSheetModel::Options options) {
    if (options.boxes == nullptr) {
        m_ownBoxes = std::make_unique<CQtMessageBoxes>(this);
        options.boxes = m_ownBoxes.get();
    }
    if (options.player == nullptr) {
        m_ownPlayer = std::make_unique<CQtSoundPlayer>();
        options.player = m_ownPlayer.get();
    }
    return options;
}

CSettingsPage* CSettingsSheet::Page(int index) const {
    return index >= 0 && index < static_cast<int>(m_pages.size())
               ? m_pages[static_cast<size_t>(index)]
               : nullptr;
}

void CSettingsSheet::ShowPage(int index) {
    const QSignalBlocker quiet(m_tabs);
    // Signals are blocked, so jumping to a page asks no page whether it can be left. An
    // out-of-range index falls back to 0: with six tabs, ShowPage(9) shows the first.
    m_shown = m_model->FirstPage(index);
    m_tabs->setCurrentIndex(m_shown);
}

bool CSettingsSheet::ApplyPages() {
    const bool applied = m_model->Apply();
    // FailedPage indexes the program pages, which are the first tabs.
    if (!applied)
        ShowPage(m_model->FailedPage());
    // Every page shows its model again, whether or not Apply succeeded.
    for (CSettingsPage* page : m_pages)
        page->Refresh();
    UpdateButtons();
    return applied;
}

void CSettingsSheet::UpdateButtons() {
    // Only the program pages' modified flags count; plug-in pages never enable Apply.
    m_apply->setEnabled(m_model->IsModified());
}

void CSettingsSheet::accept() {
    // OK closes only when every modified page was written.
    if (ApplyPages())
        QDialog::accept();
}

bool RunSettingsSheet(QWidget* parent, int firstPage, CSettingsSheetModel::Options options) {
    CSettingsSheet sheet(std::move(options), parent);
    // ShowPage runs after construction, so the plug-in pages count toward the range.
    sheet.ShowPage(firstPage);
    return sheet.exec() == QDialog::Accepted;
}

} // namespace krel
