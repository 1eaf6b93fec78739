#pragma once

// The certificate view as a Qt dialog: three pages (general, details, certification path)
// laid out from the texts of CCertificateView, and an OK button.

#include <memory>

class QDialog;
class QWidget;

namespace krel::pki {

class CCertificateView;

// The dialog, not yet shown.
std::unique_ptr<QDialog> MakeCertificateViewDialog(QWidget* parent, const CCertificateView& view);

// Shows the view modally over the parent (the certificate keys' viewer). Does nothing in a
// process without a widget application (the program without its desktop interface).
void ShowCertificateViewDialog(QWidget* parent, const CCertificateView& view);

} // namespace krel::pki
