#pragma once

#include "uikit/MenuXP.h"

#include <QWidget>
#include <memory>
#include <vector>

class QToolButton;

namespace krel {

// The bar that hosts the main window's bars in rows of bands: the menu bar, the logo, the
// toolbars and the information strip. A band that is too narrow for its bar shows a chevron at
// its right end; the chevron drops down a menu of the buttons that are not wholly visible (for
// the menu bar: copies of the hidden menus).
class CChevBar : public QWidget {
    Q_OBJECT
public:
    struct BandOptions {
        bool newLine = false;   // the band starts a new row
        bool gripper = false;   // a gripper at its left end
        bool chevron = false;   // a chevron when the bar does not fit
        bool fixedSize = false; // always the bar's own width
        int minHeight = 0;
    };

    explicit CChevBar(QWidget* parent = nullptr);
    ~CChevBar() override;

    // Hosts the widget as a band (the bar takes it over).
    void AddBand(QWidget* child, const BandOptions& options);
    void ShowBand(QWidget* child, bool show);
    [[nodiscard]] bool IsBandVisible(const QWidget* child) const;
    // Whether the band's chevron is showing.
    [[nodiscard]] bool IsChevronShown(const QWidget* child) const;
    // The drop-down of the band's hidden buttons; null when nothing is hidden.
    [[nodiscard]] std::unique_ptr<CMenuXP> BuildChevronMenu(const QWidget* child) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Band;
    void Relayout();
    [[nodiscard]] Band* Find(const QWidget* child) const;
    void DropDown(Band& band);

    std::vector<std::unique_ptr<Band>> m_bands;
    bool m_inLayout = false;
};

} // namespace krel
