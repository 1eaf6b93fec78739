/*
 * Builds the key or plug-in question window and keeps it in step with its CADOMessageBoxModel,
 * which decides text, visible parts, labels, progress and the answer. The constructor lays out
 * icon, text, progress bar, check box and one button per model button in the model's order, and
 * sends clicks and check-box toggles straight into the model. Start copies the model's set-up into
 * the widgets and starts the timer; after that each tick advances the model and Sync mirrors its
 * progress and button state.
 */
#include "gui/questions/ADOMessageBox.h"

#include "gui/shared/DialogTexts.h"
#include "uikit/QtUi.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace krel {

namespace {

// The light background of the key question.
constexpr ColorRef kQuestionBackground = 0x00F6F2ED;

const char* const kButtonTexts[] = {"&Accept", "Accept &once", "Reject &permanently", "&Reject"};

} // namespace

const char* DefaultButtonText(CADOMessageBox::Button button) {
    // The button's index in the model's order selects its text, the same order in which the
    // constructor creates the buttons.
    return kButtonTexts[static_cast<size_t>(button)];
}

QIcon BoxIconImage(BoxIcon icon) {
    QStyle* style = QApplication::style();
    switch (icon) {
    case BoxIcon::Error:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case BoxIcon::Question:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case BoxIcon::Information:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case BoxIcon::Warning:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case BoxIcon::None:
        break;
    }
    // BoxIcon::None gives a null icon, so the icon label stays empty.
    return {};
}

CADOMessageBox::CADOMessageBox(QWidget* parent, int dialogId, AnswerSink sink, UiClock& clock)
    : CQuestionWindow(parent, clock), m_model(std::move(sink)), m_dialogId(dialogId) {
    QPalette light = palette();
    light.setColor(QPalette::Window, ToQColor(kQuestionBackground));
    setPalette(light);
    // Without auto-fill, the palette's window color would not be painted behind the child widgets.
    setAutoFillBackground(true);

    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setMinimumWidth(480); // a fingerprint on one line
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(12);
    m_deleteOldKeys = new QCheckBox(
        QStringLiteral("Accepting will &delete existing keys for this contact"), this);

    auto* top = new QHBoxLayout;
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addWidget(m_text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (int i = 0; i < CADOMessageBoxModel::kButtonCount; ++i) {
        // Buttons are indexed by the model's Button values, so m_buttons[i] is the widget of
        // Button i.
        auto* button = new QPushButton(QString::fromUtf8(kButtonTexts[i]), this);
        button->setAutoDefault(false);
        m_buttons[static_cast<size_t>(i)] = button;
        buttons->addWidget(button);
        const auto which = static_cast<Button>(i);
        connect(button, &QPushButton::clicked, this, [this, which] {
            m_model.Press(which);
            // The window is asked to finish after every press, since only the model knows whether
            // that press gave the answer.
            FinishIfAnswered();
        });
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(6);
    layout->addWidget(m_progress);
    layout->addWidget(m_deleteOldKeys);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    connect(m_deleteOldKeys, &QCheckBox::toggled, this,
            [this](bool on) { m_model.SetDeleteOldKeys(on); });
}

CADOMessageBox::~CADOMessageBox() {
    // A box that goes without an answer (its owner went first) still answers its question.
    m_model.Close();
}

QPushButton* CADOMessageBox::ButtonWidget(Button button) const {
    return m_buttons.at(static_cast<size_t>(button));
}

// Must run after the model is set up: every widget's state is read from the model here, once, and
// later only progress and the enabled state change.
void CADOMessageBox::Start() {
    // The plug-in question shares the key question's texts.
    ApplyLanguagePack(*this, kDialogKeyQuestion,
                      {{kCtlQuestionText, m_text},
                       {kCtlDeleteOldKeys, m_deleteOldKeys},
                       {kIdYes, m_buttons[0]},
                       {kCtlAcceptOnce, m_buttons[1]},
                       {kCtlRejectPermanently, m_buttons[2]},
                       {kIdCancel, m_buttons[3]}});
    m_model.Start();
    setWindowTitle(ToQString(m_model.Caption()));
    m_text->setText(ToQString(m_model.MessageText()));
    m_icon->setPixmap(BoxIconImage(m_model.Icon()).pixmap(32, 32));
    {
        // Blocking the toggled signal keeps the model's own value from being written back into it
        // through SetDeleteOldKeys.
        const QSignalBlocker quiet(m_deleteOldKeys);
        m_deleteOldKeys->setChecked(m_model.DeleteOldKeys());
    }
    m_deleteOldKeys->setVisible(m_model.ShowsDeleteOldKeys());
    m_progress->setVisible(m_model.ShowsProgress());
    for (int i = 0; i < CADOMessageBoxModel::kButtonCount; ++i) {
        const auto which = static_cast<Button>(i);
        QPushButton* button = m_buttons[static_cast<size_t>(i)];
        button->setVisible(m_model.ButtonShown(which));
        // A label from the model replaces the text from the language pack or the default; without
        // one the button keeps that text.
        if (const auto label = m_model.ButtonLabel(which))
            button->setText(ToQString(*label));
    }
    // Synced before the timer starts, so the box shows the model's progress and enabled state from
    // the moment it appears.
    Sync();
    StartTimer(CADOMessageBoxModel::kTickMs);
    show();
}

void CADOMessageBox::TickModel() {
    m_model.Tick();
    Sync();
}

void CADOMessageBox::Sync() {
    m_progress->setValue(m_model.Progress());
    for (QPushButton* button : m_buttons)
        button->setEnabled(m_model.ButtonsEnabled());
}

} // namespace krel
