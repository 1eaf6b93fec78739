/*
 * Shows the shown IM client records as icons in a CIMClientListCtrl. Its hot-track and activate
 * signals carry list positions to CWizardIMClients, and every icon is redrawn after each one.
 * Items are added in list position order, so a row index equals the record's listPosition. The
 * page chooses each image number, and ClientImage cuts that image out of one of four strips.
 */
#include "setupguide/WizardIMClientsView.h"

#include "setupguide/IMClientListCtrl.h"
#include "setupguide/MyStatic.h"
#include "setupguide/SetupGuideArt.h"
#include "setupguide/WizardIMClients.h"
#include "uikit/QtUi.h"

namespace krel {
namespace {

// One of the 52 images: the strip of its state, then its place in the strip.
QIcon ClientImage(int image) {
    // Example: image 44 gives strip 3 (kBitmapClients + 3, hot and enabled) and index 5 within it.
    const int strip = image / CWizardIMClients::kImagesPerStrip;
    const int index = image % CWizardIMClients::kImagesPerStrip;
    const QPixmap pixmap = ResourceImage({.module = CurrentResourceModule(),
                                          .bitmapId = kBitmapClients + strip,
                                          .index = index,
                                          .width = kClientImageSize,
                                          .height = kClientImageSize,
                                          .mask = kMagenta});
    QIcon icon;
    // The same picture whatever the item's state: the page chooses the image.
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled})
        icon.addPixmap(pixmap, mode);
    return icon;
}

} // namespace

CWizardIMClientsView::CWizardIMClientsView(CWizardIMClients& page, QWidget* parent)
    : CWizardPageView(parent), m_page(page), m_list(new CIMClientListCtrl(this)) {
    auto* intro = new CMyStatic(QString::fromUtf8(CWizardIMClients::kIntroText), this);
    intro->setGeometry(0, 8, kWidth, 40);
    m_list->setGeometry(0, 56, kWidth, kHeight - 64);
    m_list->setIconSize(QSize(kClientImageSize, kClientImageSize));
    m_list->setGridSize(QSize(120, 76));
    m_list->setFont(ToolkitFont(QStringLiteral("Arial"), 9));
    for (int position = 0; position < m_page.ShownCount(); ++position)
        m_list->addItem(ToQString(m_page.RecordAt(position)->displayText));
    UpdateImages();

    connect(m_list, &CIMClientListCtrl::hotTrack, this, [this](int item) {
        m_page.OnHotTrack(item);
        // A hover moves the hot flag between records, so the old and new items both change image;
        // all icons are rebuilt.
        UpdateImages();
    });
    connect(m_list, &CIMClientListCtrl::itemActivate, this, [this](int item) {
        m_page.OnItemActivate(item);
        UpdateImages();
    });
}

void CWizardIMClientsView::UpdateImages() {
    for (int position = 0; position < m_list->count(); ++position)
        if (const IMClientRecord* record = m_page.RecordAt(position))
            m_list->item(position)->setIcon(ClientImage(CWizardIMClients::ImageOf(*record)));
}

void CWizardIMClientsView::Refresh() {
    UpdateImages();
}

} // namespace krel
