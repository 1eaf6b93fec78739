#pragma once

// A page of the setup wizard, as plain logic: the values it collects, where Back and Next lead,
// and which buttons it offers. The Qt view of a page (setupguide/*View.h) shows the fields and
// hands the user's input back.

#include <optional>
#include <string>

namespace krel {

class CMyPropertySheet;

// The kinds of page, so that a page can find another of a kind in the sheet.
enum class WizardPageClass {
    CustomText,
    Balloons,
    Proxy,
    ProxySettings,
    IMClients,
    OtherMSN,
};

// The buttons a page offers: Back, and Next or Finish.
struct WizardButtons {
    bool back = false;
    bool next = false;
    bool finish = false;
    bool operator==(const WizardButtons&) const = default;
};

class CMyPropertyPage {
public:
    // chain: the page takes part in the navigation bookkeeping (pages after it count for
    // IsLast; pages reached from it remember it as their Back target).
    CMyPropertyPage(WizardPageClass pageClass, bool chain) : m_class(pageClass), m_chain(chain) {}
    virtual ~CMyPropertyPage() = default;
    CMyPropertyPage(const CMyPropertyPage&) = delete;
    CMyPropertyPage& operator=(const CMyPropertyPage&) = delete;

    [[nodiscard]] WizardPageClass PageClass() const { return m_class; }
    // True for pages whose choice decides which pages follow (CWizardUserChoice).
    [[nodiscard]] virtual bool IsUserChoice() const { return false; }

    [[nodiscard]] bool Chain() const { return m_chain; }
    void SetChain(bool chain) { m_chain = chain; }
    // Sheet index of the page Back and Next go to; -1 for the page before or after in the
    // sheet's order.
    [[nodiscard]] int BackIndex() const { return m_backIndex; }
    void SetBackIndex(int index) { m_backIndex = index; }
    [[nodiscard]] int NextIndex() const { return m_nextIndex; }
    void SetNextIndex(int index) { m_nextIndex = index; }

    // The sheet the page was added to (set by CMyPropertySheet::AddPage).
    void AttachTo(CMyPropertySheet* sheet) { m_sheet = sheet; }

    // The page becomes the active one: the sheet's title and the buttons are set.
    virtual void OnSetActive();
    // The page is about to be left (Back, Next or Finish): what the user typed becomes the
    // page's values. A message when a value is not valid; the page is not left then.
    [[nodiscard]] virtual std::optional<std::string> OnKillActive() { return std::nullopt; }
    virtual void OnWizardNext();
    virtual void OnWizardBack();

    // No earlier page takes part in the chain and Back has no target of its own.
    [[nodiscard]] bool IsFirst() const;
    // No later page takes part in the chain and Next has no target of its own.
    [[nodiscard]] bool IsLast() const;
    // Back unless IsFirst; Finish when IsLast and Next has no target, otherwise Next.
    virtual void UpdateButtons();

protected:
    [[nodiscard]] CMyPropertySheet& Sheet() const { return *m_sheet; }
    [[nodiscard]] bool HasSheet() const { return m_sheet != nullptr; }
    // This page's index in its sheet.
    [[nodiscard]] int Index() const;
    // Back unless IsFirst, and Finish or Next.
    void SetButtons(bool finish);

private:
    WizardPageClass m_class;
    bool m_chain;
    int m_backIndex = -1;
    int m_nextIndex = -1;
    CMyPropertySheet* m_sheet = nullptr;
};

} // namespace krel
