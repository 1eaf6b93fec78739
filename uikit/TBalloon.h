#pragma once

#include "uikit/BalloonAnimation.h"
#include "uikit/BalloonLayout.h"
#include "uikit/UiClock.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace krel {

class CCloseButton;
class CHyperLinkButton;

// A notice that slides up from the bottom of the desktop work area, fades in, stays for its
// display time, then slides down, fades out and deletes itself. It shows the product caption,
// an icon, the message (a link when it has a URL), a close button and optionally an "Options"
// link that asks the owner to open the settings. Several balloons stand side by side, each in
// the first free slot from the right.
//
//   auto* balloon = new CTBalloon(mainWindow);
//   balloon->SetText("Secure conversation with bob@example.org");
//   balloon->SetDelay(10);
//   connect(balloon, &CTBalloon::optionsRequested, mainWindow, ...);
//   balloon->Create();
//
// The balloon is a window of its own (not a child of the owner), so it stays when the owner
// is minimised or hidden.
class CTBalloon : public QWidget {
    Q_OBJECT
public:
    explicit CTBalloon(QWidget* owner, UiClock& clock = DefaultUiClock());
    ~CTBalloon() override;

    void SetText(const std::string& text) { m_text = text; }
    [[nodiscard]] const std::string& GetText() const { return m_text; }
    void SetURL(const std::string& url) { m_url = url; }
    // Seconds; negative counts as 0.
    void SetDelay(int seconds);
    void SetIconIndex(int index) { m_iconIndex = index; }
    void SetIcon(const QPixmap& icon) { m_icon = icon; }
    // The base colour becomes the colour at lightness 0.72.
    void SetColor(ColorRef color);
    void EnableOptionsLink() { m_showOptions = true; }
    void ShowCloseButton(bool on) { m_showClose = on; }

    // Takes a slot, places the window and starts the animation. False when the window could
    // not be made.
    bool Create();

    // What the control with this id does when clicked (1 message link, 2 close button,
    // 3 Options link; others nothing).
    void OnControl(int controlId);
    // Starts going down now, as a click on the close button does.
    void Close();

    [[nodiscard]] int Slot() const { return m_slot; }
    [[nodiscard]] ColorRef BaseColor() const { return m_base; }
    [[nodiscard]] const CBalloonAnimation* Animation() const { return m_animation.get(); }
    [[nodiscard]] CHyperLinkButton* MessageLink() const { return m_messageLink; }
    [[nodiscard]] CHyperLinkButton* OptionsLink() const { return m_optionsLink; }
    [[nodiscard]] CCloseButton* CloseButton() const { return m_close; }

    // The icons balloons show by index: images of the given width cut from a bitmap of the
    // resource registry, with a transparent colour. Called once by the main window.
    static bool LoadBalloonImageList(int bitmapId, int imageWidth, ColorRef transparent);
    static int BalloonImageCount();
    // Where the IM client's protocol mode comes from (the core records it); default 1.
    static void SetProtocolModeSource(std::function<int()> source);

signals:
    // The Options link was clicked: the owner should open the settings.
    void optionsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnFrame(const CBalloonAnimation::Frame& frame);
    void OnFinished();

    UiClock& m_clock;
    QPointer<QWidget> m_owner;
    UiRect m_workArea;
    std::string m_text;
    std::string m_url;
    std::chrono::milliseconds m_display{3000};
    int m_iconIndex = -1;
    QPixmap m_icon;
    bool m_showClose = true;
    bool m_showOptions = false;
    ColorRef m_base = kBalloonDefaultBase;
    ColorRef m_textColor = kBalloonDefaultText;
    int m_slot = 0;
    bool m_finished = false;
    bool m_layered = false; // whether the platform can fade windows
    QFont m_font;
    QPixmap m_decoration;
    CHyperLinkButton* m_messageLink = nullptr;
    CHyperLinkButton* m_optionsLink = nullptr;
    CCloseButton* m_close = nullptr;
    std::unique_ptr<CBalloonAnimation> m_animation;
};

} // namespace krel
