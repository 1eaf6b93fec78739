#pragma once

// The reading side of a blocking connection as a real client or server has one, for the
// benchmarks' own clients and servers: each receive takes whatever has come into the free end
// of one buffer of a fixed size, and lines (or other units) are cut from what is held.

#include "platform/Socket.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace krel::testsupport {

class BufferedSocketReader {
public:
    BufferedSocketReader(int fd, size_t capacity) : m_fd(fd), m_buffer(capacity) {}

    // The next whole line (with its line end), or false when the connection failed or a line
    // does not fit the buffer. The line stays valid until the next Fill.
    bool ReadLine(std::string_view& line) {
        for (;;) {
            const char* begin = m_buffer.data() + m_start;
            if (const void* lf = std::memchr(begin, '\n', m_end - m_start)) {
                const size_t length = static_cast<const char*>(lf) - begin + 1;
                line = std::string_view(begin, length);
                m_start += length;
                return true;
            }
            if (!Fill())
                return false;
        }
    }

    // The bytes held and not yet taken.
    std::string_view Held() const {
        return std::string_view(m_buffer.data() + m_start, m_end - m_start);
    }
    // Takes the first n held bytes (n at most Held().size()).
    void Take(size_t n) { m_start += n; }

    // One receive into the free end of the buffer (what is held moves to the front first);
    // false when the buffer is full, or the receive failed or found the connection closed.
    bool Fill() {
        if (m_start > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
            m_end -= m_start;
            m_start = 0;
        }
        if (m_end == m_buffer.size())
            return false;
        const IoResult r =
            SocketRecvBlocking(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (r.status != IoStatus::Ok)
            return false;
        m_end += r.bytes;
        return true;
    }

private:
    int m_fd;
    std::vector<char> m_buffer;
    size_t m_start = 0;
    size_t m_end = 0;
};

} // namespace krel::testsupport
