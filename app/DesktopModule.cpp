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

std::unique_ptr<CKrelAppParts> LoadDesktopParts(int& argc, char** argv, std::string& error) {
    error.clear();
    // Among the program's own loadable files, in the build tree as after an install.
    const std::string path = ProgramLibraryFolder() + "/" + kDesktopModuleName;
    std::unique_ptr<CSharedLibrary> module = CSharedLibrary::LoadProgramPart(path, &error);
    if (!module)
        return nullptr;
    auto* const factory = module->FindFunction<DesktopPartsFactory>(kDesktopPartsFactory);
    if (factory == nullptr) {
        error = path + ": no " + kDesktopPartsFactory;
        return nullptr;
    }
    // The module's code stays mapped (CSharedLibrary never unmaps); the parts it made are
    // destroyed through their own virtual destructor.
    return std::unique_ptr<CKrelAppParts>(factory(&argc, argv));
}

} // namespace krel
