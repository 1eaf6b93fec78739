/*
 * Builds a Qt dialog that shows a CCertificateView as three tabs (general, details and
 * certification path) with an OK button that accepts it. Every widget and layout is created with a
 * page, the tab widget or the dialog as its Qt parent, so the unique_ptr that owns the dialog also
 * owns everything inside it. ShowCertificateViewDialog checks for a widget application before it
 * builds the dialog and runs it modally.
 */
#include "pkikeyring/widgets/CertificateViewDialog.h"

#include "pkikeyring/CertificateView.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace krel::pki {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Plain-text format shows characters such as '<' or '&' in certificate names as written instead of
// reading them as rich text, and word wrap lets long names fold inside the page.
QLabel* Label(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(Q(text), parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* GeneralPage(const CCertificateView& view, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    QLabel* headline = Label(view.Headline(), page);
    // The bold font is a copy of the label's own font, so only the weight changes.
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    layout->addWidget(headline);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Issued to:"), Label(view.IssuedTo(), page));
    form->addRow(QStringLiteral("Issued by:"), Label(view.IssuedBy(), page));
    form->addRow(QStringLiteral("Valid:"), Label(view.Validity(), page));
    form->addRow(QStringLiteral("E-mail:"), Label(view.Email(), page));
    layout->addLayout(form);
    if (!view.PrivateKeyNote().empty())
        layout->addWidget(Label(view.PrivateKeyNote(), page));
    // The stretch takes the spare height and keeps the rows at the top of the page.
    layout->addStretch(1);
    return page;
}

QWidget* DetailsPage(const CCertificateView& view, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    auto* fields = new QTreeWidget(page);
    fields->setObjectName(QStringLiteral("fields"));
    fields->setColumnCount(2);
    fields->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
    // The fields form a flat list, so no expand markers are drawn beside the rows.
    fields->setRootIsDecorated(false);
    for (const CertificateField& field : view.Fields())
        fields->addTopLevelItem(new QTreeWidgetItem({Q(field.name), Q(field.value)}));
    fields->resizeColumnToContents(0);
    // The whole value of the selected field, which a long name or key does not fit in a row.
    auto* value = new QPlainTextEdit(page);
    value->setObjectName(QStringLiteral("value"));
    value->setReadOnly(true);
    value->setMaximumHeight(80);
    // This is connected before the first item is made current, so the first field's value shows as
    // soon as the page opens. With no fields, topLevelItem(0) is null and the box stays empty.
    QObject::connect(fields, &QTreeWidget::currentItemChanged, value,
                     [value](QTreeWidgetItem* item) {
                         value->setPlainText(item != nullptr ? item->text(1) : QString());
                     });
    fields->setCurrentItem(fields->topLevelItem(0));
    layout->addWidget(fields, 1);
    layout->addWidget(value);
    return page;
}

QWidget* PathPage(const CCertificateView& view, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Certificate status:"), page));
    QLabel* status = Label(view.ChainStatus(), page);
    status->setObjectName(QStringLiteral("status"));
    layout->addWidget(status);
    layout->addStretch(1);
    return page;
}

} // namespace

std::unique_ptr<QDialog> MakeCertificateViewDialog(QWidget* parent, const CCertificateView& view) {
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setWindowTitle(QString::fromLatin1(CCertificateView::kCaption));
    auto* layout = new QVBoxLayout(dialog.get());
    auto* pages = new QTabWidget(dialog.get());
    // The object names fields, value, status and pages let findChild locate these widgets.
    pages->setObjectName(QStringLiteral("pages"));
    pages->addTab(GeneralPage(view, pages), QString::fromLatin1(CCertificateView::kGeneralPage));
    pages->addTab(DetailsPage(view, pages), QString::fromLatin1(CCertificateView::kDetailsPage));
    pages->addTab(PathPage(view, pages), QString::fromLatin1(CCertificateView::kPathPage));
    layout->addWidget(pages);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    layout->addWidget(buttons);
    dialog->resize(480, 440);
    return dialog;
}

void ShowCertificateViewDialog(QWidget* parent, const CCertificateView& view) {
    // qobject_cast yields null both when no application exists and when the application is only a
    // QCoreApplication, so no widget is made without a widget application.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    // The temporary dialog is destroyed as soon as exec returns, whether after OK or after the
    // window is closed.
    MakeCertificateViewDialog(parent, view)->exec();
}

} // namespace krel::pki
