#pragma once

#include "setupguide/MyPropertySheet.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QStackedWidget;

namespace krel {

class CWizardPageView;

// The wizard's window: the band of the sheet's background bitmap at its left, the active
// page's view beside it, and Back, Next or Finish, and Cancel beneath. It shows the sheet's
// logic (setupguide/MyPropertySheet.h) and hands it the buttons; a page that refuses to be
// left has its reason shown in a message box.
class CMyPropertySheetDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 580;
    static constexpr int kHeight = 400;

    explicit CMyPropertySheetDialog(CMyPropertySheet& sheet, QWidget* parent = nullptr);
    ~CMyPropertySheetDialog() override;

    [[nodiscard]] QPushButton* BackButton() const { return m_back; }
    [[nodiscard]] QPushButton* NextButton() const { return m_next; }
    [[nodiscard]] QPushButton* FinishButton() const { return m_finish; }
    [[nodiscard]] QPushButton* CancelButton() const { return m_cancel; }
    // The view of the page at a sheet index.
    [[nodiscard]] CWizardPageView* View(int index) const { return m_views.at(index); }
    [[nodiscard]] CWizardPageView* ActiveView() const;

    // Where a refused page change's reason goes; by default a warning box.
    void SetMessageHandler(std::function<void(const QString&)> handler) {
        m_showMessage = std::move(handler);
    }

    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Refresh();
    void Show(const std::optional<std::string>& refused);

    CMyPropertySheet& m_sheet;
    QStackedWidget* m_pages;
    std::vector<CWizardPageView*> m_views;
    QPushButton* m_back;
    QPushButton* m_next;
    QPushButton* m_finish;
    QPushButton* m_cancel;
    int m_shownIndex = -1;
    std::function<void(const QString&)> m_showMessage;
};

// Runs the wizard modally from its first page; the result (Cancel also when the window is
// closed).
[[nodiscard]] WizardResult RunWizardDialog(CMyPropertySheet& sheet);

// A failure of the setup, in a modal warning box under the wizard's caption.
void ShowFailure(const std::string& text);

} // namespace krel
