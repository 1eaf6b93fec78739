#pragma once

// What the platform layer's own sources share about open files: a descriptor closed on scope
// exit, the bounded read of a whole open file, and the write of all of a text. Not for the
// libraries above the platform.

#include "platform/Files.h"

#include <cstddef>
#include <dirent.h>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace krel {

// Closes the descriptor on scope exit.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    // Hands the descriptor over to the caller, who closes it from now on.
    [[nodiscard]] int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The names of a folder's entries that end with the suffix, in byte order, "." and ".." never;
// the listing is read to its end and closed (null: nothing).
[[nodiscard]] std::vector<std::string> ListedEntries(DIR* listing, std::string_view suffix);

// Reads the whole open file, refusing more than maxBytes (also when the file grows while it is
// read). expectedSize (the file's size when it was opened) sizes the buffer once, so a large
// file (a plug-in of several MiB) is read straight into place, without copies as the buffer
// grows; a file that grew or shrank since is still read whole, up to maxBytes.
[[nodiscard]] FileStatus ReadDescriptor(int fd, std::size_t maxBytes, std::string& out,
                                        int* errorNumber, std::size_t expectedSize = 0);

// Writes every byte of data, going on after an interrupted or short write; false (errno set)
// when the system refuses a write.
[[nodiscard]] bool WriteDescriptor(int fd, std::string_view data);

// Reads the whole open file in pieces of at most kReadPieceBytes, handing each to consume in
// order as soon as it is read, through one buffer that is used again for every piece: nothing
// of the file's size is ever held in memory here. More than maxBytes is refused (TooLarge, after
// the pieces up to the limit were handed on). consume returning false stops the read (Ok).
inline constexpr std::size_t kReadPieceBytes = std::size_t{64} << 10;
[[nodiscard]] FileStatus
ReadDescriptorInPieces(int fd, std::size_t maxBytes,
                       const std::function<bool(std::string_view)>& consume, int* errorNumber);

} // namespace krel
