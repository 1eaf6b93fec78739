/*
 * Implements the buffer's setters, appenders and trimming on top of its single std::string member.
 * The 32-bit length limit is enforced in two ways: the string-taking constructor, SetString and
 * assignment from a string rvalue throw std::length_error through CheckLength, while
 * SetData(std::string&&) and Append return false and leave the buffer unchanged. operator+ builds
 * the concatenation in one string, reserved once, and moves it into a new buffer.
 */
#include "foundation/DataBuffer.h"

#include <algorithm>
#include <stdexcept>

namespace krel {
namespace {

// kMaxLength is the largest uint32_t, so a size of 4294967295 passes and 4294967296 throws.
void CheckLength(size_t length) {
    if (length > CDataBuffer::kMaxLength)
        throw std::length_error("CDataBuffer: more than 4 GiB");
}

} // namespace

// The check runs before the move, so a rejected string is still whole in the caller's hands when
// the exception leaves.
CDataBuffer::CDataBuffer(std::string&& bytes) {
    CheckLength(bytes.size());
    m_bytes = std::move(bytes);
}

CDataBuffer& CDataBuffer::operator=(const CDataBuffer& other) {
    if (this != &other)
        m_bytes = other.m_bytes;
    return *this;
}

CDataBuffer& CDataBuffer::operator=(CDataBuffer&& other) noexcept {
    if (this != &other) {
        m_bytes = std::move(other.m_bytes);
        // A moved-from std::string is only guaranteed valid, not empty, so other is cleared
        // explicitly.
        other.m_bytes.clear();
    }
    return *this;
}

// length is a uint32_t and cannot exceed the limit, so no check is needed; SetData(nullptr, 3)
// gives three zero bytes.
void CDataBuffer::SetData(const void* bytes, uint32_t length) {
    if (bytes == nullptr) {
        m_bytes.assign(length, '\0');
        return;
    }
    // std::string's assign copies correctly from inside the string itself.
    m_bytes.assign(static_cast<const char*>(bytes), length);
}

bool CDataBuffer::SetData(std::string&& bytes) {
    // Returning before the move keeps the caller's string intact on refusal.
    if (bytes.size() > kMaxLength)
        return false;
    m_bytes = std::move(bytes);
    return true;
}

void CDataBuffer::SetText(const char* text) {
    if (text == nullptr) {
        m_bytes.clear();
        return;
    }
    SetString(std::string_view(text));
}

void CDataBuffer::SetString(std::string_view text) {
    CheckLength(text.size());
    m_bytes.assign(text);
}

CDataBuffer& CDataBuffer::operator=(const char* text) {
    SetText(text);
    return *this;
}

CDataBuffer& CDataBuffer::operator=(const std::string& text) {
    SetString(text);
    return *this;
}

CDataBuffer& CDataBuffer::operator=(std::string&& text) {
    CheckLength(text.size());
    m_bytes = std::move(text);
    return *this;
}

bool CDataBuffer::Append(const CDataBuffer& other) {
    if (&other == this) {
        // A 10-byte buffer appended to itself becomes 20 bytes; the limit is checked against its
        // own size twice.
        if (!SumFits(m_bytes.size(), m_bytes.size()))
            return false;
        m_bytes.append(m_bytes); // std::string copies its own bytes correctly
        return true;
    }
    return Append(other.View());
}

bool CDataBuffer::Append(std::span<const uint8_t> bytes) {
    return Append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool CDataBuffer::Append(std::string_view bytes) {
    if (bytes.empty())
        return true;
    // For example, 4294967290 bytes plus 10 more exceed the limit, so the append is refused and
    // nothing changes.
    if (!SumFits(m_bytes.size(), bytes.size()))
        return false;
    m_bytes.append(bytes);
    return true;
}

void CDataBuffer::Clear() {
    // Swapping with a fresh string gives up the allocation, which clear() would keep.
    std::string().swap(m_bytes);
}

void CDataBuffer::RemoveFront(uint32_t count) {
    // The count is clamped to the size, so removing 10 from 4 bytes empties the buffer.
    m_bytes.erase(0, std::min<size_t>(count, m_bytes.size()));
}

int CDataBuffer::Truncate(uint32_t length) {
    // An equal length counts as success and leaves the bytes as they are.
    if (length > m_bytes.size())
        return 0;
    m_bytes.resize(length);
    return 1;
}

std::string CDataBuffer::Release() {
    std::string out;
    out.swap(m_bytes);
    return out;
}

CDataBuffer operator+(const CDataBuffer& first, const CDataBuffer& second) {
    // The check comes first, so the reserved sum can never exceed the limit.
    if (!CDataBuffer::SumFits(first.Length(), second.Length()))
        throw std::length_error("CDataBuffer: concatenation longer than 4 GiB");
    std::string bytes;
    bytes.reserve(first.Length() + second.Length());
    bytes.append(first.View());
    bytes.append(second.View());
    return CDataBuffer(std::move(bytes));
}

} // namespace krel
