#pragma once

// The key-generation wizard on Qt: a modal sheet with a headline, the six pages over
// CKeyGenWizardModel and the buttons Back, Next, Finish and Cancel, whose states the model
// gives. The pages:
//   CKeyGenWelcome        (dialog 560) texts 241, 242 and the welcome picture (bitmap 531)
//   CKeyGenAdvanced       (588) scheme list, key name, service list, editable account list
//   CKeyGenEnterPassword  (561) the policy, two hidden entries, the hide box, a 0-8 length bar
//   CKeyGenRandom         (563) the area that counts mouse moves and key presses, a 0-256 bar
//   CKeyGenMakeIt         (562) the announcement, a 0-10 bar on the 100 ms ticks, the outcome
//   CKeyGenEnd            (564) the fingerprint
//
// Each page starts with the keyboard focus on its first field (a page without one: on Next or
// Finish, or on the page while neither may be pressed), and Enter in a field presses Next or
// Finish, never Cancel: a user who types and presses Enter goes from page to page without
// the mouse.
//
// RunKeyGenerationWizard is what the main window calls (its key-generation command and the
// start-up log-in that finds no secret key): it runs the wizard and, on Finish, stores the new
// key in the keyring.

#include "gui/keygen/KeyGenWizardModel.h"
#include "gui/shared/QtMessageBoxes.h"

#include <QDialog>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace krel {

class CKrelDoc;
class CTransparentBitmap;

inline constexpr int kBitmapWizardWelcome = 531;
inline constexpr int kDialogKeyGenWelcome = 560;
inline constexpr int kDialogKeyGenPassword = 561;
inline constexpr int kDialogKeyGenMakeIt = 562;
inline constexpr int kDialogKeyGenRandom = 563;
inline constexpr int kDialogKeyGenEnd = 564;
inline constexpr int kDialogKeyGenAdvanced = 588;

// A page: its headline and subtitle, and what it shows of the model.
class CKeyGenPage : public QWidget {
    Q_OBJECT
public:
    CKeyGenPage(QWidget* parent, unsigned titleText, unsigned subtitleText, int dialogId);
    [[nodiscard]] unsigned TitleText() const { return m_title; }
    [[nodiscard]] unsigned SubtitleText() const { return m_subtitle; }
    [[nodiscard]] int DialogId() const { return m_dialogId; }
    // Shows the model's state.
    virtual void Load(CKeyGenWizardModel& model) { (void)model; }
    // Hands what the user entered to the model before Next.
    virtual void Store(CKeyGenWizardModel& model) { (void)model; }
    // Where the keyboard focus goes when the page is entered; none for a page without a field.
    [[nodiscard]] virtual QWidget* FirstField() const { return nullptr; }

private:
    unsigned m_title;
    unsigned m_subtitle;
    int m_dialogId;
};

class CKeyGenWelcome : public CKeyGenPage {
    Q_OBJECT
public:
    explicit CKeyGenWelcome(QWidget* parent);
    CTransparentBitmap* picture = nullptr;
};

class CKeyGenAdvanced : public CKeyGenPage {
    Q_OBJECT
public:
    CKeyGenAdvanced(QWidget* parent, CKeyGenWizardModel& model);
    void Load(CKeyGenWizardModel& model) override;
    [[nodiscard]] QWidget* FirstField() const override;
    QComboBox* schemes = nullptr;
    QLineEdit* name = nullptr;
    QComboBox* services = nullptr;
    QComboBox* accounts = nullptr;

private:
    bool m_loading = false;
};

class CKeyGenEnterPassword : public CKeyGenPage {
    Q_OBJECT
public:
    explicit CKeyGenEnterPassword(QWidget* parent);
    ~CKeyGenEnterPassword() override;
    void Load(CKeyGenWizardModel& model) override;
    void Store(CKeyGenWizardModel& model) override;
    [[nodiscard]] QWidget* FirstField() const override;
    QLabel* policy = nullptr;
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
    QCheckBox* hide = nullptr;
    QProgressBar* length = nullptr;
};

