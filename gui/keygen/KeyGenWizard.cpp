/*
 * Builds the key-generation wizard dialog: a white header band, a stack of six pages, and Back,
 * Next, Finish and Cancel buttons. All of it is driven by a CKeyGenWizardModel that holds the
 * wizard's state. Each page reads the model in Load and, where it has input, writes to it in
 * Store. The model's change callback calls Refresh, which shows the model's current page, reloads
 * it, updates header and buttons, and moves the focus once per page entry. Run keeps the keyring
 * and returns the code left in m_result after exec.
 */
#include "gui/keygen/KeyGenWizard.h"

#include "crypto/KrelDoc.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/shared/DialogTexts.h"
#include "gui/shared/Password.h"
#include "uikit/QtUi.h"
#include "uikit/Resources.h"
#include "uikit/TransparentBitmap.h"
#include "uikit/UiClock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <mutex>

namespace krel {

namespace {

// The welcome picture: a key on a shield, on the colour that the page leaves transparent.
constexpr ColorRef kWelcomeTransparent = 0xC9D3D5;

// Paints a 120 by 200 image: a gradient shield with a dark outline, a gold key on it made of a
// ring, a shaft and two teeth, and a hole filled with the shield's darker gradient colour.
QImage WelcomePicture() {
    QImage image(120, 200, QImage::Format_RGB32);
    // QColor takes red, green and blue in that order, so the constant's bytes appear reversed
    // here; the fill must equal kWelcomeTransparent for the background to vanish.
    image.fill(QColor(0xD5, 0xD3, 0xC9)); // 0xC9D3D5 as COLORREF (0x00BBGGRR)
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(60, 30);
    shield.lineTo(105, 48);
    shield.cubicTo(105, 110, 88, 150, 60, 172);
    shield.cubicTo(32, 150, 15, 110, 15, 48);
    shield.closeSubpath();
    QLinearGradient fill(15, 30, 105, 172);
    fill.setColorAt(0, QColor(0x3A, 0x7B, 0xD5));
    fill.setColorAt(1, QColor(0x14, 0x3C, 0x78));
    p.setPen(QPen(QColor(0x0E, 0x2A, 0x55), 2));
    p.setBrush(fill);
    p.drawPath(shield);
    // The key across it.
    const QColor gold(0xE8, 0xB9, 0x2F);
    p.setPen(QPen(gold.darker(160), 1.5));
    p.setBrush(gold);
    QPainterPath key;
    key.addEllipse(QRectF(32, 70, 34, 34));
    key.addRect(QRectF(62, 82, 30, 10));
    key.addRect(QRectF(78, 92, 6, 10));
    key.addRect(QRectF(86, 92, 6, 14));
    // simplified() merges the overlapping ring and rectangles into one outline, so the pen draws
    // no seams inside the key.
    p.drawPath(key.simplified());
    p.setBrush(QColor(0x14, 0x3C, 0x78));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(40, 80, 12, 12));
    return image;
}

// std::call_once registers the picture under kBitmapWizardWelcome only on first use, however many
// welcome pages are built.
void RegisterWizardBitmap() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterResourceBitmap(kBitmapWizardWelcome, QPixmap::fromImage(WelcomePicture()));
    });
}

