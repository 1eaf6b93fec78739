/*
 * Fills a strip with m_color and hosts one left-aligned, transparent link. The link starts out
 * pointing at the product-page text and forwards its click as the strip's own linkClicked signal.
 */
#include "uikit/InfoBarXP.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/LinkTarget.h"
#include "uikit/QtUi.h"

#include <QPainter>

namespace krel {

CInfoBarXP::CInfoBarXP(QWidget* parent)
    : QWidget(parent), m_link(new CHyperLinkButton(ToQString(InfoBarCaption()), 0, this)) {
    m_link->SetURL(Text(kTextProductPage));
    m_link->SetNormalColor(kLinkColor);
    m_link->SetAlignment(CHyperLinkButton::kAlignLeft);
    m_link->SetTransparent(true);
    connect(m_link, &CHyperLinkButton::linkClicked, this, [this] { emit linkClicked(); });
}

void CInfoBarXP::SetURL(const std::string& url) {
    m_link->SetURL(url);
}

QSize CInfoBarXP::sizeHint() const {
    // The 40 extra pixels of width cover the 20-pixel left indent plus 20 pixels on the right, and
    // 8 pixels are added to the height.
    return {m_link->sizeHint().width() + 40, m_link->sizeHint().height() + 8};
}

void CInfoBarXP::resizeEvent(QResizeEvent*) {
    // The link stands 20 pixels from the left over the full height.
    m_link->setGeometry(20, 0, std::max(0, width() - 20), height());
}

void CInfoBarXP::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(m_color));
}

} // namespace krel
