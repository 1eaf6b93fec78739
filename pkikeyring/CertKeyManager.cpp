/*
 * Turns the certificates that have an e-mail address in three system stores (private, trusted and
 * untrusted) into keys and tells the host when those keys change. EnumerateKeys opens and loads
 * the stores, builds the key list and then starts watching the stores. After that, store and
 * smart-card callbacks reach the manager only through a shared Gate, which the destructor empties
 * under the gate's lock. Changes are sent to the interface one key at a time with no manager lock
 * held. ImportPeerKey checks a received certificate's chain and files it in the trusted or
 * untrusted store.
 */
#include "pkikeyring/CertKeyManager.h"

#include "crypto/GuiKeyGlue.h"
#include "foundation/Base64.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/Utilities.h"
#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/TokenReader.h"

#include <ctime>

namespace krel::pki {

CCertKeyManager::CCertKeyManager()
    : m_names(ReadStoreNames()), m_clock([] { return static_cast<int64_t>(std::time(nullptr)); }),
      m_gate(std::make_shared<Gate>()) {
    // The callbacks hold only a weak reference to the gate, so a callback running after the
    // manager is gone finds no gate, or a gate with no owner, and does nothing.
    m_gate->owner = this;
    for (auto& store : m_stores)
        store = CPKIStore::Create();
    const std::weak_ptr<Gate> gate = m_gate;
    for (auto& store : m_stores)
        store->SetEventCallback(
            [gate](int kind, const std::shared_ptr<CPKIStore>& from, const CertRef& entry) {
                if (auto g = gate.lock()) {
                    const std::lock_guard<std::recursive_mutex> hold(g->lock);
                    if (g->owner != nullptr)
                        g->owner->OnStoreEvent(kind, from, entry);
                }
            });
}

CCertKeyManager::~CCertKeyManager() {
    // Stopping the watchers before detaching the callbacks means no new events start. Clearing the
    // owner under the gate's lock then waits for any callback already running.
    Stop();
    for (auto& store : m_stores)
        store->SetEventCallback(nullptr);
    const std::lock_guard<std::recursive_mutex> hold(m_gate->lock);
    m_gate->owner = nullptr;
}

bool CCertKeyManager::Start() {
    // Start can follow a Stop: the flag is cleared and a new token reader replaces the old one.
    m_stopping = false;
    m_tokenReader = std::make_unique<CTokenReader>();
    const std::weak_ptr<Gate> gate = m_gate;
    m_tokenReader->Start([gate](int cameIntoUse) {
        if (auto g = gate.lock()) {
            const std::lock_guard<std::recursive_mutex> hold(g->lock);
            if (g->owner != nullptr)
                g->owner->OnSmartCardEvent(cameIntoUse);
        }
    });
    return true;
}

bool CCertKeyManager::IsSmartCardWatcherRunning() const {
    return m_tokenReader && m_tokenReader->IsRunning();
}

void CCertKeyManager::CloseAll() {
    for (auto& store : m_stores)
        store->Close();
}

bool CCertKeyManager::Stop() {
    // From now on the watchers' events send nothing; a send already waiting for the interface
    // is released by the glue once shut-down has begun.
    m_stopping = true;
    if (m_tokenReader) {
        m_tokenReader->Stop();
        m_tokenReader.reset();
    }
    for (auto& store : m_stores)
        store->StopWatching();
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_keys.clear();
    m_enumerated = false;
    CloseAll();
    return true;
}

CCertKeyManager::StoreIndex CCertKeyManager::IndexOf(const CPKIStore* store) const {
    for (int i = 0; i < 3; ++i)
        if (m_stores[i].get() == store)
            return static_cast<StoreIndex>(i);
    // A store that is not one of the three is treated as untrusted, so its key is made as a
    // disabled peer key.
    return kUntrusted;
}

std::unique_ptr<CCertKey> CCertKeyManager::MakeKey(StoreIndex trustedSide, StoreIndex untrustedSide,
                                                   CertRef entry, bool peer, bool disabled) const {
    auto key = std::make_unique<CCertKey>(m_stores[trustedSide], m_stores[untrustedSide],
                                          std::move(entry), peer, disabled);
    key->SetHost(m_mainWindow);
    return key;
}

std::unique_ptr<CCertKey> CCertKeyManager::KeyFor(StoreIndex index, const CertRef& entry) const {
    if (index == kPrivate)
        return MakeKey(kPrivate, kPrivate, entry, false, false);
    return MakeKey(kTrusted, kUntrusted, entry, true, index == kUntrusted);
}

bool CCertKeyManager::OpenStore(StoreIndex index) {
    const std::string& name = index == kPrivate   ? m_names.privateStore
                              : index == kTrusted ? m_names.trustedStore
                                                  : m_names.untrustedStore;
    // A store that is already open is not opened again.
    return m_stores[index]->IsOpen() || m_stores[index]->OpenSystem(name);
}

CKeyManager::Position CCertKeyManager::EnumerateKeys() {
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_keys.clear();
    bool opened[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        if (m_stores[i]->IsOpen())
            continue;
        if (!OpenStore(static_cast<StoreIndex>(i))) {
            // Only the stores opened by this call are closed again; stores that were already open
            // stay open.
            for (int k = 0; k < i; ++k)
                if (opened[k])
                    m_stores[k]->Close();
            return nullptr;
        }
        opened[i] = true;
    }
    for (auto& store : m_stores)
        if (!store->Load()) {
            CloseAll();
            return nullptr;
        }
    for (int i = 0; i < 3; ++i)
        for (const CertRef& entry : m_stores[i]->Certificates())
            if (!GetEmail(*entry->cert).empty())
                m_keys.push_back(KeyFor(static_cast<StoreIndex>(i), entry));
    m_enumerated = true;
    // Watching compares the folders with the lists just loaded: nothing is reported twice.
    for (auto& store : m_stores)
        if (!store->IsWatched())
            store->StartWatching();
    // A position points at an element of m_keys, and the list is rebuilt on each enumeration.
    return m_keys.empty() ? nullptr : &m_keys.front();
}

const CAbstractAsymKey* CCertKeyManager::GetNextKey(Position& position) {
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (position == nullptr || m_keys.empty())
        return nullptr;
    auto* at = static_cast<std::unique_ptr<CCertKey>*>(position);
    // A position outside the current list ends the walk.
    if (at < &m_keys.front() || at > &m_keys.back()) {
        position = nullptr;
        return nullptr;
    }
    // With three keys, a position at the first returns key 0 and moves to the second; at the last
    // it returns that key and becomes null.
    position = at == &m_keys.back() ? nullptr : at + 1;
    return at->get();
}

CGuiDispatcher* CCertKeyManager::Dispatcher() {
    if (m_stopping)
        return nullptr;
    return m_mainWindow.dispatcher;
}

void CCertKeyManager::SendKey(bool added, uint64_t deleteStored, const CAbstractAsymKey& key) {
    CGuiDispatcher* dispatcher = Dispatcher();
    if (dispatcher == nullptr)
        return;
    KeyReference reference(key);
    [[maybe_unused]] const auto result =
        dispatcher->Send(added ? GuiMessage::KeyAdded : GuiMessage::KeyRemoved,
                         added ? 0 : deleteStored, &reference);
}

void CCertKeyManager::PostNotice(int kind, const std::string& text) {
    CGuiDispatcher* dispatcher = Dispatcher();
    if (dispatcher == nullptr)
        return;
    GuiEnvelope envelope;
    envelope.message = GuiMessage::Notification;
    envelope.wParam = static_cast<uint64_t>(kind);
    envelope.payload = std::make_unique<Notice>(kind, text);
    [[maybe_unused]] const bool posted = dispatcher->Post(std::move(envelope));
}

void CCertKeyManager::OnStoreEvent(int kind, const std::shared_ptr<CPKIStore>& store,
                                   const CertRef& entry) {
    if (m_stopping || (kind != kStoreEventAppeared && kind != kStoreEventDisappeared) || !entry ||
        GetEmail(*entry->cert).empty())
        return;
    std::unique_ptr<CCertKey> key;
    {
        const std::lock_guard<std::recursive_mutex> hold(m_lock);
        // The key is built under the lock because it reads the shared store pointers and the host
        // window.
        key = KeyFor(IndexOf(store.get()), entry);
    }
    // Sent without any lock held: the interface's thread may call the manager meanwhile.
    SendKey(kind == kStoreEventAppeared, 0, *key);
}

void CCertKeyManager::OnSmartCardEvent(int) {
    if (m_stopping)
        return;
    // Cards bring and take certificates of the stores named "My": the store is compared with
    // its folder and the difference is reported like any other change (a key that went is
    // removed from the keyring only, never from storage).
    std::vector<std::shared_ptr<CPKIStore>> stores;
    {
        const std::lock_guard<std::recursive_mutex> hold(m_lock);
        // Before the first enumeration there are no lists to compare, so card events are ignored.
        if (!m_enumerated)
            return;
        for (const StoreIndex index : {kPrivate, kTrusted}) {
            const std::string& name =
                index == kPrivate ? m_names.privateStore : m_names.trustedStore;
            // Only stores named "my" follow smart cards; an open store is resynchronised, a closed
            // one is skipped.
            if (NamesEqual(name, "my") && m_stores[index]->IsOpen())
                stores.push_back(m_stores[index]);
        }
    }
    // Resynchronising runs outside the manager lock; the store events it raises come back through
    // the gate and are sent one by one.
    for (const auto& store : stores)
        store->Resynchronise();
}

std::unique_ptr<CAbstractAsymKey> CCertKeyManager::ImportPeerKey(std::string_view peerAddress,
                                                                 std::string_view, std::string_view,
                                                                 std::string_view,
                                                                 std::string_view publicKey) {
    if (peerAddress.empty() || publicKey.empty())
        return nullptr;
    auto memory = CPKIStore::Create();
    if (!memory->OpenMemory())
        return nullptr;
    const CertRef received = memory->AddEncodedCertificate(Base64DecodeLines(publicKey), false);
    if (!received)
        return nullptr;
    std::unique_ptr<CAbstractAsymKey> result;
    // Only the first address that matches the peer address is used; a certificate with no matching
    // address imports nothing and returns null.
    for (const std::string& address : GetEmailAddresses(*received->cert, EmailKind::Any)) {
        if (!NamesEqual(address, peerAddress))
            continue;
        const ChainVerdict verdict = VerifyWithUserStores(*received->cert, m_clock());
        PostNotice(verdict.trusted ? kNoticeCertificateTrusted : kNoticeCertificateUntrusted,
                   std::string(peerAddress) + ":\n" + verdict.message);
        std::shared_ptr<CPKIStore> target;
        {
            const std::lock_guard<std::recursive_mutex> hold(m_lock);
            // Both the trusted and the untrusted store must be open, because the key's "Disabled"
            // can later move the certificate to the other one.
            if (!OpenStore(verdict.trusted ? kTrusted : kUntrusted) ||
                !OpenStore(verdict.trusted ? kUntrusted : kTrusted))
                break;
            target = m_stores[verdict.trusted ? kTrusted : kUntrusted];
        }
        const CertRef added = target->AddCertificate(received->cert, true);
        if (!added)
            break;
        std::unique_ptr<CCertKey> key;
        {
            const std::lock_guard<std::recursive_mutex> hold(m_lock);
            // The key is disabled when the chain check failed, which matches the untrusted store
            // it was added to.
            key = MakeKey(kTrusted, kUntrusted, added, true, !verdict.trusted);
        }
        SendKey(true, 0, *key);
        // An untrusted certificate is still stored and sent to the host, but the caller gets no
        // key back.
        if (verdict.trusted)
            result = std::move(key);
        break;
    }
    memory->Close();
    return result;
}

std::unique_ptr<CAbstractAsymKey> CCertKeyManager::CreateEmptyKey() {
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The key starts with no certificate and as an own key. CheckAndComplete can later take a
    // certificate from "pubkey", and then the key becomes a peer key.
    return MakeKey(kTrusted, kUntrusted, nullptr, false, false);
}

} // namespace krel::pki
