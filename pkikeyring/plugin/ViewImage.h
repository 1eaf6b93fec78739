#pragma once

// The image of the certificate view's module (widgets/ViewModule.cpp), carried inside the plug-in.

#include <string_view>

namespace krel::pki {

std::string_view CertificateViewModuleImage();

} // namespace krel::pki
