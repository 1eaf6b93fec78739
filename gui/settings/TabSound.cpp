/*
 * Builds the Sounds settings page: an enable checkbox, a fixed list of the six events with a
 * loudspeaker icon for each, and an editable file combo with browse and play buttons. Every user
 * action is forwarded to CTabSoundModel. The combo's items are rebuilt by FillFiles only when the
 * selected event or its folder may have changed. Refresh re-reads the icons, the selection, the
 * shown text and the control states. The file chooser can be injected, and a Qt file dialog is the
 * default.
 */
#include "gui/settings/TabSound.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace krel {
namespace {

std::string AskSoundFile(const std::string& current, QWidget* parent) {
    // Opens at the current path and accepts only an existing file; the result is an empty string
    // on cancel or when nothing is selected.
    QFileDialog dialog(parent, QString(), QString::fromStdString(current),
                       QStringLiteral("Audio Files (*.wav);;All Files (*)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    dialog.setOption(QFileDialog::ReadOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front().toStdString();
}

// The list's two pictures, 18 pixels wide: a loudspeaker with its sound, and without.
QIcon EventIcon(bool withSound) {
    // Drawn in code on a transparent 18 by 16 pixmap: a coloured speaker with two sound arcs when
    // there is a sound, and a grey speaker with a red cross when there is none.
    QPixmap pixmap(18, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body = withSound ? QColor(0x30, 0x50, 0x90) : QColor(0xA0, 0xA0, 0xA0);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRect(2, 6, 3, 4);
    p.drawPolygon(QPolygon({QPoint(5, 6), QPoint(9, 2), QPoint(9, 14), QPoint(5, 10)}));
    p.setBrush(Qt::NoBrush);
    if (withSound) {
        p.setPen(QPen(body, 1.3));
        p.drawArc(QRectF(8, 5, 4, 6), -60 * 16, 120 * 16);
        p.drawArc(QRectF(8, 2.5, 8, 11), -60 * 16, 120 * 16);
    } else {
        p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 1.5));
        p.drawLine(11, 5, 16, 11);
        p.drawLine(16, 5, 11, 11);
    }
    return QIcon(pixmap);
}

} // namespace

CTabSound::CTabSound(CTabSoundModel& model, QWidget* parent, FileChooser chooser)
    : CSettingsPage(model, parent), m_model(model),
      m_chooser(chooser ? std::move(chooser) : FileChooser(AskSoundFile)) {
    using M = CTabSoundModel;
    auto* layout = new QVBoxLayout(this);
    auto* enable = Register(M::kCtlEnable, new QCheckBox(QStringLiteral("Enable sounds"), this));
    layout->addWidget(enable);
    auto* events = Register(M::kCtlEvents, new QListWidget(this));
    events->setIconSize(QSize(18, 16));
    for (int row = 0; row < M::kEventCount; ++row)
        events->addItem(QString::fromStdString(m_model.EventText(row)));
    // Tall enough for the six events, and no taller.
    const int rowHeight = std::max(events->fontMetrics().height(), events->iconSize().height()) + 4;
    events->setFixedHeight(rowHeight * M::kEventCount + 2 * events->frameWidth() + 2);
    layout->addWidget(events);
    auto* fileRow = new QHBoxLayout;
    auto* file = Register(M::kCtlFile, new QComboBox(this));
    file->setEditable(true);
    // NoInsert keeps typed text out of the item list; typed text reaches the model through
    // textEdited instead.
    file->setInsertPolicy(QComboBox::NoInsert);
    fileRow->addWidget(file, 1);
    auto* browse = Register(M::kCtlBrowse, new QPushButton(QStringLiteral("Browse..."), this));
    auto* play = Register(M::kCtlPlay, new QPushButton(QStringLiteral(">"), this));
    play->setFixedWidth(32);
    fileRow->addWidget(browse);
    fileRow->addWidget(play);
    layout->addLayout(fileRow);
    layout->addStretch(1);

    connect(enable, &QCheckBox::clicked, this, [this](bool on) {
        m_model.SetSoundOn(on);
        Changed();
    });
    connect(events, &QListWidget::currentRowChanged, this, [this](int row) {
        // A row of -1, as from a cleared list, and a reselection of the current row are both
        // ignored.
        if (row < 0 || row == m_model.SelectedRow())
            return;
        m_model.SelectRow(row);
        // FillFiles follows because the new row's sound may be in another folder.
        FillFiles();
        Changed();
    });
    connect(file, &QComboBox::activated, this, [this, file](int index) {
        // The item's text, either a bare file name or "(none)", is what the model resolves against
        // its folder.
        m_model.ChooseFile(file->itemText(index).toStdString());
        Changed();
    });
    connect(file->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.ChooseFile(text.toStdString());
        // Refresh follows each keystroke because Play's enabling depends on whether the text names
        // a file.
        Refresh();
        emit changed();
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        // The dialog starts from the selected row's stored sound, not from the combo text; an
        // empty result means cancelled and changes nothing.
        const std::string chosen =
            m_chooser(m_model.Events()[static_cast<size_t>(m_model.SelectedRow())].sound, this);
        if (!chosen.empty()) {
            m_model.SetBrowsedFile(chosen);
            FillFiles();
            Changed();
        }
    });
    connect(play, &QPushButton::clicked, this, [this] {
        (void)m_model.Play();
        Refresh();
    });
    Translate();
    FillFiles();
    Refresh();
}

void CTabSound::FillFiles() {
    auto* file = qobject_cast<QComboBox*>(Control(CTabSoundModel::kCtlFile));
    if (file == nullptr)
        return;
    // Signals are blocked while the items are rebuilt; the edit text is set last because clear()
    // empties it.
    const QSignalBlocker quiet(file);
    file->clear();
    for (const std::string& item : m_model.FileItems())
        file->addItem(QString::fromStdString(item));
    file->setEditText(QString::fromStdString(m_model.FileText()));
}

void CTabSound::Refresh() {
    using M = CTabSoundModel;
    if (auto* enable = qobject_cast<QCheckBox*>(Control(M::kCtlEnable)))
        enable->setChecked(m_model.SoundOn());
    if (auto* events = qobject_cast<QListWidget*>(Control(M::kCtlEvents))) {
        // Blocked so that setCurrentRow does not reach the currentRowChanged handler.
        const QSignalBlocker quiet(events);
        for (int row = 0; row < M::kEventCount; ++row)
            events->item(row)->setIcon(EventIcon(m_model.EventImage(row) == M::kImageSound));
        events->setCurrentRow(m_model.SelectedRow());
    }
    if (auto* file = qobject_cast<QComboBox*>(Control(M::kCtlFile))) {
        // Rewritten only when different, so text being typed, which ChooseFile has already stored,
        // is left as it is.
        if (file->currentText().toStdString() != m_model.FileText())
            file->setEditText(QString::fromStdString(m_model.FileText()));
    }
    // Each control's visibility and enabling comes from the model's State.
    for (const int id : {M::kCtlEnable, M::kCtlEvents, M::kCtlFile, M::kCtlBrowse, M::kCtlPlay})
        ShowState(id, m_model.State(id));
}

} // namespace krel
