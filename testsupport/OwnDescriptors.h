#pragma once

// The open descriptors of the test's own process whose link in /proc/self/fd begins with a
// given text (a folder, "/memfd:krel-"), with what they lead to.
//
// Header-only; for tests only. A descriptor that another thread closes meanwhile is passed over.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace krel::testsupport {

struct OwnDescriptor {
    int fd = -1;
    std::string target;
};

inline std::vector<OwnDescriptor> OwnDescriptorsLeadingTo(std::string_view prefix) {
    std::vector<OwnDescriptor> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || !target.starts_with(prefix))
            continue;
        found.push_back({std::stoi(entry.path().filename().string()), std::move(target)});
    }
    return found;
}

} // namespace krel::testsupport
