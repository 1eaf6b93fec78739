/*
 * The cipher page: two check lists, symmetric ciphers and key negotiations, each with up and down
 * arrows, plus a Defaults button. Every edit goes to the model first and the lists are rebuilt
 * from its rows, so the widgets never keep an order of their own.
 */
#include "gui/settings/TabCipher.h"

#include "uikit/ListCheckBox.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace krel {

CTabCipher::CTabCipher(CTabCipherModel& model, QWidget* parent)
    : CSettingsPage(model, parent), m_model(model) {
    using M = CTabCipherModel;
    auto* grid = new QGridLayout(this);
    // One entry per list; list points at the member that receives the created widget.
    struct Side {
        PreferenceListKind kind;
        int listId;
        int spinId;
        const char* label;
        CListCheckBox** list;
    };
    const Side sides[] = {
        {PreferenceListKind::SymmetricCiphers, M::kCtlCiphers, M::kCtlCipherSpin,
         "Symmetric ciphers, in order of preference:", &m_ciphers},
        {PreferenceListKind::Negotiators, M::kCtlNegotiators, M::kCtlNegotiatorSpin,
         "Key negotiations, in order of preference:", &m_negotiators},
    };
    int row = 0;
    for (const Side& side : sides) {
        // Each side takes two grid rows, label then list; the second side starts at row 2 and
        // Defaults lands in row 4.
        grid->addWidget(new QLabel(QString::fromUtf8(side.label), this), row, 0, 1, 2);
        auto* list = Register(side.listId, new CListCheckBox(this));
        list->DisableReordering();
        *side.list = list;
        grid->addWidget(list, row + 1, 0);
        auto* buttons = new QVBoxLayout;
        // The arrows sit in one registered widget, so one state hides or disables both.
        auto* spin = Register(side.spinId, new QWidget(this));
        auto* spinLayout = new QVBoxLayout(spin);
        spinLayout->setContentsMargins(0, 0, 0, 0);
        auto* up = new QToolButton(spin);
        up->setArrowType(Qt::UpArrow);
        auto* down = new QToolButton(spin);
        down->setArrowType(Qt::DownArrow);
        spinLayout->addWidget(up);
        spinLayout->addWidget(down);
        buttons->addWidget(spin);
        buttons->addStretch(1);
        grid->addLayout(buttons, row + 1, 1);
        // The kind is copied out so the lambdas do not refer to the loop's Side.
        const PreferenceListKind kind = side.kind;
        connect(up, &QToolButton::clicked, this, [this, kind] { MoveSelected(kind, -1); });
        connect(down, &QToolButton::clicked, this, [this, kind] { MoveSelected(kind, 1); });
        connect(list, &CListCheckBox::checkChanged, this, [this, kind](int index, bool checked) {
            m_model.SetChecked(kind, index, checked);
            // This emits changed() directly, while the arrows and Defaults go through Changed(),
            // which also refreshes.
            emit changed();
        });
        row += 2;
    }
    auto* defaults = Register(M::kCtlDefaults, new QPushButton(QStringLiteral("Defaults"), this));
    grid->addWidget(defaults, row, 0, 1, 1, Qt::AlignLeft);
    connect(defaults, &QPushButton::clicked, this, [this] {
        m_model.Defaults();
        Fill(PreferenceListKind::SymmetricCiphers, -1);
        Fill(PreferenceListKind::Negotiators, -1);
        Changed();
    });
    // The lists start with no selection (-1).
    Fill(PreferenceListKind::SymmetricCiphers, -1);
    Fill(PreferenceListKind::Negotiators, -1);
    Translate();
    Refresh();
}

CListCheckBox* CTabCipher::List(PreferenceListKind kind) const {
    // Any kind other than symmetric ciphers yields the negotiators' list.
    return kind == PreferenceListKind::SymmetricCiphers ? m_ciphers : m_negotiators;
}

void CTabCipher::Fill(PreferenceListKind kind, int selected) {
    CListCheckBox* list = List(kind);
    const CListCheckModel& rows = m_model.Rows(kind);
    // The list is rebuilt from scratch on every change, so it always matches the model's rows.
    list->Clear();
    for (int row = 0; row < rows.Count(); ++row) {
        const ListCheckItem* item = rows.Item(row);
        (void)list->AddItem(item->text, item->value, item->checked, item->color, item->disabled);
    }
    // A negative selected leaves no row selected, as after Defaults.
    if (selected >= 0)
        list->setCurrentIndex(list->model()->index(selected, 0));
}

void CTabCipher::MoveSelected(PreferenceListKind kind, int step) {
    const int row = List(kind)->SelectedRow();
    // With nothing selected there is no move and no change signal.
    if (row < 0)
        return;
    // The list is rebuilt and the row index that Move returns is selected again, so repeated
    // clicks keep moving the same item.
    Fill(kind, m_model.Move(kind, row, step));
    Changed();
}

void CTabCipher::Refresh() {
    using M = CTabCipherModel;
    // Only these five controls carry states; the labels are never greyed.
    for (const int id : {M::kCtlCiphers, M::kCtlNegotiators, M::kCtlCipherSpin,
                         M::kCtlNegotiatorSpin, M::kCtlDefaults})
        ShowState(id, m_model.State(id));
}

} // namespace krel
