// A test plug-in that writes what happens to it into a journal: one line per event, appended to
// the file named by KREL_TEST_PLUGIN_JOURNAL (nothing when unset).
//
// Definitions: PLUGIN_NAME (the name every object answers), PLUGIN_KINDS (kind bits: 1
// AuthenticatedNegotiator, 2 GUIAddOn, 4 KeyManager, 8 MessageProcessing, 16
// KrelCryptoAccessor), and optional bit sets PLUGIN_WRONG_VERSION (kinds whose version export
// is off by a little), PLUGIN_FAIL_START (kinds whose start answers false),
// PLUGIN_THROW_START (kinds whose start throws), PLUGIN_EVERY_PEER (the key manager offers its
// keys to every peer). The GUI add-ons with menus, toolbars and settings pages are the
// interface's test plug-ins (gui/tests/plugins).

#include "crypto/AuthenticatedNegotiatorInterface.h"
#include "crypto/GUIAddOn.h"
#include "crypto/KeyManager.h"
#include "crypto/KrelCryptoAccessor.h"
#include "crypto/MessageProcessing.h"
#include "testsupport/PluginJournal.h"

#include <stdexcept>
#include <string>

#ifndef PLUGIN_WRONG_VERSION
// Each bit-set definition left out of the build defaults to 0. Versions are then exact, every
// start answers true and nothing throws, and the key manager does not offer its keys to every
// peer.
#define PLUGIN_WRONG_VERSION 0
#endif
#ifndef PLUGIN_FAIL_START
#define PLUGIN_FAIL_START 0
#endif
#ifndef PLUGIN_THROW_START
#define PLUGIN_THROW_START 0
#endif
#ifndef PLUGIN_EVERY_PEER
#define PLUGIN_EVERY_PEER 0
#endif

