/*
 * Seals data for one RSA recipient as PKCS #7 / CMS EnvelopedData, and opens such data with a key
 * found through the caller's lookup. SealEnveloped encrypts the data under a random AES-256-CBC
 * key, encrypts that key for the recipient's certificate, and builds the DER bottom-up with
 * der::Tlv and der::Join. OpenEnveloped walks the layers with der::ReadAll and reads the content
 * algorithm and ciphertext first. It then tries each key-transport recipient in turn until one
 * lookup yields a private key that unwraps the content key. Key bytes and padded plaintext are
 * passed to SecureWipeText after use.
 */
#include "pkikeyring/EnvelopedData.h"

#include "pkikeyring/Der.h"
#include "pkikeyring/LegacyAlgorithms.h"
#include "platform/SecureWipe.h"

namespace krel::pki {

namespace {

using namespace std::string_view_literals;

// These are the content bytes of object identifiers, compared against an OID element's content
// without its tag and length.
constexpr std::string_view kEnvelopedDataOid = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03"sv;
constexpr std::string_view kDataOid = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01"sv;
constexpr std::string_view kRsaOid = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"sv;
constexpr std::string_view kAes128Oid = "\x60\x86\x48\x01\x65\x03\x04\x01\x02"sv;
constexpr std::string_view kAes192Oid = "\x60\x86\x48\x01\x65\x03\x04\x01\x16"sv;
constexpr std::string_view kAes256Oid = "\x60\x86\x48\x01\x65\x03\x04\x01\x2A"sv;
constexpr std::string_view kDesEde3Oid = "\x2A\x86\x48\x86\xF7\x0D\x03\x07"sv;

// Four ciphers are matched here. Any other identifier goes to legacy::ContentCipherFor, which may
// also return nothing.
std::optional<ContentCipher> CipherFor(std::string_view oid) {
    if (oid == kAes128Oid)
        return ContentCipher::Aes128Cbc;
    if (oid == kAes192Oid)
        return ContentCipher::Aes192Cbc;
    if (oid == kAes256Oid)
        return ContentCipher::Aes256Cbc;
    if (oid == kDesEde3Oid)
        return ContentCipher::DesEde3Cbc;
    return legacy::ContentCipherFor(oid);
}

// The INTEGER content of a serial number as DER writes it (a leading zero before a high bit).
std::string SerialContent(std::string serial) {
    // Strips leading zero bytes that are not needed to keep the next byte's high bit clear, then
    // adds one zero where the first byte has its high bit set. Example: 00 00 7F becomes 7F, 80
    // becomes 00 80, and an empty serial becomes 00. Serials from a message and from a certificate
    // therefore compare equal however each was padded.
    while (serial.size() > 1 && serial[0] == 0 && (static_cast<uint8_t>(serial[1]) & 0x80) == 0)
        serial.erase(0, 1);
    if (serial.empty() || (static_cast<uint8_t>(serial[0]) & 0x80) != 0)
        serial.insert(serial.begin(), '\0');
    return serial;
}

std::optional<der::Element> Expect(const std::vector<der::Element>& items, std::size_t index,
                                   uint8_t tag) {
    // Returns nothing when the index is past the end or the tag differs, so callers can take
    // optional fields without their own bounds checks.
    if (index >= items.size() || items[index].tag != tag)
        return std::nullopt;
    return items[index];
}

struct Recipient {
    RecipientId id;
    std::string encryptedKey;
};

// Reads one key-transport RecipientInfo: version, recipient identifier, RSA algorithm and
// encrypted key. Any other form gives nothing, and the caller skips it.
std::optional<Recipient> ReadRecipient(const der::Element& element) {
    if (element.tag != der::kSequence)
        return std::nullopt;
    const auto items = der::ReadAll(element.content);
    // Only key transport (a SEQUENCE whose first item is the version INTEGER).
    if (!items || items->size() < 4 || (*items)[0].tag != der::kInteger)
        return std::nullopt;
    Recipient out;
    const der::Element& rid = (*items)[1];
    // The identifier is either issuer and serial, kept as the issuer's whole DER and the INTEGER's
    // content, or an implicit [0] subject key identifier.
    if (rid.tag == der::kSequence) {
        const auto parts = der::ReadAll(rid.content);
        if (!parts || parts->size() != 2 || (*parts)[1].tag != der::kInteger)
            return std::nullopt;
        out.id.issuerDer = std::string((*parts)[0].whole);
        out.id.serial = std::string((*parts)[1].content);
    } else if (rid.tag == der::kContext0Implicit) {
        out.id.subjectKeyId = std::string(rid.content);
    } else {
        return std::nullopt;
    }
    const der::Element& algorithm = (*items)[2];
    const auto algorithmParts =
        algorithm.tag == der::kSequence ? der::ReadAll(algorithm.content) : std::nullopt;
    // Only RSA key transport is accepted, and any parameters after the OID are not checked.
    if (!algorithmParts || algorithmParts->empty() || (*algorithmParts)[0].tag != der::kOid ||
        (*algorithmParts)[0].content != kRsaOid)
        return std::nullopt;
    const auto key = Expect(*items, 3, der::kOctetString);
    if (!key)
        return std::nullopt;
    // StringBytes also joins a constructed OCTET STRING of the kind BER writers may produce.
    auto bytes = der::StringBytes(*key);
    if (!bytes)
        return std::nullopt;
    out.encryptedKey = std::move(*bytes);
    return out;
}

} // namespace

bool NamesCertificate(const RecipientId& id, const CX509Certificate& certificate) {
    // A subject key identifier, when present, decides on its own. Otherwise the issuer bytes must
    // match exactly, and the serials are compared after normalising both with SerialContent.
    if (!id.subjectKeyId.empty())
        return id.subjectKeyId == certificate.SubjectKeyId();
    return !id.issuerDer.empty() && id.issuerDer == certificate.IssuerDer() &&
           SerialContent(id.serial) == SerialContent(certificate.SerialBytes());
}

std::optional<std::string> SealEnveloped(const CX509Certificate& recipient, std::string_view data) {
    // Data over kMaxEnvelopedBytes, or a certificate without an RSA key, gives nothing.
    if (data.size() > kMaxEnvelopedBytes || !recipient.HasRsaKey())
        return std::nullopt;
    constexpr ContentCipher cipher = ContentCipher::Aes256Cbc;
    std::string key = RandomBytes(ContentKeyLength(cipher));
    const std::string iv = RandomBytes(ContentIvLength(cipher));
    // A result of the wrong length from RandomBytes is treated as failure rather than used.
    if (key.size() != ContentKeyLength(cipher) || iv.size() != ContentIvLength(cipher))
        return std::nullopt;
    // PKCS #7 padding to whole blocks.
    std::string padded(data);
    // pad is always 1 to 16. Example: 5 bytes get 11 bytes of value 11, and 32 bytes get a whole
    // extra block of 16s, so the reader always has at least one padding byte to remove.
    const std::size_t pad = 16 - padded.size() % 16;
    padded.append(pad, static_cast<char>(pad));
    const auto encrypted = RunContentCipher(cipher, true, key, iv, padded);
    // The padded plaintext and then the content key are passed to SecureWipeText before the
    // failures are checked, so this happens on both paths.
    SecureWipeText(padded);
    const auto sealedKey = EncryptKeyBlock(recipient, key);
    SecureWipeText(key);
    if (!encrypted || !sealedKey)
        return std::nullopt;

    // The recipient is named by issuer and serial with version 0, the form that ReadRecipient and
    // NamesCertificate accept.
    const std::string issuerAndSerial =
        der::Tlv(der::kSequence,
                 der::Join({recipient.IssuerDer(),
                            der::Tlv(der::kInteger, SerialContent(recipient.SerialBytes()))}));
    const std::string rsaAlgorithm = der::Tlv(
        der::kSequence, der::Join({der::Tlv(der::kOid, kRsaOid), der::Tlv(der::kNull, {})}));
    const std::string recipientInfo = der::Tlv(
        der::kSequence, der::Join({der::Tlv(der::kInteger, "\x00"sv), issuerAndSerial, rsaAlgorithm,
                                   der::Tlv(der::kOctetString, *sealedKey)}));
    const std::string contentAlgorithm =
        der::Tlv(der::kSequence,
                 der::Join({der::Tlv(der::kOid, kAes256Oid), der::Tlv(der::kOctetString, iv)}));
    const std::string encryptedContentInfo =
        der::Tlv(der::kSequence, der::Join({der::Tlv(der::kOid, kDataOid), contentAlgorithm,
                                            der::Tlv(der::kContext0Implicit, *encrypted)}));
    // ContentInfo holds the EnvelopedData OID and an explicit [0]. Inside that [0] are version 0,
    // a SET holding the single RecipientInfo, and the encrypted content info, whose ciphertext
    // sits in an implicit primitive [0].
    const std::string enveloped = der::Tlv(
        der::kSequence, der::Join({der::Tlv(der::kInteger, "\x00"sv),
                                   der::Tlv(der::kSet, recipientInfo), encryptedContentInfo}));
    return der::Tlv(der::kSequence, der::Join({der::Tlv(der::kOid, kEnvelopedDataOid),
                                               der::Tlv(der::kContext0, enveloped)}));
}

std::optional<std::string> OpenEnveloped(std::string_view message,
                                         const RecipientKeyLookup& lookup) {
    if (message.empty() || message.size() > kMaxEnvelopedBytes)
        return std::nullopt;
    const auto contentInfo = der::ReadOne(message);
    if (!contentInfo || contentInfo->tag != der::kSequence)
        return std::nullopt;
    const auto top = der::ReadAll(contentInfo->content);
    // The top level must be exactly the EnvelopedData OID and the [0] wrapper, and anything else
    // is refused.
    if (!top || top->size() != 2 || (*top)[0].tag != der::kOid ||
        (*top)[0].content != kEnvelopedDataOid || (*top)[1].tag != der::kContext0)
        return std::nullopt;
    const auto wrapped = der::ReadAll((*top)[1].content);
    if (!wrapped || wrapped->size() != 1 || (*wrapped)[0].tag != der::kSequence)
        return std::nullopt;
    const auto fields = der::ReadAll((*wrapped)[0].content);
    if (!fields || fields->size() < 3 || (*fields)[0].tag != der::kInteger)
        return std::nullopt;
    std::size_t next = 1;
    // An optional [0] before the recipient set is stepped over without being read.
    if ((*fields)[next].tag == der::kContext0) // originator information
        ++next;
    const auto recipientSet = Expect(*fields, next++, der::kSet);
    const auto contentField = Expect(*fields, next, der::kSequence);
    if (!recipientSet || !contentField)
        return std::nullopt;

    // The content's algorithm and bytes.
    const auto content = der::ReadAll(contentField->content);
    if (!content || content->size() < 3 || (*content)[0].tag != der::kOid)
        return std::nullopt;
    const der::Element& algorithm = (*content)[1];
    const auto algorithmParts =
        algorithm.tag == der::kSequence ? der::ReadAll(algorithm.content) : std::nullopt;
    if (!algorithmParts || algorithmParts->empty() || (*algorithmParts)[0].tag != der::kOid)
        return std::nullopt;
    const auto cipher = CipherFor((*algorithmParts)[0].content);
    if (!cipher)
        return std::nullopt;
    std::string iv;
    // A cipher that uses an IV needs it as the algorithm's single OCTET STRING parameter. For a
    // cipher whose IV length is 0, iv stays empty.
    if (ContentIvLength(*cipher) != 0) {
        if (algorithmParts->size() != 2 || (*algorithmParts)[1].tag != der::kOctetString)
            return std::nullopt;
        iv = std::string((*algorithmParts)[1].content);
    }
    const der::Element& body = (*content)[2];
    // Masking bit 0x20 accepts the [0] ciphertext both primitive and constructed, and StringBytes
    // then joins any pieces.
    if ((body.tag & 0xDF) != der::kContext0Implicit)
        return std::nullopt;
    const auto encrypted = der::StringBytes(body);
    if (!encrypted)
        return std::nullopt;

    const auto recipients = der::ReadAll(recipientSet->content);
    if (!recipients)
        return std::nullopt;
    // A recipient that fails to parse, gets no key from the lookup, or whose key block does not
    // unwrap is skipped. The first content key that unwraps ends the search, whatever the content
    // decryption then gives.
    for (const der::Element& element : *recipients) {
        const auto recipient = ReadRecipient(element);
        if (!recipient)
            continue;
        std::string keyBytes;
        CertificatePtr certificate;
        if (!lookup(recipient->id, keyBytes, certificate))
            continue;
        const auto privateKey = CPrivateKey::FromPkcs8(keyBytes);
        // The PKCS #8 bytes from the lookup are passed to SecureWipeText right after parsing,
        // whether or not parsing succeeded.
        SecureWipeText(keyBytes);
        if (!privateKey)
            continue;
        auto contentKey =
            privateKey->DecryptKeyBlock(recipient->encryptedKey, ContentKeyLength(*cipher));
        if (!contentKey)
            continue;
        auto plain = RunContentCipher(*cipher, false, *contentKey, iv, *encrypted);
        SecureWipeText(*contentKey);
        if (!plain)
            return std::nullopt;
        // Rc4 carries no padding, and every other cipher here has its padding checked and removed.
        if (*cipher != ContentCipher::Rc4) {
            // Padding: every one of the last n bytes is n.
            const std::size_t block = *cipher == ContentCipher::DesEde3Cbc ? 8 : 16;
            if (plain->empty())
                return std::nullopt;
            const auto pad = static_cast<uint8_t>(plain->back());
            // Example: a 16-byte AES result ending in 04 04 04 04 loses those four bytes. A last
            // byte of 0, or one above the block size or the length, rejects the message.
            bool good = pad >= 1 && pad <= block && pad <= plain->size();
            for (std::size_t i = 0; good && i < pad; ++i)
                good = static_cast<uint8_t>((*plain)[plain->size() - 1 - i]) == pad;
            if (!good) {
                SecureWipeText(*plain);
                return std::nullopt;
            }
            plain->resize(plain->size() - pad);
        }
        return plain;
    }
    // Returns nothing when no recipient could be opened with a key from the lookup.
    return std::nullopt;
}

} // namespace krel::pki
