#include "platform/SharedLibrary.h"

#include "platform/Descriptor.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Kernels since 6.3 let a system refuse to execute memory files unless they are created
// executable; older C libraries do not name the flag yet.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace krel {
namespace {

void SetError(std::string* error, std::string text) {
    if (error != nullptr)
        *error = std::move(text);
}

std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

int CreateMemoryFile(std::string_view name) {
    const std::string label = "krel-" + std::string(name.substr(0, 200));
    const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    int fd = ::memfd_create(label.c_str(), flags | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) // a kernel that does not know the flag
        fd = ::memfd_create(label.c_str(), flags);
    return fd;
}

std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// What the loader says when it refuses a file.
std::string LoaderError() {
    const char* reason = ::dlerror();
    return reason != nullptr ? reason : "the object cannot be loaded";
}

} // namespace

std::unique_ptr<CSharedLibrary> CSharedLibrary::LoadFromPrivateFile(std::string_view image,
                                                                    std::string* error) {
    constexpr std::string_view kForbidden =
        "the system forbids code in memory files (vm.memfd_noexec), and ";
    const std::string folder = RuntimeFolder();
    if (folder.empty()) {
        SetError(error, std::string(kForbidden) + "there is no private runtime folder (" +
                            RuntimeFolderPath() + ") to load it from instead");
        return nullptr;
    }
    Descriptor written(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0500));
    if (written.Get() < 0) {
        SetError(error, std::string(kForbidden) + "no unnamed file can be made in the runtime " +
                            "folder " + folder + " (" + std::strerror(errno) + ")");
        return nullptr;
    }
    struct statvfs filesystem {};
    if (::fstatvfs(written.Get(), &filesystem) == 0 && (filesystem.f_flag & ST_NOEXEC) != 0) {
        SetError(error, std::string(kForbidden) + "the runtime folder " + folder +
                            " is on a file system that forbids code too (noexec)");
        return nullptr;
    }
    if (!WriteDescriptor(written.Get(), image)) {
        SetError(error, SystemError("write"));
        return nullptr;
    }
    // From here on nobody holds the file open for writing: the loader maps it read-only.
    Descriptor readOnly(::open(DescriptorPath(written.Get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (readOnly.Get() < 0 || !written.Close()) {
        SetError(error, SystemError("reopening"));
        return nullptr;
    }
    void* handle =
        ::dlopen(DescriptorPath(readOnly.Get()).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        SetError(error, LoaderError());
        return nullptr;
    }
    // The file is never closed, as a memory file is not: see the header.
    (void)readOnly.Release();
    return std::unique_ptr<CSharedLibrary>(new CSharedLibrary(handle));
}

std::unique_ptr<CSharedLibrary>
CSharedLibrary::LoadFromImage(std::string_view image, std::string_view name, std::string* error) {
    const int fd = CreateMemoryFile(name);
    if (fd < 0) {
        // Refused by the system's policy, not for want of memory or descriptors.
        if (errno == EACCES || errno == EPERM)
            return LoadFromPrivateFile(image, error);
        SetError(error, SystemError("memfd_create"));
        return nullptr;
    }
    auto fail = [&](std::string text) -> std::unique_ptr<CSharedLibrary> {
        SetError(error, std::move(text));
        ::close(fd);
        return nullptr;
    };
    if (!WriteDescriptor(fd, image))
        return fail(SystemError("write"));
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    if (::fcntl(fd, F_ADD_SEALS, kSeals) != 0)
        return fail(SystemError("sealing"));
    void* handle = ::dlopen(DescriptorPath(fd).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr)
        return fail(LoaderError());
    // The memory file is never closed: see the header.
    return std::unique_ptr<CSharedLibrary>(new CSharedLibrary(handle));
}

std::unique_ptr<CSharedLibrary> CSharedLibrary::LoadSystemLibrary(const std::string& name,
                                                                  std::string* error) {
    return LoadProgramPart(name, error);
}

std::unique_ptr<CSharedLibrary> CSharedLibrary::LoadProgramPart(const std::string& path,
                                                                std::string* error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        SetError(error, LoaderError());
        return nullptr;
    }
    return std::unique_ptr<CSharedLibrary>(new CSharedLibrary(handle));
}

CSharedLibrary::~CSharedLibrary() {
    ::dlclose(m_handle);
}

void* CSharedLibrary::Symbol(const char* name) const {
    return ::dlsym(m_handle, name);
}

} // namespace krel