// Word wrap with top-left alignment lets long texts grow downward inside their layouts.
QLabel* WrappedLabel(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(ToQString(text), parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Starts from the widget's own font, so only size and weight change.
QFont HeadlineFont(const QWidget& widget, int points) {
    QFont font = widget.font();
    font.setPointSize(points);
    font.setBold(true);
    return font;
}

} // namespace

// ---- Pages ----

CKeyGenPage::CKeyGenPage(QWidget* parent, unsigned titleText, unsigned subtitleText, int dialogId)
    : QWidget(parent), m_title(titleText), m_subtitle(subtitleText), m_dialogId(dialogId) {}

// The welcome page's own large headline stands in for the sheet's header band, which Refresh hides
// on this page.
CKeyGenWelcome::CKeyGenWelcome(QWidget* parent)
    : CKeyGenPage(parent, kTextKeyGenWelcomeTitle, 0, kDialogKeyGenWelcome) {
    RegisterWizardBitmap();
    picture = new CTransparentBitmap(this);
    (void)picture->SetBitmap(kBitmapWizardWelcome, kWelcomeTransparent);
    auto* title = WrappedLabel(Text(kTextKeyGenWelcomeTitle), this);
    title->setFont(HeadlineFont(*this, 16));
    auto* text = WrappedLabel(Text(kTextKeyGenWelcomeText), this);
    auto* column = new QVBoxLayout;
    column->addWidget(title);
    column->addSpacing(12);
    column->addWidget(text);
    column->addStretch(1);
    auto* row = new QHBoxLayout(this);
    row->addWidget(picture, 0, Qt::AlignTop);
    row->addSpacing(16);
    row->addLayout(column, 1);
    // Each pair ties a numbered item of this page's dialog id to the widget it applies to.
    ApplyLanguagePack(*this, DialogId(), {{1, title}, {2, text}});
}

// The account box is editable, so an account can be typed as well as chosen.
CKeyGenAdvanced::CKeyGenAdvanced(QWidget* parent, CKeyGenWizardModel& model)
    : CKeyGenPage(parent, kTextKeyGenSchemeTitle, kTextKeyGenSchemeText, kDialogKeyGenAdvanced) {
    schemes = new QComboBox(this);
    for (const std::string& s : model.SchemeDescriptions())
        schemes->addItem(ToQString(s));
    name = new QLineEdit(this);
    services = new QComboBox(this);
    for (const std::string& s : model.ServiceItems())
        services->addItem(ToQString(s));
    accounts = new QComboBox(this);
    accounts->setEditable(true);
    for (const std::string& s : model.AccountItems())
        accounts->addItem(ToQString(s));
    FitComboDropHeight(schemes, 0);
    FitComboDropHeight(services, 0);
    FitComboDropHeight(accounts, 0);
    auto* schemeLabel = new QLabel(QStringLiteral("&Cipher:"), this);
    // (Alt+N is Next's.)
    auto* nameLabel = new QLabel(QStringLiteral("&Key name:"), this);
    auto* serviceLabel = new QLabel(QStringLiteral("&Service:"), this);
    auto* accountLabel = new QLabel(QStringLiteral("&Account:"), this);
    schemeLabel->setBuddy(schemes);
    nameLabel->setBuddy(name);
    serviceLabel->setBuddy(services);
    accountLabel->setBuddy(accounts);
    auto* form = new QFormLayout(this);
    form->addRow(schemeLabel, schemes);
    form->addRow(nameLabel, name);
    form->addRow(serviceLabel, services);
    form->addRow(accountLabel, accounts);
    // A new scheme reloads the page, so the key name shown follows what the model holds
    // afterwards. m_loading keeps Load's own setCurrentIndex from re-entering this handler.
    connect(schemes, &QComboBox::currentIndexChanged, this, [this, &model](int row) {
        if (m_loading)
            return;
        model.SelectScheme(row);
        Load(model);
    });
    // textEdited fires only on user edits, so the setText in Load does not echo back into the
    // model.
    connect(name, &QLineEdit::textEdited, this,
            [&model](const QString& text) { model.EditKeyName(ToStdString(text)); });
    connect(services, &QComboBox::currentIndexChanged, this, [this, &model](int row) {
        if (!m_loading)
            model.ChooseService(row);
    });
    // currentTextChanged fires both on typing and on choosing a row, so both reach TypeAccount.
    connect(accounts, &QComboBox::currentTextChanged, this, [this, &model](const QString& text) {
        if (!m_loading)
            model.TypeAccount(ToStdString(text));
    });
    ApplyLanguagePack(*this, DialogId(),
                      {{1, schemeLabel}, {2, nameLabel}, {3, serviceLabel}, {4, accountLabel}});
}

// When the model has disabled the scheme list, the focus starts at the key name instead.
QWidget* CKeyGenAdvanced::FirstField() const {
    return schemes->isEnabled() ? static_cast<QWidget*>(schemes) : name;
}

// m_loading stays set for the whole load so the index change does not call SelectScheme again. The
// name is rewritten only when it differs, which leaves the cursor alone while the user types.
void CKeyGenAdvanced::Load(CKeyGenWizardModel& model) {
    m_loading = true;
    schemes->setCurrentIndex(model.SelectedScheme());
    schemes->setEnabled(model.SchemeListEnabled());
    if (name->text() != ToQString(model.KeyName()))
        name->setText(ToQString(model.KeyName()));
    m_loading = false;
}

CKeyGenEnterPassword::CKeyGenEnterPassword(QWidget* parent)
    : CKeyGenPage(parent, kTextKeyGenPasswordTitle, 0, kDialogKeyGenPassword) {
    policy = WrappedLabel({}, this);
    first = new QLineEdit(this);
    second = new QLineEdit(this);
    for (QLineEdit* edit : {first, second})
        edit->setEchoMode(QLineEdit::Password);
    hide = new QCheckBox(QStringLiteral("&Hide typing"), this);
    hide->setChecked(true);
    length = new QProgressBar(this);
    // Eight steps, filled from the first password's length through PasswordBar.
    length->setRange(0, 8);
    length->setTextVisible(false);
    length->setMaximumHeight(12);
    auto* firstLabel = new QLabel(QStringLiteral("&Password:"), this);
    auto* secondLabel = new QLabel(QStringLiteral("&Confirm:"), this);
    firstLabel->setBuddy(first);
    secondLabel->setBuddy(second);
    auto* form = new QFormLayout;
    form->addRow(firstLabel, first);
    form->addRow(secondLabel, second);
    form->addRow(QString(), length);
    form->addRow(QString(), hide);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(policy);
    layout->addSpacing(8);
    layout->addLayout(form);
    layout->addStretch(1);
    connect(hide, &QCheckBox::toggled, this, [this](bool hidden) {
        for (QLineEdit* edit : {first, second})
            edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    });
    connect(first, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Only the length is used here; the characters stay in the edit until Store.
        length->setValue(CKeyGenWizardModel::PasswordBar(static_cast<size_t>(text.size())));
    });
    ApplyLanguagePack(*this, DialogId(), {{1, firstLabel}, {2, secondLabel}, {3, hide}});
}

