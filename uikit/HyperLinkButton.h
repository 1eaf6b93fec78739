#pragma once

#include "foundation/HLSColor.h"

#include <QAbstractButton>
#include <string>

namespace krel {

// A link: its caption in blue, underlined while the mouse is over it, with a hand cursor.
// A click opens its URL (or its caption when the URL is empty) on the desktop - only http,
// https and file locations, never anything else - unless it only notifies, and then emits
// linkClicked with its control id for the parent.
class CHyperLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Alignment : int { kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2 };

    explicit CHyperLinkButton(const QString& caption = {}, int controlId = 0,
                              QWidget* parent = nullptr);

    void SetURL(const std::string& url) { m_url = url; }
    [[nodiscard]] const std::string& URL() const { return m_url; }
    void SetMultiLine(bool on);
    void SetNormalColor(ColorRef color);
    void SetHoverColor(ColorRef color);
    // A transparent link paints no background of its own.
    void SetTransparent(bool on = true);
    // A notify-only link opens nothing; it only tells its parent.
    void SetNotifyOnly(bool on = true) { m_notifyOnly = on; }
    void SetAlignment(int alignment);
    [[nodiscard]] int ControlId() const { return m_controlId; }
    [[nodiscard]] bool IsHovered() const { return m_hover; }

    QSize sizeHint() const override;

signals:
    void linkClicked(int controlId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetHover(bool on);
    [[nodiscard]] int TextFlags() const;
    // The caption as drawn, and where: inside the widget, with room for the focus frame when the
    // link takes the focus.
    [[nodiscard]] QString DisplayText() const;
    [[nodiscard]] QRect TextArea() const;
    static constexpr int kFocusMargin = 3;

    int m_controlId;
    std::string m_url;
    bool m_opaque = true;
    int m_alignment = kAlignCentre;
    bool m_notifyOnly = false;
    bool m_multiLine = false;
    bool m_hover = false;
    ColorRef m_normal = 0xEE0000;
    ColorRef m_hoverColor = 0xEE0000;
    ColorRef m_pressed = 0x8B1A55;
};

} // namespace krel