namespace {

using namespace krel;

// These bits are the same ones the PLUGIN_KINDS tests at the end check: bit 1 compiles the
// negotiator's exports and bit 16 the crypto accessor's. Masking a bit-set definition with a
// kind's bit tells whether that definition applies to the kind.
constexpr int kNegotiatorBit = 1;
constexpr int kGUIAddOnBit = 2;
constexpr int kKeyManagerBit = 4;
constexpr int kMessageProcessingBit = 8;
constexpr int kCryptoAccessorBit = 16;

using testsupport::PluginJournal;

// Each journal line is the plug-in's name, the kind and the event, separated by single blanks,
// e.g. "Name KeyManager start".
void Event(const char* kind, const char* what) {
    PluginJournal(std::string(PLUGIN_NAME) + " " + kind + " " + what);
}

// A start as the definitions ask for it.
bool Start(int bit, const char* kind) {
    // The start is journaled before its outcome is decided, so the journal shows the start was
    // asked for even when it then throws or fails.
    Event(kind, "start");
    // The throw is checked first, so a kind that is in both PLUGIN_THROW_START and
    // PLUGIN_FAIL_START throws instead of answering false.
    if ((PLUGIN_THROW_START & bit) != 0)
        throw std::runtime_error("start failed");
    return (PLUGIN_FAIL_START & bit) == 0;
}

// The attribute is needed because, with no kind bit set, no export block calls this function. A
// kind in PLUGIN_WRONG_VERSION reports its version raised by 0.01, e.g. 1.0 becomes 1.01.
[[maybe_unused]] float Version(int bit, float version) {
    return (PLUGIN_WRONG_VERSION & bit) != 0 ? version + 0.01F : version;
}

// Shows that the shared object's code ran at all.
struct LoadWitness {
    // The global's constructor runs when the shared object is loaded, before any export is called.
    // "Name loaded" is therefore journaled even when no object is ever created.
    LoadWitness() { PluginJournal(std::string(PLUGIN_NAME) + " loaded"); }
} g_witness;

class Negotiator final : public CAuthenticatedNegotiatorInterface {
public:
    // Each object journals its creation and its deletion, so a test can pair every created object
    // with its deletion.
    Negotiator() { Event("Negotiator", "created"); }
    ~Negotiator() override { Event("Negotiator", "deleted"); }
    // All three key lookups answer null, so this negotiator never supplies a key.
    std::unique_ptr<CAbstractAsymKey> OpenOwnKey(std::string_view, std::string_view,
                                                 std::string_view) override {
        return nullptr;
    }
    std::unique_ptr<CAbstractAsymKey> FindKey(std::string_view, std::string_view, std::string_view,
                                              int, std::string_view, std::string_view) override {
        return nullptr;
    }
    std::unique_ptr<CAbstractAsymKey> CreateKeyFromPublic(std::string_view, std::string_view,
                                                          std::string_view, std::string_view,
                                                          std::string_view,
                                                          std::string_view) override {
        return nullptr;
    }
    // Every key gets the same answer 2, and adding a public key is always declined.
    int CheckKnownKey(const CAbstractAsymKey&) override { return 2; }
    bool AskAddPublicKey(const CAbstractAsymKey&) override { return false; }
    bool IsUsable(std::optional<std::string_view> identity,
                  std::optional<std::string_view> service) override {
        // The event is "usable? (any)" only when both identity and service are absent. Either way
        // the answer is true.
        Event("Negotiator", identity || service ? "usable?" : "usable? (any)");
        return true;
    }
    bool WantsFullKey() override { return true; }
    // The header prefix is the plug-in's name followed by a hyphen.
    std::string GetHeaderPrefix() override { return std::string(PLUGIN_NAME) + "-"; }
    std::string GetPluginName() override { return PLUGIN_NAME; }
    std::string GetName() override { return PLUGIN_NAME; }
    // Each id query is journaled, and the answer is always 700.
    int GetId() override {
        Event("Negotiator", "id?");
        return 700;
    }
    bool Start() override { return ::Start(kNegotiatorBit, "Negotiator"); }
    bool Stop() override {
        Event("Negotiator", "stop");
        return true;
    }
};

class AddOn final : public CGUIAddOn {
public:
    AddOn() { Event("GUIAddOn", "created"); }
    ~AddOn() override { Event("GUIAddOn", "deleted"); }
    std::string GetName() const override { return PLUGIN_NAME; }
    QWidget* CreateSettingsPage() override { return nullptr; }
    bool OnCommand(unsigned) override { return false; }
    int GetMenuId() const override { return 0; }
    int GetToolBarId() const override { return 0; }
    const void* GetResourceModule() const override { return nullptr; }
    std::string GetCaption() const override { return PLUGIN_NAME; }
    bool Start() override { return ::Start(kGUIAddOnBit, "GUIAddOn"); }
    bool Stop() override {
        // The stop event carries "(attached)" only when both the GUI interface and the main
        // window's dispatcher, members this class inherits, are set.
        Event("GUIAddOn", m_guiInterface != nullptr && m_mainWindow.dispatcher != nullptr
                              ? "stop (attached)"
                              : "stop");
        return true;
    }
};

class KeyManager final : public CKeyManager {
public:
    KeyManager() { Event("KeyManager", "created"); }
    ~KeyManager() override { Event("KeyManager", "deleted"); }
    std::string GetName() const override { return PLUGIN_NAME; }
    bool Start() override { return ::Start(kKeyManagerBit, "KeyManager"); }
    bool Stop() override {
        // Unlike the GUI add-on, the key manager tests only the dispatcher before journaling "stop
        // (attached)".
        Event("KeyManager", m_mainWindow.dispatcher != nullptr ? "stop (attached)" : "stop");
        return true;
    }
    // The enumeration starts at a null position, and GetNextKey clears the position and answers
    // null, so walking the keys yields none.
    Position EnumerateKeys() override { return nullptr; }
    const CAbstractAsymKey* GetNextKey(Position& position) override {
        position = nullptr;
        return nullptr;
    }
    bool OffersKeysToEveryPeer() const override { return PLUGIN_EVERY_PEER != 0; }
    std::unique_ptr<CAbstractAsymKey> ImportPeerKey(std::string_view, std::string_view,
                                                    std::string_view, std::string_view,
                                                    std::string_view) override {
        return nullptr;
    }
    std::unique_ptr<CAbstractAsymKey> CreateEmptyKey() override { return nullptr; }
};

class MessageProcessor final : public CMessageProcessing {
public:
    MessageProcessor() { Event("MessageProcessing", "created"); }
    ~MessageProcessor() override { Event("MessageProcessing", "deleted"); }
    std::string GetName() const override { return PLUGIN_NAME; }
    void ProcessOutgoingText(std::string& body, std::string_view, std::string_view,
                             std::string_view, const std::vector<std::string>&, int,
                             uint64_t) override {
        // The marker is built by joining string literals at compile time, so PLUGIN_NAME must be a
        // string literal. With the name "A", the body "hi" becomes "hi [out:A]".
        body += " [out:" PLUGIN_NAME "]";
    }
    void ProcessIncomingText(std::string& body, std::string_view, std::string_view,
                             std::string_view, const std::vector<std::string>&, int,
                             uint64_t) override {
        body += " [in:" PLUGIN_NAME "]";
    }
    bool Start() override { return ::Start(kMessageProcessingBit, "MessageProcessing"); }
    bool Stop() override {
        Event("MessageProcessing", "stop");
        return true;
    }
};

class CryptoAccessor final : public CKrelCryptoAccessor {
public:
    CryptoAccessor() { Event("CryptoAccessor", "created"); }
    ~CryptoAccessor() override { Event("CryptoAccessor", "deleted"); }
    void SetCryptoInterface(CKrelCryptoInterface* table) override {
        // Only whether a table was handed over is journaled; the table itself is not kept.
        Event("CryptoAccessor", table != nullptr ? "table" : "no table");
    }
    std::string GetName() const override { return PLUGIN_NAME; }
    bool Start() override { return ::Start(kCryptoAccessorBit, "CryptoAccessor"); }
    bool Stop() override {
        Event("CryptoAccessor", "stop");
        return true;
    }
};

} // namespace

