// Feeds arbitrary bytes to the plug-in signature check as a plug-in file's content: the check
// must never read outside the file, and whatever it accepts must be a prefix of the file that
// ends where the trailer begins (nothing after the signature is ever taken as content).

#include "crypto/PluginSignature.h"
#include "fuzz/FuzzGoal.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

krel::fuzz::CFuzzGoal g_trailer("a signature trailer found and taken off");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace krel;
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    const std::string_view stripped = StripSignatureTrailer(image);
    if (stripped.data() != image.data() || stripped.size() > image.size())
        std::abort();
    if (stripped.size() < image.size())
        g_trailer.Reached();
    const auto content = VerifyPluginSignature(image);
    if (content && (content->data() != image.data() || content->size() != stripped.size() ||
                    image.size() - content->size() > kSignatureWindow))
        std::abort();
    return 0;
}
