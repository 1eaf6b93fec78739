#pragma once

#include "setupguide/WizardPageView.h"

class QLineEdit;

namespace krel {

class CMyStatic;
class CWizardProxySettings;

// The proxy server's address, port, user and password; user and password only for the kinds
// that have them.
class CWizardProxySettingsView : public CWizardPageView {
    Q_OBJECT
public:
    static constexpr int kServerId = 1035;
    static constexpr int kPortId = 1036;
    static constexpr int kUserId = 1037;
    static constexpr int kPasswordId = 1038;

    CWizardProxySettingsView(CWizardProxySettings& page, QWidget* parent);
    void Refresh() override;
    [[nodiscard]] QLineEdit* Server() const { return m_server; }
    [[nodiscard]] QLineEdit* Port() const { return m_port; }
    [[nodiscard]] QLineEdit* User() const { return m_user; }
    [[nodiscard]] QLineEdit* Password() const { return m_password; }

private:
    CWizardProxySettings& m_page;
    QLineEdit* m_server;
    QLineEdit* m_port;
    QLineEdit* m_user;
    QLineEdit* m_password;
    CMyStatic* m_userLabel;
    CMyStatic* m_passwordLabel;
};

} // namespace krel
