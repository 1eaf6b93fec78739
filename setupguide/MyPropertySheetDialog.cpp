/*
 * The wizard's window. It builds one view per sheet page in a stacked widget, lays out the four
 * buttons, and routes their clicks to the sheet's commands, passing any refusal to the message
 * handler. The sheet's listener calls Refresh, which brings the title, the shown page, the buttons
 * and, once a result exists, the dialog's end in line with the sheet. RunWizardDialog starts the
 * sheet before building the dialog, so the first page's title and buttons are already set when the
 * constructor's Refresh runs.
 */
#include "setupguide/MyPropertySheetDialog.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "setupguide/SetupGuideArt.h"
#include "setupguide/WizardPageView.h"
#include "uikit/MemDC.h"
#include "uikit/QtUi.h"

#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>

namespace krel {
namespace {

// Where the pages and the buttons sit.
constexpr int kPageLeft = kSheetBandWidth + 18;
constexpr int kPageTop = 16;
// The button bar takes the bottom 48 pixels of the 400-pixel-high window.
constexpr int kButtonBarTop = 352;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 28;

} // namespace

CMyPropertySheetDialog::CMyPropertySheetDialog(CMyPropertySheet& sheet, QWidget* parent)
    : QDialog(parent), m_sheet(sheet), m_pages(new QStackedWidget(this)),
      m_back(new QPushButton(tr("< &Back"), this)), m_next(new QPushButton(tr("&Next >"), this)),
      m_finish(new QPushButton(tr("&Finish"), this)),
      m_cancel(new QPushButton(tr("Cancel"), this)) {
    RegisterSetupGuideArtwork();
    setWindowIcon(SetupGuideIcon());
    setFixedSize(kWidth, kHeight);

    m_pages->setGeometry(kPageLeft, kPageTop, CWizardPageView::kWidth, CWizardPageView::kHeight);
    for (int i = 0; i < sheet.PageCount(); ++i) {
        CWizardPageView* view = CreatePageView(sheet.Page(i), m_pages);
        m_views.push_back(view);
        m_pages->addWidget(view);
    }

    // Back, then (a little apart) Next or Finish in one place, then Cancel, at the right.
    const int buttonTop = kButtonBarTop + (kHeight - kButtonBarTop - kButtonHeight) / 2;
    // 580 - 16 - 88 = 476 for Cancel, 476 - 12 - 88 = 376 for Next and Finish, and 376 - 4 - 88 =
    // 284 for Back.
    const int cancelLeft = kWidth - 16 - kButtonWidth;
    const int nextLeft = cancelLeft - 12 - kButtonWidth;
    m_cancel->setGeometry(cancelLeft, buttonTop, kButtonWidth, kButtonHeight);
    m_next->setGeometry(nextLeft, buttonTop, kButtonWidth, kButtonHeight);
    // Finish shares Next's place; Refresh makes only one of them visible.
    m_finish->setGeometry(nextLeft, buttonTop, kButtonWidth, kButtonHeight);
    m_back->setGeometry(nextLeft - 4 - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);

    connect(m_back, &QPushButton::clicked, this, [this] { Show(m_sheet.Back()); });
    connect(m_next, &QPushButton::clicked, this, [this] { Show(m_sheet.Next()); });
    connect(m_finish, &QPushButton::clicked, this, [this] { Show(m_sheet.Finish()); });
    // Cancel goes through reject, so it shares one path with Escape and the window's close button.
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });

    m_showMessage = [this](const QString& message) {
        QMessageBox::warning(this, windowTitle(), message);
    };
    m_sheet.SetChangeListener([this] { Refresh(); });
    Refresh();
}

CMyPropertySheetDialog::~CMyPropertySheetDialog() {
    // The sheet may outlive the dialog, so the listener is cleared to stop it from calling Refresh
    // on a destroyed object.
    m_sheet.SetChangeListener({});
}

CWizardPageView* CMyPropertySheetDialog::ActiveView() const {
    const int index = m_sheet.ActiveIndex();
    return index >= 0 && index < static_cast<int>(m_views.size()) ? m_views[index] : nullptr;
}

void CMyPropertySheetDialog::Refresh() {
    setWindowTitle(ToQString(m_sheet.Title()));
    const int index = m_sheet.ActiveIndex();
    // Only a change of page refreshes a view, so a button or title change leaves the current
    // page's view alone.
    if (index != m_shownIndex && index >= 0 && index < static_cast<int>(m_views.size())) {
        m_shownIndex = index;
        m_pages->setCurrentIndex(index);
        m_views[index]->Refresh();
    }
    const WizardButtons buttons = m_sheet.Buttons();
    m_back->setEnabled(buttons.back);
    m_next->setVisible(!buttons.finish);
    m_next->setEnabled(buttons.next);
    m_finish->setVisible(buttons.finish);
    // The default button follows whichever of Next and Finish is visible, so Enter triggers that
    // one. The hidden one loses its default mark.
    QPushButton* proceed = buttons.finish ? m_finish : m_next;
    proceed->setDefault(true);
    (buttons.finish ? m_next : m_finish)->setDefault(false);

    // Refresh runs from the listener during Finish or Cancel, so the dialog ends from inside the
    // click that set the result.
    if (const auto result = m_sheet.Result())
        done(*result == WizardResult::Finished ? QDialog::Accepted : QDialog::Rejected);
}

void CMyPropertySheetDialog::Show(const std::optional<std::string>& refused) {
    // Nothing is shown when the page was left without complaint or no handler is set.
    if (refused && m_showMessage)
        m_showMessage(ToQString(*refused));
}

void CMyPropertySheetDialog::reject() {
    // Escape, the window's close button and Cancel all end the wizard without its answers.
    if (!m_sheet.Result())
        m_sheet.Cancel();
    QDialog::reject();
}

void CMyPropertySheetDialog::paintEvent(QPaintEvent*) {
    QPainter target(this);
    CMemDC dc(target, rect());
    QPainter& p = dc.Painter();
    // The area above the bar is white behind the pages, the bar takes the window colour, and the
    // sheet's bitmap is drawn over the top left.
    p.fillRect(QRect(0, 0, kWidth, kButtonBarTop), Qt::white);
    p.fillRect(QRect(0, kButtonBarTop, kWidth, kHeight - kButtonBarTop), palette().window());
    p.drawPixmap(0, 0, ResourceBitmap(kProgramModule, kBitmapSheetBackground));
    p.setPen(palette().color(QPalette::Mid));
    // The separator starts at the band's width so it does not cross the bitmap band.
    p.drawLine(kSheetBandWidth, kButtonBarTop, kWidth, kButtonBarTop);
}

WizardResult RunWizardDialog(CMyPropertySheet& sheet) {
    sheet.Start();
    CMyPropertySheetDialog dialog(sheet);
    dialog.exec();
    // value_or reports Cancelled for a sheet that exec left without any result.
    return sheet.Result().value_or(WizardResult::Cancelled);
}

void ShowFailure(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, ToQString(Text(kTextWizardCaption)), ToQString(text),
                    QMessageBox::Ok);
    (void)box.exec();
}

} // namespace krel
