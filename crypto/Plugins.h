#pragma once

#include "crypto/AuthenticatedNegotiatorInterface.h"
#include "crypto/GUIAddOn.h"
#include "crypto/KeyManager.h"
#include "crypto/KeyManagerSource.h"
#include "crypto/KrelCryptoAccessor.h"
#include "crypto/MainWindowHandle.h"
#include "crypto/MessageProcessing.h"
#include "crypto/PluginKinds.h"
#include "crypto/PluginSignature.h"
#include "platform/Files.h"
#include "platform/SharedLibrary.h"
#include "platform/TrustedFolder.h"

#include <cryptopp/cryptlib.h>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace krel {

class CKrelCryptoInterface;
class CKrelGUIInterface;

// How loading one file ended.
enum class PluginLoadResult {
    Loaded,          // at least one object was accepted
    NothingAccepted, // loaded, but no kind was exported with the right version, or every object
                     // was disabled, a duplicate or not made
    CannotRead,      // missing, not a regular file, unreadable, or too large, or the way to it
                     // cannot be followed
    BadSignature,    // the signature trailer is missing or does not verify
    CannotLoad,      // the dynamic loader refused the checked content
    Untrusted,       // the file, a folder on the way to it or a folder that a symbolic link on
                     // that way leads into is writable by group or others, or owned by another
                     // user than the program's (root aside): its signature is not even looked at
};

// Whether a plug-in folder or file can be trusted to hold what was put there: only its owner may
// change it, and that owner is the user the program runs as, or root.
enum class PluginPathTrust {
    Trusted,
    OwnedByAnotherUser,
    WritableByOthers,
    WritableByGroup,
};
[[nodiscard]] PluginPathTrust JudgePluginPath(const FileOwnership& ownership, uint32_t user);

// One object a plug-in made, as the user is shown it: "Certificate (Key Manager)".
struct LoadedPlugin {
    std::string name;
    PluginKind kind;
    [[nodiscard]] std::string Label() const {
        return name + " (" + std::string(PluginKindLabel(kind)) + ")";
    }
    bool operator==(const LoadedPlugin&) const = default;
};

// True when the name is in the list of disabled plug-ins: items separated by ";" and ",",
// trimmed, compared without regard to case.
[[nodiscard]] bool IsPluginDisabled(std::string_view name, std::string_view disabledList);

// A plug-in file as reading it left it: why it was not read, or its content in the image the
// loader maps, with its signature and whether the system's key made it. Nothing is loaded yet.
struct PluginFileRead {
    std::string path; // as named: the folder's path, "/", the file's name
    std::string name;
    std::optional<WayProblem> problem;
    std::optional<CSignedFileCheck::Signed> signature;
    bool systemSigned = false;
    std::unique_ptr<CSharedLibrary::CImage> image;
    std::string imageError; // why there is no image (when the file was read and signed)
};

// The "*.so" files of a plug-in folder, read and checked as CPlugins reads them, in name order;
// or why the folder could not be opened.
struct PluginFolderRead {
    std::optional<WayProblem> problem;
    std::vector<PluginFileRead> files;
};

// Reads the plug-in file of that name in the folder (path names it for the log): its bytes go
// once, in pieces, through the signature's digest into the image, and the signature is checked
// under the system's key. Judged for the user: the way to it must pass JudgePluginPath.
[[nodiscard]] PluginFileRead ReadPluginFile(const CTrustedFolder& folder, std::string path,
                                            std::string name);
[[nodiscard]] PluginFolderRead ReadPluginFolder(const std::string& folder, uint32_t user);

// A plug-in folder read ahead on a thread of its own (ReadPluginFolder) while the caller goes
// on with other work; the host takes what was read when it loads from that folder for that user
// (LoadDirectory), in its place of the start-up order. Reading loads nothing and runs nothing of
// a plug-in: a loaded object stays mapped until the process ends (CSharedLibrary), and a start
// that ends before the plug-ins' place, or loads them from another folder, must not have run
// them. A reading nobody takes is dropped; one whose thread could not be started gives nothing,
// and the host reads the folder itself. The destructor waits for the thread.
class CPluginFolderReading {
public:
    CPluginFolderReading(std::string folder, uint32_t user);
    ~CPluginFolderReading();
    CPluginFolderReading(const CPluginFolderReading&) = delete;
    CPluginFolderReading& operator=(const CPluginFolderReading&) = delete;

