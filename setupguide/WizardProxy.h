#pragma once

#include "setupguide/WizardUserChoice.h"

#include <array>
#include <cstdint>

namespace krel {

// The kind of Internet connection chosen in the wizard, one bit each (the choice bits of the
// proxy page, also the result of the Proxy switch).
enum class ProxyChoice : uint32_t {
    Unknown = 1, // let the main program use the settings of the default clients
    Direct = 2,
    HTTP = 4,
    SOCKS4 = 8,
    SOCKS5 = 16,
};

// The page where the user chooses the kind of Internet connection. HTTP and both SOCKS kinds
// pull in the proxy settings page; Unknown and Direct skip it.
class CWizardProxy : public CWizardUserChoice {
public:
    static constexpr const char* kIntroText =
        "Krel needs to know what kind of Internet connection you use. If you don't know, Krel "
        "will do its best to detect it.";

    struct Button {
        int controlId;
        const char* caption;
        ProxyChoice choice;
        int iconBitmap;
    };
    // The five buttons in their order on the page.
    static constexpr std::array<Button, 5> kButtons{{
        {1035, "Unknown", ProxyChoice::Unknown, 166},
        {1031, "Direct", ProxyChoice::Direct, 161},
        {1032, "HTTP", ProxyChoice::HTTP, 164},
        {1033, "SOCKS 4", ProxyChoice::SOCKS4, 165},
        {1034, "SOCKS 5", ProxyChoice::SOCKS5, 162},
    }};

    CWizardProxy();

    [[nodiscard]] ProxyChoice GetProxyChoice() const { return static_cast<ProxyChoice>(m_choice); }
    void SetProxyChoice(ProxyChoice choice) { m_choice = static_cast<uint32_t>(choice); }

    // A click on one of the buttons: that kind is chosen and the buttons follow.
    void OnChoiceClicked(ProxyChoice choice);
    // Back unless IsFirst; Finish only for Unknown or Direct on the last page, else Next.
    void UpdateButtons() override;
};

} // namespace krel
