#pragma once

#include "foundation/HLSColor.h"

#include <QWidget>
#include <string>

namespace krel {

class CHyperLinkButton;

// The strip the main window shows to announce a new version: a coloured background and a link
// ("A new version is available. Click here for more information.") that opens the product
// page.
class CInfoBarXP : public QWidget {
    Q_OBJECT
public:
    static constexpr ColorRef kDefaultColor = 0xFFDDCC;
    static constexpr ColorRef kLinkColor = 0x772222;

    explicit CInfoBarXP(QWidget* parent = nullptr);
    void SetURL(const std::string& url);
    [[nodiscard]] ColorRef GetBkColor() const { return m_color; }
    [[nodiscard]] CHyperLinkButton* Link() const { return m_link; }
    QSize sizeHint() const override;

signals:
    void linkClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ColorRef m_color = kDefaultColor;
    CHyperLinkButton* m_link;
};

} // namespace krel
