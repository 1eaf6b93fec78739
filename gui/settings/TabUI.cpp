/*
 * Builds the Interface settings page. It holds a name-prefix combo box, four check boxes, three
 * colour buttons each with a sample strip, and a balloon-time spin box, all registered under
 * CTabUIModel control ids. User actions go to the model and then to Changed(), and a colour button
 * goes through the injectable ColorChooser. Refresh copies values and control states back into the
 * widgets, and the constructor ends with Translate() and Refresh().
 */
#include "gui/settings/TabUI.h"

#include "uikit/ColorButton.h"
#include "uikit/ColorSampler.h"
#include "uikit/QtUi.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace krel {
namespace {

// This is the default chooser. QColorDialog::getColor returns an invalid colour when the dialog is
// cancelled, and that becomes nullopt, so nothing changes.
std::optional<ColorRef> AskColor(ColorRef current, QWidget* parent) {
    const QColor chosen = QColorDialog::getColor(ToQColor(current), parent);
    if (!chosen.isValid())
        return std::nullopt;
    return ToColorRef(chosen);
}

} // namespace

CTabUI::CTabUI(CTabUIModel& model, QWidget* parent, ColorChooser chooser)
    : CSettingsPage(model, parent), m_model(model),
      m_chooser(chooser ? std::move(chooser) : ColorChooser(AskColor)) {
    using M = CTabUIModel;
    auto* layout = new QVBoxLayout(this);

    auto* prefixRow = new QHBoxLayout;
    prefixRow->addWidget(
        Register(M::kCtlNamePrefixLabel,
                 new QLabel(QStringLiteral("Cryptographic state before names:"), this)));
    auto* prefix = Register(M::kCtlNamePrefix, new QComboBox(this));
    prefix->addItems({QStringLiteral("None"), QStringLiteral("Emoticon"), QStringLiteral("Short"),
                      QStringLiteral("Long")});
    prefixRow->addWidget(prefix);
    prefixRow->addStretch(1);
    layout->addLayout(prefixRow);
    // activated fires only on a user choice, so Refresh's setCurrentIndex does not loop back into
    // the model.
    connect(prefix, &QComboBox::activated, this, [this](int index) {
        m_model.SetNamePrefixIndex(index);
        Changed();
    });
    // Each box added this way writes its tick straight into the model. Unlike on the System page,
    // CTabUIModel::SetChecked has no refusal to undo.
    auto addBox = [this](int id, const char* text, QLayout* into) {
        auto* box = Register(id, new QCheckBox(QString::fromUtf8(text), this));
        into->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this, id](bool checked) {
            m_model.SetChecked(id, checked);
            Changed();
        });
    };
    addBox(M::kCtlUseCustomNames, "Use custom names", layout);

    auto* colors = new QGroupBox(QStringLiteral("Messages"), this);
    auto* colorLayout = new QVBoxLayout(colors);
    addBox(M::kCtlMessageColor, "Change messages colors", colorLayout);
    addBox(M::kCtlMessageMultiColor, "Use one color per contact in group chats", colorLayout);
    auto* grid = new QGridLayout;
    const std::tuple<int, int, const char*> swatches[] = {
        {M::kCtlUncryptedColor, M::kCtlUncryptedStrip, "Unencrypted"},
        {M::kCtlEncryptedColor, M::kCtlEncryptedStrip, "Encrypted"},
        {M::kCtlAuthenticatedColor, M::kCtlAuthenticatedStrip, "Authenticated"},
    };
    int row = 0;
    for (const auto& [buttonId, stripId, text] : swatches) {
        auto* button = Register(buttonId, new CColorButton(QString::fromUtf8(text), this));
        button->setMinimumWidth(120);
        auto* strip = Register(stripId, new CColorSampler(this));
        grid->addWidget(button, row, 0);
        grid->addWidget(strip, row, 1);
        ++row;
        // buttonId is copied into the capture because a structured binding cannot be captured
        // before C++20. The strip needs no handler: the model maps the button id and the strip id
        // to one colour.
        connect(button, &QAbstractButton::clicked, this,
                [this, id = buttonId] { ChooseColor(id); });
    }
    // Only columns 0 and 1 hold widgets, so the stretch on column 2 takes the spare width and
    // keeps the buttons and strips at their own sizes.
    grid->setColumnStretch(2, 1);
    colorLayout->addLayout(grid);
    layout->addWidget(colors);

    auto* balloons = new QGroupBox(QStringLiteral("Balloons"), this);
    auto* balloonLayout = new QVBoxLayout(balloons);
    addBox(M::kCtlBalloon, "Display balloons", balloonLayout);
    auto* secondsRow = new QHBoxLayout;
    secondsRow->addWidget(new QLabel(QStringLiteral("Balloons shown for:"), this));
    auto* seconds = Register(M::kCtlBalloonSeconds, new QSpinBox(this));
    seconds->setRange(M::kMinBalloonSeconds, M::kMaxBalloonSeconds);
    // The same spin box is registered under both the seconds id and the spin id.
    Register(M::kCtlBalloonSpin, seconds);
    secondsRow->addWidget(seconds);
    secondsRow->addWidget(new QLabel(QStringLiteral("seconds"), this));
    secondsRow->addStretch(1);
    balloonLayout->addLayout(secondsRow);
    layout->addWidget(balloons);
    layout->addStretch(1);
    // The value reaches the model as its clean text, through the same parsing as typed text.
    connect(seconds, &QSpinBox::valueChanged, this, [this, seconds] {
        m_model.SetSecondsText(seconds->cleanText().toStdString());
        Changed();
    });
    Translate();
    Refresh();
}