#if PLUGIN_KINDS & 1
// Each pair of exports is compiled only when its kind's bit is in PLUGIN_KINDS. The version goes
// through Version, so PLUGIN_WRONG_VERSION can shift it.
KREL_PLUGIN_EXPORT float AuthenticatedNegotiator_GetVersion() {
    return Version(kNegotiatorBit, krel::kAuthenticatedNegotiatorVersion);
}
KREL_PLUGIN_EXPORT krel::CAuthenticatedNegotiatorInterface*
AuthenticatedNegotiator_CreateInstancePtr() {
    // The object is made anew on every call and the plug-in keeps no pointer to it. Its deletion
    // shows up in the journal through the destructor.
    return new Negotiator;
}
#endif
#if PLUGIN_KINDS & 2
// Same pattern as the negotiator's exports, for the GUI add-on under bit 2.
KREL_PLUGIN_EXPORT float GUIAddOn_GetVersion() {
    return Version(kGUIAddOnBit, krel::kGUIAddOnVersion);
}
KREL_PLUGIN_EXPORT krel::CGUIAddOn* GUIAddOn_CreateInstancePtr() {
    return new AddOn;
}
#endif
#if PLUGIN_KINDS & 4
// Same pattern for the key manager under bit 4.
KREL_PLUGIN_EXPORT float KeyManager_GetVersion() {
    return Version(kKeyManagerBit, krel::kKeyManagerVersion);
}
KREL_PLUGIN_EXPORT krel::CKeyManager* KeyManager_CreateInstancePtr() {
    return new KeyManager;
}
#endif
#if PLUGIN_KINDS & 8
// Same pattern for message processing under bit 8.
KREL_PLUGIN_EXPORT float MessageProcessing_GetVersion() {
    return Version(kMessageProcessingBit, krel::kMessageProcessingVersion);
}
KREL_PLUGIN_EXPORT krel::CMessageProcessing* MessageProcessing_CreateInstancePtr() {
    return new MessageProcessor;
}
#endif
#if PLUGIN_KINDS & 16
// Same pattern for the crypto accessor under bit 16.
KREL_PLUGIN_EXPORT float KrelCryptoAccessor_GetVersion() {
    return Version(kCryptoAccessorBit, krel::kKrelCryptoAccessorVersion);
}
KREL_PLUGIN_EXPORT krel::CKrelCryptoAccessor* KrelCryptoAccessor_CreateInstancePtr() {
    return new CryptoAccessor;
}
#endif