    [[nodiscard]] const std::string& Folder() const { return m_folder; }
    [[nodiscard]] uint32_t User() const { return m_user; }
    // Waits for the reading to end and hands it over; nothing when it was taken before.
    [[nodiscard]] std::optional<PluginFolderRead> Take();

private:
    std::string m_folder;
    uint32_t m_user;
    std::future<PluginFolderRead> m_reading;
    std::thread m_thread;
};

// The plug-in host: loads the plug-ins the system has signed, creates one object of each kind
// a plug-in exports (PluginKinds.h), starts and stops them, and lets the rest of the program
// walk the objects of each kind in load order.
//
// Loading a file reads its bytes once, checks the signature trailer on those bytes, and loads
// exactly the signed content from a sealed memory file (CSharedLibrary), so the file cannot be
// swapped between the check and the load. As OpenSSH's strict modes do with the files it trusts,
// the whole way to a plug-in is checked before its signature is looked at: the root, every
// folder down to the plug-in's, every folder that a symbolic link on the way leads into, and the
// file itself must belong to the program's user or root and be writable by nobody else (a sticky
// folder such as /tmp counts as writable by others). Each is judged by the very folder or file
// that is opened next or read (CTrustedFolder), so the way cannot be changed between the check
// and the read. Every file that is not loaded, for whatever reason, is named in one line of the
// log that says why. A plug-in whose start fails is unloaded and named in the log; the others go
// on.
//
// Threads: loading, starting, stopping and SetMainWindow happen on the program's main thread
// before the services start and after they stop. In between the lists do not change, and the
// conversations' workers read them without a lock. Every call into a plug-in is guarded: an
// exception counts as a failure of that call.
//
// Teardown: objects are deleted (crypto accessors, negotiators, GUI add-ons, message
// processors, key managers), then the shared objects are released in load order. Their code
// stays mapped until the process ends, so an object a plug-in made that outlives the host (a
// key copied into the keyring) never points into unmapped code; the program still destroys the
// keyring before the plug-ins.
class CPlugins : public CKeyManagerSource {
public:
    // A line for the program's log (a failed start).
    using Log = std::function<void(const std::string& line)>;
    // Whether the keyring holds a key of that key manager for that peer.
    using PeerKeyLookup = std::function<bool(std::string_view peer, std::string_view manager)>;

    // How a host is made.
    struct Options {
        // Where the lines for the program's log go.
        Log log{};
        // The user the plug-in folders and files must belong to (besides root): by default the
        // one the process acts as.
        std::optional<uint32_t> user{};
        // Keys whose signatures count besides the system's signing key. The program gives none;
        // the test programs give the key that signs the test plug-ins, which the program never
        // accepts.
        std::vector<std::shared_ptr<const CryptoPP::PK_Verifier>> alsoTrusted{};
    };
    explicit CPlugins(Options options);
    explicit CPlugins(Log log = {}, std::optional<uint32_t> user = std::nullopt);
    // Stops what is still running, deletes the objects, releases the shared objects.
    ~CPlugins() override;
    CPlugins(const CPlugins&) = delete;
    CPlugins& operator=(const CPlugins&) = delete;

    // Every "*.so" entry of the folder, in name order, loaded as LoadPlugin loads a file; nothing
    // from a folder whose way is not trusted (JudgePluginPath) or cannot be followed, which is
    // said in the log. A folder that does not exist holds no plug-ins. What readAhead read is
    // taken when it read this folder for this host's user; otherwise the folder is read now.
    void LoadDirectory(const std::string& folder, std::string_view disabledList,
                       CPluginFolderReading* readAhead = nullptr);
    // Loads one file: reads it along its way, refuses it when anything on that way or the file
    // is not trusted, checks the signature, loads the signed content, and for each kind in load
    // order whose version export answers the kind's exact version, creates the object. An
    // object whose name is disabled, or whose kind already has an object of that name (case
    // ignored), is deleted at once; the shared object stays loaded. A negotiator is asked its id
    // and whether it is usable at all. A file from which no object is accepted is named in the
    // log with the reason.
    PluginLoadResult LoadPlugin(const std::string& path, std::string_view disabledList);

