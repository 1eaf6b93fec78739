/*
 * Implements a transient notification window that slides up, and fades where the platform can
 * blend. Create reserves a screen slot, builds the optional message link, close button and options
 * link, and starts a CBalloonAnimation. Its frame callback moves and resizes the window, and its
 * finish callback releases the slot and deletes the window. The icon strip and the protocol mode
 * source are static state shared by all balloons and guarded by g_sharedLock.
 */
#include "uikit/TBalloon.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "uikit/CloseButton.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/MemDC.h"
#include "uikit/MyBar.h"
#include "uikit/QtUi.h"

#include <QGuiApplication>
#include <QPainter>
#include <mutex>

namespace krel {

namespace {

std::mutex g_sharedLock;
std::vector<QImage>& SharedIcons() {
    static std::vector<QImage> icons;
    return icons;
}
std::function<int()>& ProtocolModeSource() {
    static std::function<int()> source;
    return source;
}

} // namespace

bool CTBalloon::LoadBalloonImageList(int bitmapId, int imageWidth, ColorRef transparent) {
    const QPixmap strip =
        WithTransparentColor(ResourceBitmap(kProgramModule, bitmapId), transparent);
    if (strip.isNull() || imageWidth <= 0)
        return false;
    std::lock_guard lock(g_sharedLock);
    SharedIcons().clear();
    // Slices the strip left to right into imageWidth-wide icons and drops any narrower rest. A
    // 50-pixel strip with width 16 gives 3 icons.
    for (int x = 0; x + imageWidth <= strip.width(); x += imageWidth)
        SharedIcons().push_back(strip.copy(x, 0, imageWidth, strip.height()).toImage());
    return true;
}

int CTBalloon::BalloonImageCount() {
    std::lock_guard lock(g_sharedLock);
    return static_cast<int>(SharedIcons().size());
}

void CTBalloon::SetProtocolModeSource(std::function<int()> source) {
    std::lock_guard lock(g_sharedLock);
    ProtocolModeSource() = std::move(source);
}

CTBalloon::CTBalloon(QWidget* owner, UiClock& clock)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      m_clock(clock), m_owner(owner), m_workArea(DesktopWorkArea()),
      m_font(ToolkitFont(QStringLiteral("MS Sans Serif"), 8)) {
    // Fading needs a platform that blends windows; elsewhere the balloon only slides.
    const QString platform = QGuiApplication::platformName();
    // Only these platforms get opacity changes in Create and OnFrame; elsewhere the animation's
    // opacity is ignored.
    m_layered = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("CKrelBalloonWindow"));
    setFont(m_font);
    m_decoration =
        WithTransparentColor(ResourceBitmap(kProgramModule, kBitmapBalloonDecoration), kMagenta);
}

CTBalloon::~CTBalloon() {
    // The animation, whose callbacks capture this, is destroyed before the slot is given back.
    m_animation.reset();
    GlobalBalloonSlots().Release(m_slot);
}

void CTBalloon::SetDelay(int seconds) {
    m_display = std::chrono::seconds(std::max(seconds, 0));
}

void CTBalloon::SetColor(ColorRef color) {
    m_base = BalloonBaseColor(color);
}

bool CTBalloon::Create() {
    // A balloon is created only once; a second call returns false and changes nothing.
    if (m_animation)
        return false;
    m_slot = GlobalBalloonSlots().Acquire(m_workArea.Width());
    // Mode 1 is the offset used when no source is set; the source is called under the lock, so it
    // must not call back into these statics.
    int mode = 1;
    {
        std::lock_guard lock(g_sharedLock);
        if (ProtocolModeSource())
            mode = ProtocolModeSource()();
    }
    const UiRect full = BalloonRect(m_workArea, m_slot, BalloonOffset(mode));
    const int width = kBalloonWidth;

    if (!m_url.empty()) {
        // With a URL, the message is shown by this link button instead of being painted;
        // paintEvent draws the text only when the URL is empty.
        m_messageLink = new CHyperLinkButton(ToQString(m_text), kBalloonMessageLink, this);
        m_messageLink->SetMultiLine(true);
        m_messageLink->SetTransparent(true);
        m_messageLink->SetURL(m_url);
        m_messageLink->SetNormalColor(kBalloonLinkText);
        m_messageLink->setFont(m_font);
        // A notice takes no keyboard focus: its links are for the mouse.
        m_messageLink->setFocusPolicy(Qt::NoFocus);
        // Measured with the same 14-pixel inset and hyphen handling as the painted text, so both
        // paths give the same text rectangle.
        const int textHeight = m_messageLink->fontMetrics()
                                   .boundingRect(QRect(0, 0, width - 14, 1000), Qt::TextWordWrap,
                                                 KeepHyphenatedWordsTogether(ToQString(m_text)))
                                   .height();
        m_messageLink->setGeometry(ToQRect(BalloonTextRect(m_text, textHeight)));
        connect(m_messageLink, &CHyperLinkButton::linkClicked, this, &CTBalloon::OnControl);
    }
    if (m_showClose) {
        m_close = new CCloseButton(kBalloonCloseButton, this);
        m_close->setGeometry(ToQRect(BalloonCloseRect()));
        connect(m_close, &CCloseButton::closeClicked, this, &CTBalloon::OnControl);
    }
    if (m_showOptions) {
        m_optionsLink =
            new CHyperLinkButton(ToQString(Text(kTextOptionsLink)), kBalloonOptionsLink, this);
        m_optionsLink->SetTransparent(true);
        m_optionsLink->SetNotifyOnly(true);
        m_optionsLink->SetAlignment(CHyperLinkButton::kAlignRight);
        m_optionsLink->SetNormalColor(kBalloonOptionsText);
        m_optionsLink->setFont(m_font);
        m_optionsLink->setFocusPolicy(Qt::NoFocus);
        m_optionsLink->setGeometry(ToQRect(BalloonOptionsRect()));
        connect(m_optionsLink, &CHyperLinkButton::linkClicked, this, &CTBalloon::OnControl);
    }

    m_animation = std::make_unique<CBalloonAnimation>(
        m_clock, full, m_display, [this](const CBalloonAnimation::Frame& f) { OnFrame(f); },
        [this] { OnFinished(); });
    // Starts with zero height at the bottom of the target rectangle, so the frames grow it
    // upwards; on layered platforms it also starts fully transparent.
    setGeometry(full.left, full.bottom, width, 0);
    if (m_layered)
        setWindowOpacity(0);
    m_animation->Start();
    return true;
}

