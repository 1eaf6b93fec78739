#include "platform/SharedLibrary.h"

#include "OwnDescriptors.h"
#include "TempHome.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

using SharedLibraryTest = ::testsupport::TempHomeTest;

// From here on this process may make no memory file: memfd_create fails with EPERM, as where the
// system's policy forbids code in memory files (vm.memfd_noexec = 2) refuses one made without
// MFD_NOEXEC_SEAL. False when the filter cannot be set.
bool ForbidMemoryFiles() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The descriptors of this process that lead into folder, with their access modes.
std::vector<int> AccessModesInto(const std::string& folder) {
    std::vector<int> modes;
    for (const auto& descriptor : testsupport::OwnDescriptorsLeadingTo(folder + "/"))
        modes.push_back(::fcntl(descriptor.fd, F_GETFL) & O_ACCMODE);
    return modes;
}

// Where memory files may not hold code, an image goes into an unnamed file of the private
// runtime folder. Once it is complete nothing holds that file open for writing any more, nothing
// more can be appended, and it loads; what the test program itself checks runs in a child
// process, which alone is kept from making memory files.
TEST_F(SharedLibraryTest, WithoutMemoryFilesAnImageIsAPrivateFileThatNobodyWritesOnceComplete) {
    std::ifstream file(KREL_SECOND_REGISTRY_MODULE, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(bytes.empty());
    const std::string runtime = m_home + "/run";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each step that fails ends the child with its own number.
        if (!ForbidMemoryFiles())
            ::_exit(10);
        std::string error;
        auto image = CSharedLibrary::CImage::Create("second_registry.so", &error);
        if (!image)
            ::_exit(11);
        if (!image->Append(bytes.substr(0, 1000)) || !image->Append(bytes.substr(1000)))
            ::_exit(12);
        if (AccessModesInto(runtime) != std::vector<int>{O_RDWR})
            ::_exit(13); // written through its one descriptor
        if (!image->Complete(&error))
            ::_exit(14);
        if (AccessModesInto(runtime) != std::vector<int>{O_RDONLY})
            ::_exit(15); // no descriptor left to write it through
        if (image->Append("more", &error) || error.empty())
            ::_exit(16);
        const auto library = CSharedLibrary::Load(std::move(image), &error);
        if (!library || library->Symbol("SecondRegistryWrite") == nullptr)
            ::_exit(17);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failed step (see the test)";
}

} // namespace
} // namespace krel