// Both edits are wiped when the page is destroyed, whether or not Store ever took their text.
CKeyGenEnterPassword::~CKeyGenEnterPassword() {
    WipeLineEdit(first);
    WipeLineEdit(second);
}

QWidget* CKeyGenEnterPassword::FirstField() const {
    return first;
}

void CKeyGenEnterPassword::Load(CKeyGenWizardModel& model) {
    policy->setText(ToQString(model.PasswordPolicyText()));
}

// Runs on every Next; if the model then refuses to leave this page, OnNext returns the focus to
// the first field.
void CKeyGenEnterPassword::Store(CKeyGenWizardModel& model) {
    std::string a = TakeLineEditText(first);
    std::string b = TakeLineEditText(second);
    model.SetTypedPasswords(a, b);
}

// The frame is where moves and key presses are gathered; eventFilter sees its events before it
// handles them.
CKeyGenRandom::CKeyGenRandom(QWidget* parent, CKeyGenWizardModel& model)
    : CKeyGenPage(parent, kTextKeyGenRandomTitle, 0, kDialogKeyGenRandom), m_model(model) {
    auto* text = WrappedLabel(Text(kTextKeyGenRandomText), this);
    area = new QFrame(this);
    static_cast<QFrame*>(area)->setFrameShape(QFrame::StyledPanel);
    area->setMinimumHeight(90);
    // Without tracking, the frame would receive move events only while a mouse button is held.
    area->setMouseTracking(true);
    area->setCursor(Qt::CrossCursor);
    area->setFocusPolicy(Qt::StrongFocus);
    // Its frame shows when it has the focus, and so takes the keys.
    area->setObjectName(QStringLiteral("entropyArea"));
    area->setStyleSheet(
        QStringLiteral("#entropyArea { border: 1px solid palette(mid); }"
                       "#entropyArea:focus { border: 2px solid palette(highlight); }"));
    area->installEventFilter(this);
    status = WrappedLabel(Text(kTextKeyGenRandomMove), area);
    status->setAlignment(Qt::AlignCenter);
    // The status label ignores the mouse, so moves over its text still reach the frame.
    status->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* inner = new QVBoxLayout(area);
    inner->addWidget(status);
    words = new QProgressBar(this);
    // Counts words: two per counted event, full at kWordCount.
    words->setRange(0, CKeyGenEntropy::kWordCount);
    words->setTextVisible(false);
    words->setMaximumHeight(14);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(area, 1);
    layout->addWidget(words);
    ApplyLanguagePack(*this, DialogId(), {{1, text}});
}