    // Starts every object: key managers, negotiators, message processors, crypto accessors (each
    // handed the table right after its start), GUI add-ons. An object whose start fails or
    // throws is logged and deleted.
    void StartAll(CKrelCryptoInterface* cryptoTable);
    // Stops every started object: GUI add-ons, crypto accessors, message processors,
    // negotiators, key managers. Each object is stopped at most once.
    void StopAll();
    // Stops the GUI add-ons alone (the main window's exit does it before the program's).
    void StopGUIAddOns();
    // Writes the main window handle and the GUI service table into every GUI add-on, and the
    // handle into every key manager.
    void SetMainWindow(const MainWindowHandle& mainWindow, CKrelGUIInterface* guiInterface);

    // The objects of each kind, in load order. Valid until teardown.
    std::vector<CAuthenticatedNegotiatorInterface*> AuthenticatedNegotiators() const;
    std::vector<CGUIAddOn*> GUIAddOns() const;
    std::vector<CKeyManager*> KeyManagers() const;
    std::vector<CMessageProcessing*> MessageProcessors() const;
    std::vector<CKrelCryptoAccessor*> CryptoAccessors() const;
    // Every object, by kind in the order the about box lists them (GUI add-ons, key managers,
    // negotiators, message processors, crypto accessors), each kind in load order.
    std::vector<LoadedPlugin> LoadedPlugins() const;
    // A negotiator's id, as it answered right after loading.
    std::optional<int> NegotiatorId(const CAuthenticatedNegotiatorInterface* negotiator) const;

    // The key manager of that name (case ignored); null for none or no name.
    CKeyManager* FindKeyManager(std::optional<std::string_view> name) const;
    // The key managers' names as offered in a negotiation, each followed by ";" and joined by
    // one blank ("Certificate; Other;"). With a peer, a manager that does not offer its keys to
    // every peer is listed only when the keyring holds one of its keys for that peer.
    std::string GetKeyManagerNameList(std::optional<std::string_view> peer) const;
    // The keyring's lookup for GetKeyManagerNameList; without it such managers are left out.
    void SetPeerKeyLookup(PeerKeyLookup lookup) { m_peerKeyLookup = std::move(lookup); }
    // Whether an object of any kind with that name (case ignored) is loaded.
    bool IsPluginLoaded(std::string_view name) const;

    // For the keyring and the key-file reader: an empty key of the named key manager, and
    // every key of every key manager in load order (at most kMaxKeysPerManager each, so that a
    // manager whose walk never ends cannot hang the program).
    std::unique_ptr<CAbstractAsymKey> CreateEmptyKey(std::string_view managerName) override;
    void EnumerateKeys(const std::function<void(const CAbstractAsymKey&)>& visit) override;
    static constexpr int kMaxKeysPerManager = 100000;

private:
    template <typename T>
    struct Entry {
        std::unique_ptr<T> object;
        std::string name;
        bool started = false;
        int id = 0; // negotiators only
    };
    template <typename T>
    using List = std::vector<Entry<T>>;

    // How one object a plug-in offered ended.
    enum class Acceptance { Accepted, NotMade, Disabled, Duplicate };

    // Loads a file as it was read: says why when it is not loaded.
    PluginLoadResult LoadRead(PluginFileRead file, std::string_view disabledList);
    Acceptance AcceptObject(PluginKind kind, void* factory, std::string_view disabledList);
    template <typename T>
    Acceptance Accept(List<T>& list, T* created, std::string_view disabledList);
    template <typename T, typename AfterStart>
    void StartEach(List<T>& list, PluginKind kind, const AfterStart& afterStart);
    template <typename T>
    void StopEach(List<T>& list);

    // The judgement of every folder and file on a plug-in's way.
    [[nodiscard]] WayJudge Judge() const;
    // A line of the log: a file that was not loaded, a folder from which nothing was.
    void NotLoaded(const std::string& path, const std::string& why) const;
    void NothingFrom(const std::string& folder, const std::string& why) const;

    Log m_log;
    uint32_t m_user;
    std::vector<std::shared_ptr<const CryptoPP::PK_Verifier>> m_alsoTrusted;
    PeerKeyLookup m_peerKeyLookup;
    std::vector<std::unique_ptr<CSharedLibrary>> m_modules; // in load order
    List<CAuthenticatedNegotiatorInterface> m_negotiators;
    List<CGUIAddOn> m_guiAddOns;
    List<CKeyManager> m_keyManagers;
    List<CMessageProcessing> m_messageProcessors;
    List<CKrelCryptoAccessor> m_cryptoAccessors;
};

} // namespace krel
