#pragma once

#include <QWidget>

namespace krel {

// A text of the wizard's pages: black, word-wrapped, on whatever lies behind it, in Arial
// 10 point; left-aligned or centred, and optionally centred vertically in its rectangle.
class CMyStatic : public QWidget {
    Q_OBJECT
public:
    enum Alignment : int { kAlignLeft = 0, kAlignCentre = 1 };

    explicit CMyStatic(const QString& text = {}, QWidget* parent = nullptr);

    void SetText(const QString& text);
    [[nodiscard]] const QString& Text() const { return m_text; }
    void SetAlignment(int alignment);
    void SetVerticalCentring(bool on);

    // The rectangle the text takes within the widget.
    [[nodiscard]] QRect TextRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] int Flags() const;

    QString m_text;
    int m_alignment = kAlignLeft;
    bool m_verticalCentring = false;
};

// The text as a page shows it: tabs become blanks and CR LF line ends plain line feeds.
[[nodiscard]] QString StaticText(const std::string& text);

} // namespace krel