// Feeds the area's moves and key presses to the model. The event is always passed on afterwards,
// so the frame still handles its keys, Tab moving the focus for one.
bool CKeyGenRandom::eventFilter(QObject* watched, QEvent* event) {
    if (watched != area)
        return QWidget::eventFilter(watched, event);
    bool counted = false;
    if (event->type() == QEvent::MouseMove) {
        // position() is in the area's own coordinates, rounded to whole pixels.
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        counted = m_model.OnMouseMove(at.x(), at.y());
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A held key repeats at the keyboard's steady rate: only its first press counts.
        if (!key->isAutoRepeat() && CountsAsEntropy(key->key()))
            counted = m_model.OnKeyPress(key->key(), static_cast<int>(key->nativeScanCode()));
    }
    // Only an event the model counted refreshes this page and emits EntropyChanged, on which the
    // sheet runs Refresh.
    if (counted) {
        Load(m_model);
        emit EntropyChanged();
    }
    return QWidget::eventFilter(watched, event);
}

// Tab and Backtab move the focus, Return and Enter press the default button, and Escape cancels,
// so none of them adds entropy.
bool CKeyGenRandom::CountsAsEntropy(int key) {
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return false;
    default:
        return true;
    }
}

QWidget* CKeyGenRandom::FirstField() const {
    return area;
}

void CKeyGenRandom::Load(CKeyGenWizardModel& model) {
    words->setValue(model.EntropyWords());
    status->setText(ToQString(model.RandomStatusText()));
}

