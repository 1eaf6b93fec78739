#pragma once

// A small reader and writer of the ASN.1 encodings that enveloped data uses. The reader takes
// DER and the BER forms other programs write (indefinite lengths, constructed strings), with
// bounded depth; it never trusts a length beyond the bytes it was given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel::pki::der {

inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;
inline constexpr uint8_t kContext0 = 0xA0;         // [0], constructed
inline constexpr uint8_t kContext0Implicit = 0x80; // [0], primitive

// One element: its identifier octet and its content (for an indefinite length, the content
// between the header and the end-of-contents octets).
struct Element {
    uint8_t tag = 0;
    std::string_view content;
    std::string_view whole; // header, content and end-of-contents octets
    bool Constructed() const { return (tag & 0x20) != 0; }
};

// The elements of a content, in order; nothing when it is malformed.
std::optional<std::vector<Element>> ReadAll(std::string_view content);
// Exactly one element filling the bytes.
std::optional<Element> ReadOne(std::string_view bytes);
// The bytes of a string element: its content, or its pieces joined when it is constructed.
std::optional<std::string> StringBytes(const Element& element);

// Writing (DER).
std::string Tlv(uint8_t tag, std::string_view content);
std::string Join(std::initializer_list<std::string_view> parts);

} // namespace krel::pki::der
