#include "foundation/DataBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace krel {

CDataBuffer& CDataBuffer::operator=(const CDataBuffer& other) {
    // Copying into a fresh vector first keeps self-assignment harmless.
    if (this != &other)
        m_bytes = other.m_bytes;
    return *this;
}

CDataBuffer& CDataBuffer::operator=(CDataBuffer&& other) noexcept {
    if (this != &other) {
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

void CDataBuffer::SetData(const void* bytes, uint32_t length) {
    if (bytes == nullptr) {
        m_bytes.assign(length, 0);
        return;
    }
    // The source may lie inside this very buffer: copy before replacing.
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> copy(p, p + length);
    m_bytes.swap(copy);
}

bool CDataBuffer::SetData(std::vector<uint8_t>&& bytes) {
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
    if (text.size() > kMaxLength)
        throw std::length_error("CDataBuffer: text longer than 4 GiB");
    std::vector<uint8_t> copy(text.begin(), text.end());
    m_bytes.swap(copy);
}

CDataBuffer& CDataBuffer::operator=(const char* text) {
    SetText(text);
    return *this;
}

CDataBuffer& CDataBuffer::operator=(const std::string& text) {
    SetString(text);
    return *this;
}

bool CDataBuffer::Append(const CDataBuffer& other) {
    if (&other == this) {
        const std::vector<uint8_t> copy = m_bytes;
        return Append(std::span<const uint8_t>(copy));
    }
    return Append(other.Bytes());
}

bool CDataBuffer::Append(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return true;
    if (!SumFits(m_bytes.size(), bytes.size()))
        return false;
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return true;
}

void CDataBuffer::Clear() {
    m_bytes.clear();
    m_bytes.shrink_to_fit();
}

void CDataBuffer::RemoveFront(uint32_t count) {
    const size_t n = std::min<size_t>(count, m_bytes.size());
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

int CDataBuffer::Truncate(uint32_t length) {
    if (length > m_bytes.size())
        return 0;
    m_bytes.resize(length);
    return 1;
}

std::string CDataBuffer::ToString() const {
    return std::string(m_bytes.begin(), m_bytes.end());
}

std::vector<uint8_t> CDataBuffer::Release() {
    std::vector<uint8_t> out;
    out.swap(m_bytes);
    return out;
}

CDataBuffer operator+(const CDataBuffer& first, const CDataBuffer& second) {
    if (!CDataBuffer::SumFits(first.Length(), second.Length()))
        throw std::length_error("CDataBuffer: concatenation longer than 4 GiB");
    CDataBuffer result(first);
    (void)result.Append(second);
    return result;
}

} // namespace krel
