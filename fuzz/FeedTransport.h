#pragma once

// A transport without sockets for the fuzz targets: each side reads what the target has
// delivered to it so far, in reads of at most the size the target set, and reports its peer gone
// once told so and drained. What is written to a side is kept for the target to look at.

#include "session/AbstractNetIO.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace krel::fuzz {

class CFeedTransport : public CAbstractNetIO {
public:
    CFeedTransport() : CAbstractNetIO("Feed") {}

    void Deliver(Side side, const std::string& bytes) { Of(side).waiting += bytes; }
    void Hangup(Side side) { Of(side).hungUp = true; }
    // The most one read hands out (0: all that waits), as a slow link cuts a stream.
    void SetReadLimit(size_t bytes) { m_readLimit = bytes; }
    // What was written to a side since the last call.
    std::string TakeWritten(Side side) {
        std::string out;
        out.swap(Of(side).written);
        return out;
    }
    // How many bytes were written to a side since they were last taken.
    size_t WrittenBytes(Side side) const { return Of(side).written.size(); }
    // What was delivered to a side and not read yet.
    std::string_view Waiting(Side side) const { return Of(side).waiting; }

    int IsRemoteReadable() override { return Readable(Side::Remote); }
    int IsLocalReadable() override { return Readable(Side::Local); }
    bool IsConnected() const override { return IsLocalConnected() && IsRemoteConnected(); }
    bool IsLocalConnected() const override { return !m_local.closed; }
    bool IsRemoteConnected() const override { return !m_remote.closed; }
    void CloseLocal() override { m_local.closed = true; }
    void CloseRemote() override { m_remote.closed = true; }
    void CloseAll() override {
        CloseLocal();
        CloseRemote();
    }
    int ReadRemote(void* buffer, size_t size, size_t* count) override {
        return Read(Side::Remote, buffer, size, count);
    }
    int ReadLocal(void* buffer, size_t size, size_t* count) override {
        return Read(Side::Local, buffer, size, count);
    }
    int WriteRemote(const void* bytes, size_t count) override {
        return Write(Side::Remote, bytes, count);
    }
    int WriteLocal(const void* bytes, size_t count) override {
        return Write(Side::Local, bytes, count);
    }
    int WriteRemoteText(std::string_view text) override {
        return Write(Side::Remote, text.data(), text.size());
    }
    int WriteLocalText(std::string_view text) override {
        return Write(Side::Local, text.data(), text.size());
    }

private:
    struct Stream {
        std::string waiting;
        std::string written;
        bool hungUp = false;
        bool closed = false;
    };
    Stream& Of(Side side) { return side == Side::Local ? m_local : m_remote; }
    const Stream& Of(Side side) const { return side == Side::Local ? m_local : m_remote; }
    int Readable(Side side) const {
        const Stream& s = Of(side);
        return !s.closed && (!s.waiting.empty() || s.hungUp) ? 1 : 0;
    }
    int Read(Side side, void* buffer, size_t size, size_t* count) {
        Stream& s = Of(side);
        if (count != nullptr)
            *count = 0;
        if (s.closed || (s.waiting.empty() && s.hungUp)) {
            s.closed = true;
            return 0;
        }
        size_t n = std::min(size, s.waiting.size());
        if (m_readLimit > 0)
            n = std::min(n, m_readLimit);
        if (count == nullptr && n != size)
            return 0; // an exact read of more than has come
        std::memcpy(buffer, s.waiting.data(), n);
        s.waiting.erase(0, n);
        if (count != nullptr)
            *count = n;
        return 1;
    }
    int Write(Side side, const void* bytes, size_t count) {
        Stream& s = Of(side);
        if (s.closed)
            return 0;
        s.written.append(static_cast<const char*>(bytes), count);
        return 1;
    }

    Stream m_local;
    Stream m_remote;
    size_t m_readLimit = 0;
};

} // namespace krel::fuzz
