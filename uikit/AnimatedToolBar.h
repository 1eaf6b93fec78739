#pragma once

#include "uikit/SmallControlsLogic.h"
#include "uikit/UiClock.h"

#include <QPixmap>
#include <QWidget>
#include <memory>
#include <string>

namespace krel {

// The logo at the end of the main window's bars. The string setting "LogoToolbar" names a
// bitmap (a file, or an http:// location) shown still at the bar's bottom-right, or else the
// built-in animated logo plays, again every 10 seconds. A click opens the product's web site.
class CAnimatedToolBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReplayInterval{10000};
    static constexpr std::chrono::milliseconds kFrameInterval{70};
    static constexpr int kFrameCount = 24;

    CAnimatedToolBar(const std::string& logoName, QWidget* parent = nullptr,
                     UiClock& clock = DefaultUiClock());
    ~CAnimatedToolBar() override;

    [[nodiscard]] bool IsStillImage() const { return m_still; }
    [[nodiscard]] bool IsPlaying() const { return m_playing; }
    [[nodiscard]] int Frame() const { return m_frame; }
    QSize sizeHint() const override;

    // Paints one frame of the built-in logo animation.
    static void PaintLogoFrame(QPainter& painter, const QRect& rect, int frame);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Play();
    void Step();

    UiClock& m_clock;
    bool m_still = false;
    bool m_playing = false;
    int m_frame = 0;
    QPixmap m_image;
    std::unique_ptr<UiTimer> m_replayTimer;
    std::unique_ptr<UiTimer> m_frameTimer;
};

} // namespace krel