class CKeyGenRandom : public CKeyGenPage {
    Q_OBJECT
public:
    CKeyGenRandom(QWidget* parent, CKeyGenWizardModel& model);
    void Load(CKeyGenWizardModel& model) override;
    [[nodiscard]] QWidget* FirstField() const override;
    // Moves over it are counted, and so are keys pressed while it has the focus (except those
    // that move the focus, press a button or cancel, and a held key's repeats).
    QWidget* area = nullptr;
    QProgressBar* words = nullptr;
    QLabel* status = nullptr;

signals:
    void EntropyChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] static bool CountsAsEntropy(int key);

    CKeyGenWizardModel& m_model;
};

class CKeyGenMakeIt : public CKeyGenPage {
    Q_OBJECT
public:
    explicit CKeyGenMakeIt(QWidget* parent);
    void Load(CKeyGenWizardModel& model) override;
    QLabel* announcement = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
};

class CKeyGenEnd : public CKeyGenPage {
    Q_OBJECT
public:
    explicit CKeyGenEnd(QWidget* parent);
    void Load(CKeyGenWizardModel& model) override;
    QLabel* fingerprint = nullptr;
};

class CKeyGenWizard : public QDialog {
    Q_OBJECT
public:
    // serviceNames: the configured services; boxes: where messages go (null: boxes over the
    // wizard); options.generate and options.millisField for tests.
    CKeyGenWizard(QWidget* parent, std::vector<std::string> serviceNames,
                  CMessageBoxes* boxes = nullptr, CKeyGenWizardModel::Options options = {});
    ~CKeyGenWizard() override;

    [[nodiscard]] CKeyGenWizardModel& Model() { return *m_model; }
    // Runs the wizard modally; on Finish the key goes into the keyring. 1 when cancelled, else
    // the keyring's result (-2 after the "Generation error" box).
    int Run(CKrelDoc& keyring);
    // The keyring Finish stores into (Run sets it).
    void SetKeyring(CKrelDoc* keyring) { m_keyring = keyring; }
    [[nodiscard]] int Result() const { return m_result; }

    [[nodiscard]] QPushButton* BackButton() const { return m_back; }
    [[nodiscard]] QPushButton* NextButton() const { return m_next; }
    [[nodiscard]] QPushButton* FinishButton() const { return m_finish; }
    [[nodiscard]] QPushButton* CancelButton() const { return m_cancel; }
    [[nodiscard]] QLabel* Headline() const { return m_headline; }
    [[nodiscard]] CKeyGenPage* CurrentPage() const;
    CKeyGenWelcome* welcome = nullptr;
    CKeyGenAdvanced* advanced = nullptr;
    CKeyGenEnterPassword* password = nullptr;
    CKeyGenRandom* random = nullptr;
    CKeyGenMakeIt* makeIt = nullptr;
    CKeyGenEnd* end = nullptr;

public slots:
    void reject() override;

private:
    void OnNext();
    void OnBack();
    void OnFinish();
    void Refresh();
    // The focus to the page's first field, once each time a page is entered.
    void FocusPage();

    CQtMessageBoxes m_ownBoxes;
    std::unique_ptr<CKeyGenWizardModel> m_model;
    CKrelDoc* m_keyring = nullptr;
    int m_result = 1;
    QLabel* m_headline = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_header = nullptr;
    QStackedWidget* m_pages = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_focusedPage = -1;
};

// The main window's entry point: runs the wizard over the window and stores the new key in the
// keyring on Finish. 1 when cancelled, else the keyring's result; -2 (after the "Generation
// error" box) when the key could not be stored.
int RunKeyGenerationWizard(QWidget* parent, CKrelDoc& keyring,
                           std::vector<std::string> serviceNames);

} // namespace krel
