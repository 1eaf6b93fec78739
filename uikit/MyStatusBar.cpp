/*
 * Builds the main window's status bar from permanent label panes, plus a separate frameless tip
 * window that lists the message history. AddMessage records each text in m_history with a time
 * from m_now and shows it in the message pane. The event filter on the picture pane calls
 * ShowToolTip when the pointer enters it and HideToolTip when the pointer leaves. ShowToolTip
 * sizes the tip, places it above the picture, and starts a timer on the injected UiClock that
 * hides it again. The tip has no parent, so the destructor deletes it.
 */
#include "uikit/MyStatusBar.h"

#include "uikit/QtUi.h"

#include <QEvent>
#include <QLabel>

namespace krel {

namespace {
constexpr int kTipMaxWidth = 600;
constexpr std::chrono::milliseconds kTipShowTime{30000};
constexpr ColorRef kTipBackground = 0xEEEEEE;
constexpr ColorRef kTipText = 0xCC0000;
} // namespace

CMyStatusBar::CMyStatusBar(QWidget* parent, UiClock& clock)
    : QStatusBar(parent), m_clock(clock), m_picture(new QLabel(this)), m_message(new QLabel(this)),
      m_tip(new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)),
      m_now([] { return std::time(nullptr); }) {
    // Every pane is permanent, so a status prompt never hides the picture; the prompt text is
    // mirrored into the message pane.
    m_picture->setFixedWidth(15);
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_picture->installEventFilter(this);
    m_picture->setMouseTracking(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setMinimumWidth(10);
    // An ignored horizontal size policy lets a long message be cut off instead of widening the
    // bar.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addPermanentWidget(m_picture);
    addPermanentWidget(m_message, 1);
    connect(this, &QStatusBar::messageChanged, this,
            [this](const QString& text) { m_message->setText(text); });

    m_tip->setTextFormat(Qt::PlainText);
    m_tip->setMargin(3);
    QPalette tipPalette = m_tip->palette();
    tipPalette.setColor(QPalette::Window, ToQColor(kTipBackground));
    tipPalette.setColor(QPalette::WindowText, ToQColor(kTipText));
    m_tip->setPalette(tipPalette);
    m_tip->setAutoFillBackground(true);
    m_tip->setFrameStyle(QFrame::Box | QFrame::Plain);
}

CMyStatusBar::~CMyStatusBar() {
    // The timer, whose callback touches m_tip, is dropped before the tip is deleted.
    m_tipTimer.reset();
    delete m_tip;
}

void CMyStatusBar::SetStatusBitmap(const QPixmap& bitmap) {
    m_picture->setPixmap(WithTransparentColor(bitmap, kMagenta));
}

bool CMyStatusBar::SetStatusBitmap(int bitmapId) {
    const QPixmap bitmap = ResourceBitmap(CurrentResourceModule(), bitmapId);
    if (bitmap.isNull())
        return false;
    SetStatusBitmap(bitmap);
    return true;
}

void CMyStatusBar::AddMessage(const QString& text) {
    if (text.isNull())
        return;
    m_history.Add(ToStdString(text), m_now());
    m_message->setText(text);
    // A visible tip is rebuilt, so it lists the new message and its hide timer starts again.
    if (m_tip->isVisible())
        ShowToolTip();
}

void CMyStatusBar::SetIndicators(const QStringList& texts) {
    // Old panes are removed and deleted first, so indexes given to SetIndicatorText refer to the
    // latest list.
    for (QLabel* label : m_indicators) {
        removeWidget(label);
        delete label;
    }
    m_indicators.clear();
    for (const QString& text : texts) {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignCenter);
        // Ten pixels beyond the text's width leave room for the sunken frame.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 10);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        addPermanentWidget(label);
        m_indicators.push_back(label);
    }
}

void CMyStatusBar::SetIndicatorText(int index, const QString& text) {
    if (index >= 0 && static_cast<size_t>(index) < m_indicators.size())
        m_indicators[static_cast<size_t>(index)]->setText(text);
}

QString CMyStatusBar::MessageText() const {
    return m_message->text();
}

QString CMyStatusBar::ToolTipText() const {
    return ToQString(m_history.ToolTipText());
}

bool CMyStatusBar::IsToolTipShown() const {
    return m_tip->isVisible();
}

void CMyStatusBar::ShowToolTip() {
    const QString text = ToolTipText();
    if (text.isEmpty())
        return;
    // As wide as the longest line, wrapping only beyond 600 pixels.
    int widest = 0;
    // Lines are split on CRLF; text separated any other way is measured as one line.
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        widest = std::max(widest, m_tip->fontMetrics().horizontalAdvance(line));
    // With margin 3 and a frame width of 1, chrome is 2 * (3 + 1) + 2 = 10. A widest line of 550
    // gives 560 with no wrap. A widest line of 595 gives 605, which turns on wrapping and fixes
    // the width at 600.
    const int chrome = 2 * (m_tip->margin() + m_tip->frameWidth()) + 2;
    m_tip->setWordWrap(widest + chrome > kTipMaxWidth);
    m_tip->setFixedWidth(std::min(widest + chrome, kTipMaxWidth));
    m_tip->setText(text);
    m_tip->adjustSize();
    const QPoint below = m_picture->mapToGlobal(QPoint(0, 0));
    // The tip's bottom sits 2 pixels above the picture's top-left corner, so it rises over the
    // bar.
    m_tip->move(below.x(), below.y() - m_tip->height() - 2);
    m_tip->show();
    // Assigning drops any earlier timer, so every show starts the hide delay from zero.
    m_tipTimer = m_clock.StartTimer(kTipShowTime, [this] { HideToolTip(); });
}

void CMyStatusBar::HideToolTip() {
    m_tipTimer.reset();
    m_tip->hide();
}

QWidget* CMyStatusBar::ToolTipWidget() const {
    return m_tip;
}

bool CMyStatusBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_picture) {
        // The tip's area is the picture's first 16 x 16 pixels.
        if (event->type() == QEvent::ToolTip || event->type() == QEvent::Enter)
            ShowToolTip();
        else if (event->type() == QEvent::Leave)
            HideToolTip();
    }
    // The event is never consumed; the picture still handles it.
    return QStatusBar::eventFilter(watched, event);
}

} // namespace krel
