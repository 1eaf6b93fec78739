/*
 * Loads shared objects, either from a path through the dynamic loader or from bytes held in
 * memory. For bytes, CImage::Create makes an anonymous memory file, or, where the system forbids
 * code in those, an unnamed file in the private runtime folder. Append writes the bytes, and
 * Complete freezes the file, either by sealing the memory file or by swapping the writable
 * descriptor for a read-only one. Load then gives the loader the file's /proc/self/fd path. Every
 * load uses RTLD_NODELETE, so an object stays mapped after its CSharedLibrary is destroyed.
 */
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
#include <utility>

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
    // The name only labels the file; it is cut to 200 bytes so the label stays within
    // memfd_create's name limit.
    const std::string label = "krel-" + std::string(name.substr(0, 200));
    // Sealing must be allowed at creation for Complete to seal the file later; close-on-exec keeps
    // the file out of started programs.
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
    // dlerror returns the last loader error and clears it, so it is read once, right after the
    // failing call.
    const char* reason = ::dlerror();
    return reason != nullptr ? reason : "the object cannot be loaded";
}

// Where memory files may not hold code: an unnamed file of the private runtime folder (see the
// header), open for writing until the image is complete; -1 with the reason in error.
int CreatePrivateFile(std::string* error) {
    constexpr std::string_view kForbidden =
        "the system forbids code in memory files (vm.memfd_noexec), and ";
    const std::string folder = RuntimeFolder();
    if (folder.empty()) {
        SetError(error, std::string(kForbidden) + "there is no private runtime folder (" +
                            RuntimeFolderPath() + ") to load it from instead");
        return -1;
    }
    // O_TMPFILE gives a file with no name in the folder, so nothing is left behind once the last
    // descriptor closes; mode 0500 lets the owner read the file when it is reopened read-only.
    Descriptor written(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0500));
    if (written.Get() < 0) {
        SetError(error, std::string(kForbidden) + "no unnamed file can be made in the runtime " +
                            "folder " + folder + " (" + std::strerror(errno) + ")");
        return -1;
    }
    struct statvfs filesystem {};
    // A failing fstatvfs is not an error; only a file system known to be noexec is refused.
    if (::fstatvfs(written.Get(), &filesystem) == 0 && (filesystem.f_flag & ST_NOEXEC) != 0) {
        SetError(error, std::string(kForbidden) + "the runtime folder " + folder +
                            " is on a file system that forbids code too (noexec)");
        return -1;
    }
    return written.Release();
}

} // namespace

std::unique_ptr<CSharedLibrary::CImage> CSharedLibrary::CImage::Create(std::string_view name,
                                                                       std::string* error) {
    const int fd = CreateMemoryFile(name);
    if (fd >= 0)
        return std::unique_ptr<CImage>(new CImage(fd, true));
    // Refused by the system's policy, not for want of memory or descriptors.
    if (errno != EACCES && errno != EPERM) {
        SetError(error, SystemError("memfd_create"));
        return nullptr;
    }
    const int privateFile = CreatePrivateFile(error);
    if (privateFile < 0)
        return nullptr;
    return std::unique_ptr<CImage>(new CImage(privateFile, false));
}

CSharedLibrary::CImage::~CImage() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CSharedLibrary::CImage::Append(std::string_view bytes, std::string* error) {
    // Refused once Complete has run, whether or not it succeeded; before that, each call appends
    // its bytes after those of earlier calls.
    if (m_complete) {
        SetError(error, "the image is complete");
        return false;
    }
    if (WriteDescriptor(m_fd, bytes))
        return true;
    SetError(error, SystemError("write"));
    return false;
}

bool CSharedLibrary::CImage::Complete(std::string* error) {
    // A second call reports the first one's outcome, since the descriptor is -1 only after
    // completing failed.
    if (m_complete) {
        if (m_fd < 0)
            SetError(error, "the image could not be completed");
        return m_fd >= 0;
    }
    m_complete = true;
    if (m_memoryFile) {
        // After these seals the size and contents cannot change and no seal can be removed, so the
        // loader maps exactly the bytes written.
        constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
        if (::fcntl(m_fd, F_ADD_SEALS, kSeals) != 0) {
            SetError(error, SystemError("sealing"));
            ::close(std::exchange(m_fd, -1));
            return false;
        }
        return true;
    }
    // From here on nobody holds the file open for writing: the loader maps it read-only.
    Descriptor readOnly(::open(DescriptorPath(m_fd).c_str(), O_RDONLY | O_CLOEXEC));
    // The file has no name, so it is reopened through /proc/self/fd; the writable descriptor is
    // closed only once the read-only one exists.
    if (readOnly.Get() < 0) {
        SetError(error, SystemError("reopening"));
        ::close(std::exchange(m_fd, -1));
        return false;
    }
    // If this close fails, readOnly closes its descriptor on return and the image keeps none, so a
    // later Complete reports failure.
    if (::close(std::exchange(m_fd, -1)) != 0) {
        SetError(error, SystemError("reopening"));
        return false;
    }
    m_fd = readOnly.Release();
    return true;
}

std::unique_ptr<CSharedLibrary> CSharedLibrary::Load(std::unique_ptr<CImage> image,
                                                     std::string* error) {
    // image must not be null; Complete is called here, so callers need not call it first.
    if (!image->Complete(error))
        return nullptr;
    const int fd = image->m_fd;
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at a later
    // call, and RTLD_LOCAL keeps the object's symbols from resolving objects loaded later.
    void* handle = ::dlopen(DescriptorPath(fd).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        // On failure the image is destroyed on return, which closes its descriptor.
        SetError(error, LoaderError());
        return nullptr;
    }
    // The file is never closed: see the header.
    image->m_fd = -1;
    return std::unique_ptr<CSharedLibrary>(new CSharedLibrary(handle));
}

std::unique_ptr<CSharedLibrary>
CSharedLibrary::LoadFromImage(std::string_view image, std::string_view name, std::string* error) {
    auto file = CImage::Create(name, error);
    if (!file || !file->Append(image, error))
        return nullptr;
    return Load(std::move(file), error);
}

std::unique_ptr<CSharedLibrary> CSharedLibrary::LoadSystemLibrary(const std::string& name,
                                                                  std::string* error) {
    // Loading by name leaves the search to the loader's own path rules.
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

// With RTLD_NODELETE the object stays mapped after dlclose, so pointers taken from Symbol remain
// valid.
CSharedLibrary::~CSharedLibrary() {
    ::dlclose(m_handle);
}

void* CSharedLibrary::Symbol(const char* name) const {
    // dlsym gives null for a name the object does not define.
    return ::dlsym(m_handle, name);
}

} // namespace krel
