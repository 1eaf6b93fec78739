#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace krel {

// An owned byte buffer for raw network data, HTTP bodies and message bodies. Its length is a
// 32-bit number: operations that would make it longer are refused. The bytes live in a
// std::string, so a byte text moves in and out without being copied, and a buffer that is
// filled again keeps its block (only Clear lets it go).
class CDataBuffer {
public:
    static constexpr size_t kMaxLength = std::numeric_limits<uint32_t>::max();

    CDataBuffer() = default;
    // A copy of length bytes, or length zero bytes when bytes is null.
    CDataBuffer(const void* bytes, uint32_t length) { SetData(bytes, length); }
    // Takes the bytes over without copying. Throws std::length_error beyond the 32-bit length.
    explicit CDataBuffer(std::string&& bytes);
    explicit CDataBuffer(std::string_view text) { SetString(text); }
    CDataBuffer(const CDataBuffer&) = default;
    CDataBuffer(CDataBuffer&&) noexcept = default;
    CDataBuffer& operator=(const CDataBuffer& other);
    CDataBuffer& operator=(CDataBuffer&& other) noexcept;
    virtual ~CDataBuffer() = default;

    // Replaces the contents with a copy of length bytes, or with length zero bytes when bytes is
    // null. The bytes may lie inside this buffer.
    void SetData(const void* bytes, uint32_t length);
    // Replaces the contents with the text's bytes, without copying. False (and unchanged) when
    // the text is longer than the 32-bit length allows.
    [[nodiscard]] bool SetData(std::string&& bytes);
    // A copy of the text without a terminating NUL; null gives an empty buffer. SetString throws
    // std::length_error beyond the 32-bit length.
    void SetText(const char* text);
    void SetString(std::string_view text);
    CDataBuffer& operator=(const char* text);
    CDataBuffer& operator=(const std::string& text);
    // Takes the text's bytes over without copying (std::length_error beyond the 32-bit length).
    CDataBuffer& operator=(std::string&& text);

    // Appends the other buffer's bytes (appending a buffer to itself doubles it). False, and
    // nothing changes, when the sum would not fit the 32-bit length.
    [[nodiscard]] bool Append(const CDataBuffer& other);
    [[nodiscard]] bool Append(std::span<const uint8_t> bytes);
    [[nodiscard]] bool Append(std::string_view bytes);

    // Empties the buffer and lets its block go.
    void Clear();
    // Drops the first count bytes (all of them when count is larger).
    void RemoveFront(uint32_t count);
    // Shortens the buffer, keeping its block: 1 when length is not greater than the current
    // length, else 0 and unchanged.
    int Truncate(uint32_t length);
    // The bytes as a string of exactly Length() characters, NUL bytes included.
    std::string ToString() const { return m_bytes; }

    uint32_t Length() const { return static_cast<uint32_t>(m_bytes.size()); }
    bool IsEmpty() const { return m_bytes.empty(); }
    // The first byte, or null when the buffer is empty.
    const uint8_t* Data() const {
        return m_bytes.empty() ? nullptr : reinterpret_cast<const uint8_t*>(m_bytes.data());
    }
    uint8_t* Data() {
        return m_bytes.empty() ? nullptr : reinterpret_cast<uint8_t*>(m_bytes.data());
    }
    std::span<const uint8_t> Bytes() const { return {Data(), m_bytes.size()}; }
    // The bytes as a byte text, without a copy.
    std::string_view View() const { return m_bytes; }
    const std::string& AsString() const { return m_bytes; }
    // Moves the bytes out, leaving the buffer empty.
    std::string Release();

    bool operator==(const CDataBuffer& other) const { return m_bytes == other.m_bytes; }

    // Whether a buffer of length a and one of length b fit together in one buffer.
    static constexpr bool SumFits(size_t a, size_t b) {
        return a <= kMaxLength && b <= kMaxLength - a;
    }

private:
    std::string m_bytes;
};

// A new buffer holding a copy of the first followed by the second. Throws std::length_error when
// the sum does not fit the 32-bit length.
CDataBuffer operator+(const CDataBuffer& first, const CDataBuffer& second);

} // namespace krel
