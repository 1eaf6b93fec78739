#pragma once

// The language pack's texts for a dialog: its caption (control 0) and the texts of its
// controls, addressed by the dialog's id and the controls' ids. Where the pack has no text the
// dialog keeps its own.

#include <QString>
#include <utility>
#include <vector>

class QWidget;

namespace krel {

// The controls of a dialog that carry texts, with their ids (labels, buttons, check boxes,
// group boxes; a combo box takes the text's ";"-separated items).
using DialogControls = std::vector<std::pair<int, QWidget*>>;

void ApplyLanguagePack(QWidget& dialog, int dialogId, const DialogControls& controls);

} // namespace krel
