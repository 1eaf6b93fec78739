#pragma once

#include "uikit/StatusHistory.h"
#include "uikit/UiClock.h"

#include <QStatusBar>
#include <ctime>
#include <functional>
#include <memory>

class QLabel;

namespace krel {

// The main window's status bar: a small status picture in the first pane, the message pane
// (where the prompts of menu entries and status texts appear) and fixed indicator panes. The
// picture's tool tip shows the last 15 messages given to AddMessage, each with its time, in
// blue on light grey, at most 600 pixels wide, for 30 seconds.
class CMyStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit CMyStatusBar(QWidget* parent = nullptr, UiClock& clock = DefaultUiClock());
    ~CMyStatusBar() override;

    // The picture of the first pane (magenta transparent), 15 pixels wide.
    void SetStatusBitmap(const QPixmap& bitmap);
    bool SetStatusBitmap(int bitmapId);
    // Adds a message to the history (a null text is ignored) and shows it in the message pane.
    void AddMessage(const QString& text);
    // Fixed panes after the message pane, with their texts (e.g. "CAPS", "NUM", "SCRL").
    void SetIndicators(const QStringList& texts);
    void SetIndicatorText(int index, const QString& text);
    [[nodiscard]] QString MessageText() const;

    [[nodiscard]] const CStatusHistory& History() const { return m_history; }
    [[nodiscard]] QString ToolTipText() const;
    [[nodiscard]] bool IsToolTipShown() const;
    // Shows or hides the history tip (what hovering the picture does).
    void ShowToolTip();
    void HideToolTip();
    // The tip's window (for pictures of it).
    [[nodiscard]] QWidget* ToolTipWidget() const;
    // The clock of the time stamps (tests fix it).
    void SetTimeSource(std::function<std::time_t()> now) { m_now = std::move(now); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UiClock& m_clock;
    QLabel* m_picture;
    QLabel* m_message;
    std::vector<QLabel*> m_indicators;
    QLabel* m_tip;
    std::unique_ptr<UiTimer> m_tipTimer;
    CStatusHistory m_history;
    std::function<std::time_t()> m_now;
};

} // namespace krel
