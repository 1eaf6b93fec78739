/*
 * Wraps one store certificate as an asymmetric key and keeps the key's attributes in step with
 * that certificate. The constructor or a later CheckAndComplete fills the attributes from the
 * certificate. For an empty key, that certificate can first be decoded from the "pubkey" text. Two
 * attribute hooks turn writes of "Disabled" and "Default" into store operations: moving a peer
 * certificate between the trusted and untrusted stores, or recording the default mark of an own
 * key. Signing, encryption, verification and opening all go through whichever store CurrentStore
 * picks at the time of the call, so a move changes where later operations run.
 */
#include "pkikeyring/CertKey.h"

#include "foundation/Base64.h"
#include "foundation/GuiDispatcher.h"
#include "pkikeyring/CertSettings.h"
#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/CertificateView.h"

#include <atomic>
#include <ctime>

namespace krel::pki {

namespace {

// Numbers key instances that hold a certificate; a copy keeps its source's number, so IsEqual can
// tell copies of one key from separately made keys.
std::atomic<uint64_t> g_instances{0};
// Read once per ShowProperties call, so a viewer replaced on another thread cannot change between
// the null check and the call.
std::atomic<CertificateViewer> g_viewer{nullptr};

uint64_t NextInstance() {
    return ++g_instances;
}

} // namespace

void SetCertificateViewer(CertificateViewer viewer) {
    g_viewer = viewer;
}

CCertKey::CCertKey(std::shared_ptr<CPKIStore> trustedSide, std::shared_ptr<CPKIStore> untrustedSide,
                   CertRef certificate, bool peer, bool disabled)
    : CAbstractAsymKey(kCertificateProvider), m_trusted(std::move(trustedSide)),
      m_untrusted(std::move(untrustedSide)), m_certificate(std::move(certificate)), m_peer(peer) {
    // A key made empty gets its number later, in CheckAndComplete, once a certificate is decoded
    // for it.
    if (m_certificate)
        m_instance = NextInstance();
    // The hooks are not installed yet, so this only records the flag and moves no certificate.
    if (disabled)
        Properties().SetUInt(keyattr::kDisabled, 1);
    CheckAndComplete();
}

CCertKey::CCertKey(const CCertKey& other)
    : CAbstractAsymKey(other), m_trusted(other.m_trusted), m_untrusted(other.m_untrusted),
      m_certificate(other.m_certificate), m_instance(other.m_instance), m_peer(other.m_peer),
      m_hasPrivateKey(other.m_hasPrivateKey), m_opened(other.m_opened),
      m_identity(other.m_identity), m_host(other.m_host) {
    // The copied hooks would act on the other key.
    InstallHooks();
}

CCertKey::~CCertKey() = default;

std::unique_ptr<CAbstractAsymKey> CCertKey::Clone() const {
    return std::make_unique<CCertKey>(*this);
}

std::shared_ptr<CPKIStore> CCertKey::CurrentStore() const {
    return IsDisabled() ? m_untrusted : m_trusted;
}

void CCertKey::InstallHooks() {
    Properties().SetHookContext(this);
    Properties().SetHook(keyattr::kDisabled, [this](void*, const std::string&,
                                                    CAttributes::e_types*, std::string& value, bool,
                                                    CAttributes::HookDirection direction) {
        // Reads pass through with 1; only writes are turned into store operations.
        return direction == CAttributes::HookWrite ? OnDisabledWrite(value) : 1;
    });
    Properties().SetHook(keyattr::kDefault,
                         [this](void*, const std::string&, CAttributes::e_types*,
                                std::string& value, bool, CAttributes::HookDirection direction) {
                             return direction == CAttributes::HookWrite ? OnDefaultWrite(value) : 1;
                         });
}

int CCertKey::OnDisabledWrite(const std::string& value) {
    const bool disable = ParseDecimalU32(value) != 0;
    // An own key only records the value; so does a key without certificate yet.
    if (!m_peer || !m_certificate)
        return 1;
    // Writing the state the key is already in, e.g. "0" to an enabled key, moves nothing.
    if (disable == IsDisabled())
        return 1;
    const std::shared_ptr<CPKIStore> from = CurrentStore();
    const std::shared_ptr<CPKIStore> to = disable ? m_untrusted : m_trusted;
    // An own key has the same private store on both sides, so from and to are equal and nothing
    // moves.
    if (!from || !to || from == to)
        return 1;
    bool added = false;
    // The added flag tells whether the target store took a new copy or already held the
    // certificate; the rollback below depends on it.
    CertRef copy = to->AddCertificate(m_certificate->cert, true, &added);
    if (!copy)
        return 0;
    if (!from->DeleteCertificate(*m_certificate->cert, true)) {
        // Take back only what this move put there: a copy that was there before stays.
        if (added)
            to->DeleteCertificate(*copy->cert, true);
        return 0;
    }
    // From here on the key refers to the entry in its new store, which is the one CurrentStore now
    // returns.
    m_certificate = std::move(copy);
    return 1;
}

int CCertKey::OnDefaultWrite(const std::string& value) {
    // Only an own key with a known identity writes the default mark; a peer key just records the
    // value.
    if (m_peer || m_identity.empty())
        return 1;
    return WriteDefaultMark(m_identity, ParseDecimalU32(value)) ? 1 : 0;
}

bool CCertKey::CheckAndComplete() {
    // The hooks are installed only once the attributes below are written.
    Properties().SetHook(keyattr::kDisabled, {});
    Properties().SetHook(keyattr::kDefault, {});
    if (!m_certificate) {
        std::string text;
        Properties().GetString(keyattr::kPubKey, text);
        if (!text.empty()) {
            if (auto certificate = CX509Certificate::FromDer(Base64DecodeLines(text))) {
                auto entry = std::make_shared<CertEntry>();
                entry->cert = std::move(certificate);
                m_certificate = std::move(entry);
                // The decoded certificate gets its own instance number, so it is never taken for a
                // copy of another key.
                m_instance = NextInstance();
                // A certificate given as text is a peer's: its private key is nowhere here.
                m_peer = true;
            }
        }
    }
    CAttributes& p = Properties();
    CAttributes& s = Status();
    p.SetULong(keyattr::kTrust, 2);
    p.SetString(keyattr::kCipher, "Cert");
    s.SetULong("SignerSize", 0);
    if (!m_certificate) {
        p.SetULong("size", 0);
        s.SetString(keyattr::kHash, "N/A");
        InstallHooks();
        return false;
    }
    const CX509Certificate& c = *m_certificate->cert;
    m_identity = IdentityText(c);
    // A peer key never counts as holding a private key, even if the store entry says it has one.
    m_hasPrivateKey = !m_peer && m_certificate->hasPrivateKey;
    p.SetString(keyattr::kName, c.DisplayName().c_str());
    p.SetString(keyattr::kEmail, pki::GetEmail(c).c_str());
    s.SetString(keyattr::kHash, ThumbprintGroups(c).c_str());
    // The key id is the identity text read as hexadecimal, so two keys with one identity share an
    // id.
    p.SetInt64(keyattr::kId, ParseHex64(m_identity));
    // Validity times are UTC, as the certificate states them.
    p.SetTime(keyattr::kCreationDate, static_cast<uint64_t>(std::max<int64_t>(0, c.NotBefore())));
    p.SetTime(keyattr::kExpirationDate, static_cast<uint64_t>(std::max<int64_t>(0, c.NotAfter())));
    p.SetString(keyattr::kPubKey, Base64Encode(c.Der()).c_str());
    p.SetULong("size", c.PublicKeyBits());
    if (m_hasPrivateKey)
        p.SetUInt(keyattr::kDefault, ReadDefaultMark(m_identity).value_or(true) ? 1 : 0);
    InstallHooks();
    return true;
}

bool CCertKey::RemoveFromStorage() {
    const auto store = CurrentStore();
    // Only peer keys are removed, and only from an open store; own keys stay in the private store.
    if (!m_peer || !store || !store->IsOpen() || !m_certificate)
        return false;
    return store->DeleteCertificate(*m_certificate->cert, true);
}

bool CCertKey::SaveToStorage() {
    // A certificate key lives in its store, never in the keyring: a caller that asks is at
    // fault, and the user is told so that it gets reported. The box is posted: nothing waits.
    if (m_host.dispatcher != nullptr) {
        GuiEnvelope envelope;
        envelope.message = GuiMessage::Alert;
        envelope.payload = std::make_unique<AlertEvent>(
            kSaveCertificateKeyText, kSaveCertificateKeyCaption, AlertEvent::Icon::Information);
        [[maybe_unused]] const bool posted = m_host.dispatcher->Post(std::move(envelope));
    }
    // Always false, whether or not a box could be posted.
    return false;
}

std::optional<std::string> CCertKey::Sign(std::string_view message, std::string_view) const {
    const auto store = CurrentStore();
    if (!store || !m_certificate)
        return std::nullopt;
    return store->SignDetached(*m_certificate->cert, message);
}

std::optional<std::string> CCertKey::Encrypt(std::string_view message, std::string_view) const {
    const auto store = CurrentStore();
    if (!store || !m_certificate)
        return std::nullopt;
    return store->EncryptFor(*m_certificate->cert, message);
}

std::optional<std::string> CCertKey::Decrypt(std::string_view cipherText, std::string_view) const {
    const auto store = CurrentStore();
    // Decrypt needs no certificate: the store gets only the cipher text.
    if (!store)
        return std::nullopt;
    return store->Decrypt(cipherText);
}

bool CCertKey::Verify(std::string_view message, std::string_view signature,
                      std::string_view) const {
    const auto store = CurrentStore();
    if (!store || !m_certificate)
        return false;
    return store->VerifyDetached(*m_certificate->cert, message, signature);
}

bool CCertKey::Open(std::string_view) {
    const auto store = CurrentStore();
    // The password is ignored; a key opens only if it has a certificate and a private key that the
    // store can reach.
    m_opened =
        store && m_certificate && m_hasPrivateKey && store->TryPrivateKey(*m_certificate->cert);
    return m_opened;
}

int CCertKey::ShowProperties(int flag) {
    const CertificateViewer viewer = g_viewer;
    if (viewer == nullptr || !m_certificate)
        return 0;
    // Flag 0 only asks whether the key has its own view; the view is built and shown only for
    // other flags.
    if (flag == 0)
        return kOwnPropertiesView;
    const CCertificateView view(*m_certificate->cert, m_hasPrivateKey,
                                VerifyWithUserStores(*m_certificate->cert, std::time(nullptr)));
    viewer(m_host.window, view);
    return 0;
}

bool CCertKey::IsEqual(const CAbstractAsymKey* other) const {
    const auto* key = dynamic_cast<const CCertKey*>(other);
    if (key == nullptr)
        return false;
    if (m_identity != key->m_identity || HasPrivateKey() != key->HasPrivateKey() ||
        GetTrust() != key->GetTrust() || GetEmail() != key->GetEmail() ||
        GetName() != key->GetName())
        return false;
    // A copy shares its source's instance number; keys made separately must also use the same
    // current store. For example, a trusted and an untrusted key over one certificate differ here.
    if (m_instance != key->m_instance && CurrentStore() != key->CurrentStore())
        return false;
    if (!m_certificate || !key->m_certificate)
        return !m_certificate && !key->m_certificate;
    // After all other checks pass, the certificates must also match byte for byte.
    return m_certificate->cert->Der() == key->m_certificate->cert->Der();
}

} // namespace krel::pki