void CTabUI::ChooseColor(int id) {
    // The current colour seeds the chooser. The model and Changed() are touched only when a colour
    // comes back.
    if (const auto color = m_chooser(m_model.Color(id), this)) {
        m_model.SetColor(id, *color);
        Changed();
    }
}

void CTabUI::Refresh() {
    using M = CTabUIModel;
    if (auto* prefix = qobject_cast<QComboBox*>(Control(M::kCtlNamePrefix)))
        prefix->setCurrentIndex(m_model.NamePrefixIndex());
    for (const int id :
         {M::kCtlUseCustomNames, M::kCtlMessageColor, M::kCtlMessageMultiColor, M::kCtlBalloon})
        if (auto* box = qobject_cast<QCheckBox*>(Control(id)))
            box->setChecked(m_model.IsChecked(id));
    for (const int id : {M::kCtlUncryptedColor, M::kCtlEncryptedColor, M::kCtlAuthenticatedColor})
        if (auto* button = qobject_cast<CColorButton*>(Control(id)))
            button->SetColor(m_model.Color(id));
    for (const int id : {M::kCtlUncryptedStrip, M::kCtlEncryptedStrip, M::kCtlAuthenticatedStrip})
        if (auto* strip = qobject_cast<CColorSampler*>(Control(id)))
            strip->SetColor(m_model.Color(id));
    if (auto* seconds = qobject_cast<QSpinBox*>(Control(M::kCtlBalloonSeconds))) {
        // setValue emits valueChanged, which would send the value back through SetSecondsText. The
        // blocker keeps Refresh from editing the model.
        const QSignalBlocker quiet(seconds);
        // The model may hold an out-of-range value from typed text, such as 40. It shows as 25,
        // the same clamp Apply stores.
        seconds->setValue(static_cast<int>(
            std::clamp<int64_t>(m_model.Seconds(), M::kMinBalloonSeconds, M::kMaxBalloonSeconds)));
    }
    // Each id's state comes from CTabUIModel::State, so the colour widgets follow the
    // message-colour ticks and the seconds control follows the balloon tick.
    for (const int id :
         {M::kCtlNamePrefix, M::kCtlNamePrefixLabel, M::kCtlUseCustomNames, M::kCtlMessageColor,
          M::kCtlMessageMultiColor, M::kCtlUncryptedColor, M::kCtlEncryptedColor,
          M::kCtlAuthenticatedColor, M::kCtlUncryptedStrip, M::kCtlEncryptedStrip,
          M::kCtlAuthenticatedStrip, M::kCtlBalloon, M::kCtlBalloonSeconds})
        ShowState(id, m_model.State(id));
}

} // namespace krel
