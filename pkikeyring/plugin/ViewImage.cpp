#include "pkikeyring/plugin/ViewImage.h"

// The certificate view's module, built beside the plug-in and assembled into its read-only
// data as it is, byte for byte.
asm(".pushsection .rodata.krel_pki_view,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl krel_pki_view_image_begin\n"
    ".hidden krel_pki_view_image_begin\n"
    "krel_pki_view_image_begin:\n"
    ".incbin \"" KREL_PKI_VIEW_MODULE "\"\n"
    ".globl krel_pki_view_image_end\n"
    ".hidden krel_pki_view_image_end\n"
    "krel_pki_view_image_end:\n"
    ".popsection\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const char krel_pki_view_image_begin[];
__attribute__((visibility("hidden"))) extern const char krel_pki_view_image_end[];
}

namespace krel::pki {

std::string_view CertificateViewModuleImage() {
    return {krel_pki_view_image_begin,
            static_cast<std::size_t>(krel_pki_view_image_end - krel_pki_view_image_begin)};
}

} // namespace krel::pki