void CTBalloon::OnControl(int controlId) {
    // One control may both request the options and close the balloon.
    const BalloonControlAction action = BalloonActionFor(controlId);
    if (action.postOptions)
        emit optionsRequested();
    if (action.close && m_animation)
        m_animation->Close();
}

void CTBalloon::Close() {
    if (m_animation)
        m_animation->Close();
}

void CTBalloon::OnFrame(const CBalloonAnimation::Frame& frame) {
    const UiRect& r = frame.rect;
    // A frame with no height hides the window instead of giving it an empty geometry.
    if (r.Height() <= 0) {
        hide();
        return;
    }
    setGeometry(r.left, r.top, kBalloonWidth, r.Height());
    if (m_layered)
        setWindowOpacity(frame.opacity / 255.0);
    if (!isVisible())
        show();
}

void CTBalloon::OnFinished() {
    // Guards against a second finish, which would release the slot twice and queue a second
    // deletion.
    if (m_finished)
        return;
    m_finished = true;
    GlobalBalloonSlots().Release(m_slot);
    // Zeroing the slot means the destructor's Release gets 0 rather than this slot a second time.
    m_slot = 0;
    hide();
    deleteLater();
}

void CTBalloon::paintEvent(QPaintEvent*) {
    QPainter target(this);
    // The layout is that of the full balloon; while it slides up only its top part shows.
    const QRect full(0, 0, kBalloonWidth, kBalloonHeight);
    // Everything is painted at full size into the memory buffer; the window's current height clips
    // what shows.
    CMemDC memDC(target, full);
    QPainter& p = memDC.Painter();
    DrawGradient(p, BalloonGradient(m_base), full);
    p.setFont(m_font);

    // A 3-D frame: dark at the top and left, lighter at the bottom and right.
    const QRect frame(1, 17, kBalloonWidth - 7 - 1, kBalloonHeight - 7 - 17);
    p.setPen(ToQColor(BalloonFrameDark(m_base)));
    p.drawLine(frame.topLeft(), frame.topRight());
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.setPen(ToQColor(BalloonFrameLight(m_base)));
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());

    p.setPen(ToQColor(m_textColor));
    QFont bold = m_font;
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(40, 2, kBalloonWidth - 20 - 40, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(kProductCaption));
    p.setFont(m_font);

    // The decoration is drawn only if it fits 6 pixels above the bottom, anchored at the left.
    if (!m_decoration.isNull() && m_decoration.height() + 6 <= kBalloonHeight)
        p.drawPixmap(0, kBalloonHeight - m_decoration.height() - 6, m_decoration);

    QPixmap icon = m_icon;
    // An explicit icon wins; otherwise the index is checked against the shared icons under the
    // lock, and an index past the end draws no icon.
    if (icon.isNull() && m_iconIndex >= 0) {
        std::lock_guard lock(g_sharedLock);
        if (static_cast<size_t>(m_iconIndex) < SharedIcons().size())
            icon = QPixmap::fromImage(SharedIcons()[static_cast<size_t>(m_iconIndex)]);
    }
    if (!icon.isNull())
        p.drawPixmap(5, 1, icon);

    if (m_url.empty()) {
        const QString text = KeepHyphenatedWordsTogether(ToQString(m_text));
        const int textHeight =
            p.fontMetrics()
                .boundingRect(QRect(0, 0, kBalloonWidth - 14, 1000), Qt::TextWordWrap, text)
                .height();
        p.drawText(ToQRect(BalloonTextRect(m_text, textHeight)),
                   Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, text);
    }
}

} // namespace krel
