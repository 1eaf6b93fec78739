// krel-sign: signs plug-ins with the system's signing key, in place.
//
//   krel-sign --key KEY.pem FILE...
//
// Each file gets the signature trailer the plug-in loader checks; a trailer it already has is
// replaced, so signing a file twice leaves one trailer. The file is replaced atomically and keeps
// its mode, less any write permission for group and others (the loader refuses such a file). The
// build runs this on every plug-in it makes, with the key pair it made for itself on its first
// configure (cmake/SigningKey.cmake); a release signs with its own key.

#include "crypto/PluginSignature.h"
#include "platform/Files.h"
#include "platform/SecureWipe.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::size_t kMaxKeyFile = 64 * 1024;

int Usage() {
    std::fprintf(stderr, "usage: krel-sign --key KEY.pem FILE...\n");
    return 2;
}

bool SignFile(const std::string& path, const CryptoPP::PK_Signer& signer) {
    std::string image;
    int error = 0;
    if (krel::ReadFileCapped(path, krel::kMaxPluginFileSize, image, &error) !=
        krel::FileStatus::Ok) {
        std::fprintf(stderr, "krel-sign: cannot read %s: %s\n", path.c_str(), std::strerror(error));
        return false;
    }
    struct stat info {};
    const unsigned mode =
        (::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755) & ~022u;
    const std::string_view content = krel::StripSignatureTrailer(image);
    const auto trailer = krel::MakeSignatureTrailer(content, signer);
    if (!trailer) {
        std::fprintf(stderr,
                     "krel-sign: cannot sign %s (too short, or it holds the start marker near its "
                     "end)\n",
                     path.c_str());
        return false;
    }
    std::string signedFile(content);
    signedFile.append(*trailer);
    if (krel::WriteFileAtomically(path, signedFile, mode, &error) != krel::FileStatus::Ok) {
        std::fprintf(stderr, "krel-sign: cannot write %s: %s\n", path.c_str(),
                     std::strerror(error));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "--key")
        return Usage();
    std::string pem;
    int error = 0;
    if (krel::ReadFileCapped(args[1], kMaxKeyFile, pem, &error) != krel::FileStatus::Ok) {
        std::fprintf(stderr, "krel-sign: cannot read the key %s: %s\n", args[1].c_str(),
                     std::strerror(error));
        return 1;
    }
    const auto signer = krel::CreateSignerFromPem(pem);
    krel::SecureWipeText(pem);
    if (!signer) {
        std::fprintf(stderr, "krel-sign: %s holds no RSA private key in PKCS #8 PEM form\n",
                     args[1].c_str());
        return 1;
    }
    bool ok = true;
    for (std::size_t i = 2; i < args.size(); ++i)
        ok = SignFile(args[i], *signer) && ok;
    return ok ? 0 : 1;
}
