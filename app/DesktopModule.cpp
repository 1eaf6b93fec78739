#include "app/DesktopModule.h"

#include "platform/Paths.h"
#include "platform/SharedLibrary.h"

#include <cstdlib>

namespace krel {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

std::vector<std::string> DesktopModuleCandidates(const std::string& programFolder) {
    // Beside the program in the build tree; after an install the program is in the binary
    // folder and the module in the program's own folder of the library folder.
    return {programFolder + "/" + kDesktopModuleName,
            programFolder + "/" + KREL_DESKTOP_MODULE_FROM_BINDIR + "/" + kDesktopModuleName};
}

std::unique_ptr<CKrelAppParts> LoadDesktopParts(int& argc, char** argv, std::string& error) {
    error.clear();
    for (const std::string& path : DesktopModuleCandidates(ProgramFolder())) {
        std::string reason;
        std::unique_ptr<CSharedLibrary> module = CSharedLibrary::LoadProgramPart(path, &reason);
        if (!module) {
            if (error.empty())
                error = reason;
            continue;
        }
        auto* const factory = module->FindFunction<DesktopPartsFactory>(kDesktopPartsFactory);
        if (factory == nullptr) {
            error = path + ": no " + kDesktopPartsFactory;
            continue;
        }
        // The module's code stays mapped (CSharedLibrary never unmaps); the parts it made are
        // destroyed through their own virtual destructor.
        return std::unique_ptr<CKrelAppParts>(factory(&argc, argv));
    }
    return nullptr;
}

} // namespace krel
