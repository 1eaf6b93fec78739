// Feeds arbitrary bytes to the certificate plug-in's reader of enveloped data, as a peer's sealed
// session key arrives in a negotiation. Every recipient the message names is given one RSA key
// (the seeds' recipient's), so that the key block, the content cipher and the padding are read
// as well. The reader must never read outside the message, and what it gives back is never
// longer than the message.

#include "fuzz/FuzzGoal.h"
#include "pkikeyring/Der.h"
#include "pkikeyring/EnvelopedData.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

krel::fuzz::CFuzzGoal g_opened("a sealed key opened for its recipient");

// The key of the recipient of the seed messages in fuzz/corpus/fuzz_enveloped_data (made by
// openssl cms -encrypt for its certificate): a throw-away 1024-bit RSA key for this fuzz target
// only, so that the seeds open whole and their mutations reach the content cipher and padding.
constexpr const char* kRecipientKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdQIBADANBgkqhkiG9w0BAQEFAASCAl8wggJbAgEAAoGBAMGsjWzxOpyPlqHK\n"
    "hocMRoSKCFyCXS1d74FHs6P7h5jj6OfVE1UQrP1bLt1iMApdzkPhvFtnrREK59Kp\n"
    "ZtS4NYVxwmZq2q/0fB1Y+jWofuz2X8HaI7NulYPWb3S3zP1Gchs9weysSe+7VWjQ\n"
    "4T+uXwR4fjQ39wcyRVoEJ1qAepaHAgMBAAECgYAbHeXPUxc5xID6tjiPwBA/jnQN\n"
    "P9N7/qMCHt/wHc+mgIKjsxm511PhRVsSdCT1zpyKtJiC08lPkY9T15QmRIR5pEZz\n"
    "F8oDgRcSWDjRTpv3YgHypLyYAtX6od3fibFkdjupv5EpZ7KBj2kC+0HovCKWKtb4\n"
    "uU5RRYccoZyzcmItgQJBAOcaS7Rw5uqHU1MBf5pJtf57IUQg1TcPhtUfFpH0YXMm\n"
    "Ah1OhD9O0Kn0axIN/+pO7pS/iQZTwv4/5qUz2YuWN38CQQDWif2/MsnYVgEr02VG\n"
    "wFGVpuWWs7naSSC4UP+G6IG49Q3giXoIqLqUGNVzslQhfLca8+l02FBfFiE3aMLS\n"
    "z2T5AkAKMcvDIvPcxqlzUO6bFMNVfYMDKVueeS3eeueY+qnN1ZBkUJFe5ZAo3yJW\n"
    "Ao4WfPLjVuupfspsQs9e3EGteavrAkAXg5JTNW7YDj0cn5PXGFcYzu0VAmfZW/CB\n"
    "IyeOksc9DWbS+F5uuoeQmdQzVRVRgkjTZG5vBxJwCY3kc8/+qQqJAkAlzTlWYgyR\n"
    "SIxa42zjpuvndOrW0vtxqXdcoNbwjD6RQzK7PYMNTKE4ZRCzKFiD8/Mn7V8+2TTS\n"
    "vsPw5UEtS7zK\n"
    "-----END PRIVATE KEY-----\n";

// Walks every element the DER reader finds, strings joined as the reader joins them.
void Walk(std::string_view content, int depth) {
    if (depth > 32)
        return;
    const auto elements = krel::pki::der::ReadAll(content);
    if (!elements)
        return;
    for (const auto& element : *elements) {
        if (element.content.data() < content.data() ||
            element.content.data() + element.content.size() > content.data() + content.size())
            std::abort();
        if (element.Constructed())
            Walk(element.content, depth + 1);
        (void)krel::pki::der::StringBytes(element);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace krel::pki;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    Walk(message, 0);
    const auto content =
        OpenEnveloped(message, [](const RecipientId&, std::string& key, CertificatePtr&) {
            key = kRecipientKey;
            return true;
        });
    if (content && content->size() > size)
        std::abort();
    if (content)
        g_opened.Reached();
    return 0;
}
