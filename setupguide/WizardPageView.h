#pragma once

#include <QWidget>

namespace krel {

class CMyPropertyPage;

// The Qt face of a wizard page: shows the page's values and hands the user's input to it at
// once. White, like every page of the wizard.
class CWizardPageView : public QWidget {
    Q_OBJECT
public:
    // The size of the area a page has in the sheet.
    static constexpr int kWidth = 378;
    static constexpr int kHeight = 324;

    explicit CWizardPageView(QWidget* parent = nullptr);

    // Shows the page's current values (the page was just made active).
    virtual void Refresh() = 0;
};

// The view of a page, by the page's class.
[[nodiscard]] CWizardPageView* CreatePageView(CMyPropertyPage& page, QWidget* parent);

} // namespace krel