// No input and no language-pack items; Load fills every part from the model on each refresh.
CKeyGenMakeIt::CKeyGenMakeIt(QWidget* parent)
    : CKeyGenPage(parent, kTextKeyGenMakeItTitle, 0, kDialogKeyGenMakeIt) {
    announcement = WrappedLabel({}, this);
    progress = new QProgressBar(this);
    progress->setRange(0, CKeyGenWizardModel::kProgressMax);
    progress->setTextVisible(false);
    progress->setMaximumHeight(14);
    status = WrappedLabel({}, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(announcement);
    layout->addSpacing(12);
    layout->addWidget(progress);
    layout->addWidget(status);
    layout->addStretch(1);
}

void CKeyGenMakeIt::Load(CKeyGenWizardModel& model) {
    announcement->setText(ToQString(model.MakeItAnnouncement()));
    progress->setValue(model.Progress());
    status->setText(ToQString(model.MakeItStatusText()));
    const bool failed = model.GenerationState() == CKeyGenWizardModel::Generation::Failed;
    // Red bold text marks a failed generation; the style is otherwise cleared so it does not
    // linger from an earlier failure.
    status->setStyleSheet(failed ? QStringLiteral("color: #B00000; font-weight: bold;")
                                 : QString());
}

CKeyGenEnd::CKeyGenEnd(QWidget* parent)
    : CKeyGenPage(parent, kTextKeyGenEndTitle, 0, kDialogKeyGenEnd) {
    auto* text = WrappedLabel(Text(kTextKeyGenEndText), this);
    fingerprint = WrappedLabel({}, this);
    // The fingerprint can be selected with the mouse, so it can be copied.
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPointSize(font().pointSize());
    fingerprint->setFont(mono);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addSpacing(12);
    layout->addWidget(fingerprint);
    layout->addStretch(1);
    ApplyLanguagePack(*this, DialogId(), {{1, text}});
}

void CKeyGenEnd::Load(CKeyGenWizardModel& model) {
    // "Keys fingerprint: " on its own line above the groups of digits.
    std::string text = model.FingerprintText();
    const std::string label = Text(kTextKeyGenFingerprint);
    // rfind from position 0 only tests whether the text starts with the label. A text of label
    // then digits becomes label, newline, digits; any other text is shown unchanged.
    if (text.rfind(label, 0) == 0)
        text = label + "\n" + text.substr(label.size());
    fingerprint->setText(ToQString(text));
}

// ---- The sheet ----

CKeyGenWizard::CKeyGenWizard(QWidget* parent, std::vector<std::string> serviceNames,
                             CMessageBoxes* boxes, CKeyGenWizardModel::Options options)
    : QDialog(parent), m_ownBoxes(this) {
    // The service names reach the model inside the options it is built with.
    options.serviceNames = std::move(serviceNames);
    // When the caller passes no message boxes, the model uses the dialog's own m_ownBoxes.
    m_model = std::make_unique<CKeyGenWizardModel>(boxes != nullptr ? *boxes : m_ownBoxes,
                                                   DefaultUiClock(), std::move(options));
    m_model->SetOnChanged([this] { Refresh(); });
    // The model can close the sheet itself, for instance once a cancel has waited for the worker.
    // This calls QDialog::reject directly, past this class's reject, so m_result keeps the 1 that
    // Run set.
    m_model->SetOnCloseAllowed([this] { QDialog::reject(); });

    m_header = new QWidget(this);
    m_header->setAutoFillBackground(true);
    QPalette white = m_header->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_header->setPalette(white);
    m_headline = new QLabel(m_header);
    m_headline->setFont(HeadlineFont(*this, 14));
    m_subtitle = new QLabel(m_header);
    auto* headerLayout = new QVBoxLayout(m_header);
    headerLayout->setContentsMargins(16, 10, 16, 10);
    headerLayout->addWidget(m_headline);
    headerLayout->addWidget(m_subtitle);
    headerLayout->addStretch(1);
    // The band keeps the height of a headline with a subtitle on every page, so the headline
    // stays in its place whether a page has a subtitle or not.
    m_subtitle->setText(QStringLiteral("X"));
    // The placeholder subtitle exists only for this measurement; Refresh sets or hides the real
    // one.
    m_header->setFixedHeight(m_header->sizeHint().height());
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);

    m_pages = new QStackedWidget(this);
    welcome = new CKeyGenWelcome(m_pages);
    advanced = new CKeyGenAdvanced(m_pages, *m_model);
    password = new CKeyGenEnterPassword(m_pages);
    random = new CKeyGenRandom(m_pages, *m_model);
    makeIt = new CKeyGenMakeIt(m_pages);
    end = new CKeyGenEnd(m_pages);
    // Pages are added in this order, so their stack indexes 0 to 5 must match the model's
    // PageIndex.
    for (CKeyGenPage* page :
         std::array<CKeyGenPage*, 6>{welcome, advanced, password, random, makeIt, end})
        m_pages->addWidget(page);
    // A counted move or key refreshes the whole sheet, so button states follow the gathered
    // entropy.
    connect(random, &CKeyGenRandom::EntropyChanged, this, [this] { Refresh(); });

    m_back = new QPushButton(QStringLiteral("< &Back"), this);
    m_next = new QPushButton(QStringLiteral("&Next >"), this);
    m_finish = new QPushButton(QStringLiteral("&Finish"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // No button becomes default just by taking focus; Refresh picks the default explicitly.
    for (QPushButton* button : {m_back, m_next, m_finish, m_cancel})
        button->setAutoDefault(false);
    connect(m_back, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(m_next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_finish, &QPushButton::clicked, this, [this] { OnFinish(); });
    // Cancel goes through the overridden reject, so the model decides whether the sheet may close.
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    auto* rule2 = new QFrame(this);
    rule2->setFrameShape(QFrame::HLine);
    rule2->setFrameShadow(QFrame::Sunken);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addSpacing(8);
    buttons->addWidget(m_finish);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(rule);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 14, 20, 14);
    body->addWidget(m_pages, 1);
    layout->addLayout(body, 1);
    layout->addWidget(rule2);
    layout->addSpacing(10);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(12, 0, 12, 0);
    buttonRow->addLayout(buttons);
    layout->addLayout(buttonRow);
    resize(540, 400);
    // Shows the model's first page and sets the buttons before the dialog appears.
    Refresh();
}

CKeyGenWizard::~CKeyGenWizard() = default;

CKeyGenPage* CKeyGenWizard::CurrentPage() const {
    // Every widget in the stack is a CKeyGenPage, so the cast holds.
    return static_cast<CKeyGenPage*>(m_pages->currentWidget());
}

// Brings the sheet in line with the model. It runs on every model change and every counted entropy
// event, so it leaves the focus alone except on entering a new page.
void CKeyGenWizard::Refresh() {
    m_pages->setCurrentIndex(m_model->PageIndex());
    CKeyGenPage* page = CurrentPage();
    page->Load(*m_model);
    setWindowTitle(ToQString(m_model->Caption()));
    // The welcome page carries its own, larger headline.
    m_header->setVisible(m_model->Page() != KeyGenPage::Welcome);
    m_headline->setText(ToQString(Text(page->TitleText())));
    // A subtitle id of 0 means the page has none; the band's fixed height keeps the headline in
    // place.
    m_subtitle->setText(page->SubtitleText() != 0 ? ToQString(Text(page->SubtitleText()))
                                                  : QString());
    m_subtitle->setVisible(page->SubtitleText() != 0);
    const KeyGenButtons b = m_model->Buttons();
    m_back->setEnabled(b.back);
    m_next->setEnabled(b.next);
    m_finish->setEnabled(b.finish);
    m_cancel->setEnabled(b.cancel);
    // Return presses the default button: Finish when enabled, else Next. With neither enabled, the
    // earlier default stays.
    if (b.finish)
        m_finish->setDefault(true);
    else if (b.next)
        m_next->setDefault(true);
    FocusPage();
}

// Focuses the page's first field; a page without one gives the focus to Finish, then Next, then
// the page itself, whichever applies first.
void CKeyGenWizard::FocusPage() {
    // Once per entry: the ticks of the generation page refresh it without moving the focus.
    if (m_focusedPage == m_model->PageIndex())
        return;
    m_focusedPage = m_model->PageIndex();
    QWidget* target = CurrentPage()->FirstField();
    if (target == nullptr)
        target = m_finish->isEnabled() ? m_finish
                 : m_next->isEnabled() ? m_next
                                       : static_cast<QWidget*>(CurrentPage());
    target->setFocus(Qt::OtherFocusReason);
}

void CKeyGenWizard::OnNext() {
    // Store runs before Next so the model judges the page with its latest input.
    CurrentPage()->Store(*m_model);
    if (m_model->Next())
        Refresh();
    else if (m_model->Page() == KeyGenPage::Password)
        password->first->setFocus();
}

void CKeyGenWizard::OnBack() {
    if (m_model->Back())
        Refresh();
}

void CKeyGenWizard::OnFinish() {
    // The model is asked again because the enabled state of the button is only as recent as the
    // last Refresh.
    if (!m_model->Buttons().finish)
        return;
    // m_keyring is set only by Run; without it the dialog closes with -2.
    if (m_keyring == nullptr) {
        m_result = -2;
        QDialog::accept();
        return;
    }
    // The model writes the pair into the keyring, and its return value becomes the wizard's
    // result.
    m_result = m_model->Finish(*m_keyring);
    QDialog::accept();
}

// Overrides QDialog::reject, so Cancel, Escape and the close box all ask the model first. When the
// model refuses, the sheet is refreshed and stays open.
void CKeyGenWizard::reject() {
    // While the worker runs the wizard closes once it has finished.
    if (m_model->Cancel()) {
        m_result = 1;
        QDialog::reject();
    } else {
        Refresh();
    }
}

int CKeyGenWizard::Run(CKrelDoc& keyring) {
    m_keyring = &keyring;
    // The result stays 1, meaning cancelled or closed, unless Finish replaces it.
    m_result = 1;
    (void)exec();
    return m_result;
}

// Builds a wizard with its own message boxes and the constructor's other defaults, and runs it
// modally against the keyring.
int RunKeyGenerationWizard(QWidget* parent, CKrelDoc& keyring,
                           std::vector<std::string> serviceNames) {
    CKeyGenWizard wizard(parent, std::move(serviceNames));
    return wizard.Run(keyring);
}

} // namespace krel
