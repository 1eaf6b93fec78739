/*
 * Builds the two-button timed question window around a CTimedQuestionModel and keeps the widgets
 * in step with it. Each button press and each 500 ms tick goes to the model. Sync then copies its
 * progress and lock state to the bar and buttons, and FinishIfAnswered closes the window once the
 * model has answered.
 */
#include "gui/questions/TimedQuestionDialog.h"

#include "gui/questions/ADOMessageBox.h"
#include "gui/shared/DialogTexts.h"
#include "gui/shared/GuiIds.h"
#include "uikit/QtUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace krel {

CTimedQuestionDialog::CTimedQuestionDialog(const CTimedQuestionModel::Kind& kind,
                                           const Texts& texts, QWidget* parent, AnswerSink sink,
                                           UiClock& clock)
    : CQuestionWindow(parent, clock), m_model(kind, std::move(sink)) {
    setWindowTitle(QString::fromUtf8(texts.caption));
    auto* icon = new QLabel(this);
    icon->setPixmap(BoxIconImage(BoxIcon::Warning).pixmap(32, 32));
    m_text = new QLabel(QString::fromUtf8(texts.text), this);
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(360);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(12);
    m_ok = new QPushButton(QString::fromUtf8(texts.ok), this);
    // OK is the default button and Cancel is not auto-default, so Enter presses OK.
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QString::fromUtf8(texts.cancel), this);
    m_cancel->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addWidget(m_text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(6);
    layout->addWidget(m_progress);
    layout->addSpacing(4);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_model.PressOk();
        // A press the model ignores, such as one during the button lock, leaves the box open.
        FinishIfAnswered();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_model.PressCancel();
        FinishIfAnswered();
    });
    ApplyLanguagePack(*this, texts.dialogId, {{kIdOk, m_ok}, {kIdCancel, m_cancel}});
}

CTimedQuestionDialog::~CTimedQuestionDialog() {
    // A box destroyed without an answer still sends closeAnswer; once an answer is given, Finish
    // makes this call do nothing.
    m_model.Close();
}

void CTimedQuestionDialog::Start() {
    // Synced before showing, so the buttons are already disabled at the first paint when the Kind
    // locks them.
    Sync();
    StartTimer(CTimedQuestionModel::kTickMs);
    show();
}

void CTimedQuestionDialog::AddDetails(const std::string& text) {
    // Appends the paragraph after a blank line, below whatever text is already there.
    m_text->setText(m_text->text() + QStringLiteral("\n\n") + ToQString(text));
}

void CTimedQuestionDialog::TickModel() {
    m_model.Tick();
    Sync();
}

void CTimedQuestionDialog::Sync() {
    m_progress->setValue(m_model.Progress());
    m_ok->setEnabled(m_model.ButtonsEnabled());
    m_cancel->setEnabled(m_model.ButtonsEnabled());
}

} // namespace krel
