/*
 * Loads plug-in shared objects only after their bytes pass a signature check, and keeps the
 * objects they make in one list per kind. ReadPluginFolder and ReadPluginFile open each folder and
 * file through a CTrustedFolder whose judge applies JudgePluginPath to every step. The bytes
 * stream once through CSignedFileCheck into a loader image. LoadRead then verifies the signature
 * against the system key or any extra key, loads the image, and calls each kind's version and
 * factory exports; Accept files each object it gets under a name that must be unique within its
 * kind. CPluginFolderReading runs the folder read on its own thread so that LoadDirectory can take
 * the result later. StartAll and StopAll walk the lists in fixed, mirrored orders, and every call
 * into a plug-in goes through GuardedPluginCall.
 */
#include "crypto/Plugins.h"

#include "crypto/GuardedPluginCall.h"
#include "crypto/PluginSignature.h"
#include "crypto/SystemSigningKey.h"
#include "foundation/Utilities.h"
#include "platform/Files.h"
#include "platform/SharedLibrary.h"
#include "platform/ThreadPlacement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>

namespace krel {
namespace {

// Negotiators name themselves through GetPluginName; as an exact non-template match this overload
// wins over the template, which asks every other kind for GetName.
std::string NameOf(CAuthenticatedNegotiatorInterface& object) {
    return object.GetPluginName();
}
template <typename T>
std::string NameOf(T& object) {
    return object.GetName();
}

// The path as the way to it reaches it, for telling whether a problem concerns the folder or
// file that was named or something on the way to it.
std::string Reached(const std::string& path) {
    // The result must compare equal to WayProblem::path, so it is made absolute and normalized,
    // and the given text is kept when that fails. Trailing slashes are then stripped, except for a
    // lone "/": for example, "/opt/p/" normalizes to "/opt/p/" and becomes "/opt/p".
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    std::string text = error ? path : absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string ModeText(uint32_t mode) {
    // Eight bytes hold four zero-padded octal digits plus the terminator, e.g. 0775 gives "0775";
    // snprintf cuts anything longer to seven characters.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// Why a plug-in path of that owner and mode is not trusted.
std::string DistrustText(PluginPathTrust why, const FileOwnership& ownership) {
    // Trusted has no reason to give, so it falls through to the empty string.
    switch (why) {
    case PluginPathTrust::OwnedByAnotherUser:
        return "belongs to another user (user id " + std::to_string(ownership.owner) + ")";
    case PluginPathTrust::WritableByOthers:
        return "is writable by others (mode " + ModeText(ownership.mode) + ")";
    case PluginPathTrust::WritableByGroup:
        return "is writable by its group (mode " + ModeText(ownership.mode) + ")";
    case PluginPathTrust::Trusted:
        break;
    }
    return {};
}

// Why the way to the subject (a plug-in file or folder, as named) ended in the problem, as the
// end of a line of the log.
std::string WayText(const WayProblem& problem, const std::string& subject, bool subjectIsFolder,
                    uint32_t user) {
    using Kind = WayProblem::Kind;
    // itself tells whether the problem is on the named subject rather than on the way to it.
    // Example: for subject "/opt/p/", a problem at "/opt/p" reads "the folder", while one at
    // "/opt" reads "the folder "/opt" on the way to it".
    const bool itself = problem.path == Reached(subject);
    const std::string what = problem.folder ? "folder" : "file";
    const std::string named = itself ? "the " + (subjectIsFolder ? std::string("folder") : what)
                                     : "the " + what + " " + Quoted(problem.path) +
                                           (problem.folder ? " on the way to it" : " it leads to");
    switch (problem.kind) {
    case Kind::Untrusted:
        // The reason is judged again from the stored ownership with the host's user, so the text
        // names the first rule that JudgePluginPath finds broken.
        return named + " " +
               DistrustText(JudgePluginPath(problem.ownership, user), problem.ownership) +
               ", so someone else could have put code there";
    case Kind::Missing:
        return (itself ? std::string("it") : Quoted(problem.path)) + " does not exist";
    case Kind::CannotOpen:
        return (itself ? std::string("it") : Quoted(problem.path)) + " cannot be opened (" +
               std::strerror(problem.errorNumber) + ")";
    case Kind::NotAFolder:
        return itself ? "it is no folder" : Quoted(problem.path) + " on the way to it is no folder";
    case Kind::NotAFile:
        return itself ? "it is no regular file"
                      : "it leads to " + Quoted(problem.path) + ", which is no regular file";
    case Kind::TooManyLinks:
        return "the way to it has too many symbolic links";
    case Kind::TooLarge:
        // Shifting by 20 turns bytes into whole MiB, rounding down.
        return "it is larger than a plug-in may be (" + std::to_string(kMaxPluginFileSize >> 20) +
               " MiB)";
    case Kind::ReadError:
        return "it cannot be read (" + std::string(std::strerror(problem.errorNumber)) + ")";
    }
    return {};
}

// The pointers are borrowed from the entries' unique_ptrs and stay valid only while those entries
// remain in the list.
template <typename T, typename Entry>
std::vector<T*> Objects(const std::vector<Entry>& list) {
    std::vector<T*> objects;
    objects.reserve(list.size());
    for (const auto& entry : list)
        objects.push_back(entry.object.get());
    return objects;
}

} // namespace

// True when any item that SplitNameList yields matches under NamesEqual; a list with no items
// gives false.
bool IsPluginDisabled(std::string_view name, std::string_view disabledList) {
    const auto items = SplitNameList(disabledList);
    return std::any_of(items.begin(), items.end(),
                       [&](std::string_view item) { return NamesEqual(item, name); });
}

// The checks run in a fixed order, so the first rule broken is the one reported. Owner root or the
// user passes the first check; then others' write bit, then the group's. Example: user 1000, owner
// 0, mode 0775 gives WritableByGroup; owner 1001 with mode 0755 gives OwnedByAnotherUser whatever
// the mode.
PluginPathTrust JudgePluginPath(const FileOwnership& ownership, uint32_t user) {
    if (ownership.owner != user && ownership.owner != 0)
        return PluginPathTrust::OwnedByAnotherUser;
    if ((ownership.mode & 0002) != 0)
        return PluginPathTrust::WritableByOthers;
    if ((ownership.mode & 0020) != 0)
        return PluginPathTrust::WritableByGroup;
    return PluginPathTrust::Trusted;
}

// Without a user in the options, the process's effective user id is the one folders and files must
// belong to.
CPlugins::CPlugins(Options options)
    : m_log(std::move(options.log)), m_user(options.user.value_or(EffectiveUserId())),
      m_alsoTrusted(std::move(options.alsoTrusted)) {}

// Delegates with no extra trusted keys, so only the system's signing key counts.
CPlugins::CPlugins(Log log, std::optional<uint32_t> user)
    : CPlugins(Options{std::move(log), user, {}}) {}

namespace {

// The lambda holds the user by value, so the judge can run on the read-ahead thread without any
// CPlugins object.
WayJudge JudgeFor(uint32_t user) {
    return [user](const FileOwnership& ownership) {
        return JudgePluginPath(ownership, user) == PluginPathTrust::Trusted;
    };
}

} // namespace

WayJudge CPlugins::Judge() const {
    return JudgeFor(m_user);
}

PluginFileRead ReadPluginFile(const CTrustedFolder& folder, std::string path, std::string name) {
    // The file is read once, in pieces, and never opened again: its content goes straight into
    // the image the loader maps, which is only loaded once the signature of those very bytes is
    // found good. An image that cannot be made is told after the reasons that come before it (a
    // file that cannot be read or is not signed).
    PluginFileRead read;
    read.path = std::move(path);
    read.name = std::move(name);
    // Remembers a failed Create or Append, so later pieces neither retry creating an image nor
    // append to a new one that would lack earlier bytes.
    bool imageFailed = false;
    // This is the check's sink, and it always answers true so that image errors never stop the
    // read. They wait in imageError and are reported only after read and signature problems.
    const auto append = [&](std::string_view content) {
        if (!read.image && !imageFailed)
            imageFailed =
                !(read.image = CSharedLibrary::CImage::Create(read.name, &read.imageError));
        if (read.image && !read.image->Append(content, &read.imageError)) {
            read.image.reset();
            imageFailed = true;
        }
        return true;
    };
    CSignedFileCheck check(append);
    FileOwnership ownership;
    // ReadFile enforces kMaxPluginFileSize, feeds every piece to the signature check, and fills in
    // the file's ownership.
    read.problem = folder.ReadFile(
        read.name, kMaxPluginFileSize, [&](std::string_view piece) { return check.Add(piece); },
        ownership);
    // On a read problem the partly filled image is dropped and no signature is looked for.
    if (read.problem) {
        read.image.reset();
        return read;
    }
    // Finish gives the signature trailer found in the streamed bytes, or nothing when there is
    // none.
    read.signature = check.Finish();
    if (!read.image && !imageFailed)
        (void)append({}); // no content at all: the loader says what it makes of that
    // A file without a signature is never loaded: its image goes at once. Any other is sealed
    // here, on the reader's thread, where the folder is read ahead of the start.
    if (!read.signature)
        read.image.reset();
    else if (read.image && !read.image->Complete(&read.imageError))
        read.image.reset();
    // systemSigned needs both a signature and a system verifier; without a verifier no file is
    // system-signed, and only the host's extra keys can accept one.
    const auto system = SystemSignatureVerifier();
    read.systemSigned = read.signature && system && read.signature->Verifies(*system);
    return read;
}

PluginFolderRead ReadPluginFolder(const std::string& folder, uint32_t user) {
    PluginFolderRead read;
    WayProblem problem;
    // A folder that fails to open yields only its problem and no files.
    const auto opened = CTrustedFolder::Open(folder, JudgeFor(user), problem);
    if (!opened) {
        read.problem = problem;
        return read;
    }
    // Each path exists only for the log: "/opt/p" and "a.so" give "/opt/p/a.so", and "/" and
    // "a.so" give "/a.so".
    for (const std::string& name : opened->Entries(".so")) {
        std::string path = folder;
        if (!path.ends_with('/'))
            path += '/';
        path += name;
        read.files.push_back(ReadPluginFile(*opened, std::move(path), name));
    }
    return read;
}

CPluginFolderReading::CPluginFolderReading(std::string folder, uint32_t user)
    : m_folder(std::move(folder)), m_user(user) {
    // The task captures copies of folder and user, so the thread never touches this object's
    // members.
    std::packaged_task<PluginFolderRead()> task(
        [folder = m_folder, user] { return ReadPluginFolder(folder, user); });
    // The future is taken before the task is moved into the thread, which leaves Take as its only
    // reader.
    m_reading = task.get_future();
    try {
        m_thread = std::thread(std::move(task));
        RunOnOtherProcessors(m_thread);
    } catch (const std::system_error&) {
        // No thread for it: the host reads the folder itself in its place of the start.
        m_reading = {};
    }
}

CPluginFolderReading::~CPluginFolderReading() {
    // Destroying a joinable std::thread terminates the process, so the destructor waits for the
    // read to end.
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<PluginFolderRead> CPluginFolderReading::Take() {
    if (!m_reading.valid())
        return std::nullopt;
    // get may be called only once; afterwards valid() is false and a second Take gives nothing. An
    // exception thrown while reading is rethrown here.
    return m_reading.get();
}

void CPlugins::NotLoaded(const std::string& path, const std::string& why) const {
    if (m_log)
        m_log("The plug-in " + Quoted(path) + " was not loaded: " + why + ".");
}

void CPlugins::NothingFrom(const std::string& folder, const std::string& why) const {
    if (m_log)
        m_log("No plug-in was loaded from the folder " + Quoted(folder) + ": " + why + ".");
}

CPlugins::~CPlugins() {
    // StopAll runs first so started objects get Stop while their libraries are still held. The
    // lists are cleared before any module is reset, and modules go in load order.
    StopAll();
    m_cryptoAccessors.clear();
    m_negotiators.clear();
    m_guiAddOns.clear();
    m_messageProcessors.clear();
    m_keyManagers.clear();
    for (auto& module : m_modules)
        module.reset();
}

void CPlugins::LoadDirectory(const std::string& folder, std::string_view disabledList,
                             CPluginFolderReading* readAhead) {
    std::optional<PluginFolderRead> read;
    // The read-ahead is used only when the folder string and the user match exactly: "/opt/p" and
    // "/opt/p/" differ, so the folder is read again. Take also gives nothing when the thread never
    // started or the result was already taken.
    if (readAhead != nullptr && readAhead->Folder() == folder && readAhead->User() == m_user)
        read = readAhead->Take();
    if (!read)
        read = ReadPluginFolder(folder, m_user);
    if (read->problem) {
        // A missing folder is silent; any other folder problem gets one log line and nothing is
        // loaded.
        if (read->problem->kind != WayProblem::Kind::Missing) // no folder, no plug-ins
            NothingFrom(folder, WayText(*read->problem, folder, true, m_user));
        return;
    }
    for (PluginFileRead& file : read->files)
        (void)LoadRead(std::move(file), disabledList);
}

PluginLoadResult CPlugins::LoadPlugin(const std::string& path, std::string_view disabledList) {
    // Example splits: "a.so" gives folder "." and name "a.so"; "/a.so" gives "/" and "a.so";
    // "/opt/p/a.so" gives "/opt/p" and "a.so".
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    WayProblem problem;
    const auto opened = CTrustedFolder::Open(folder, Judge(), problem);
    if (!opened) {
        NotLoaded(path, WayText(problem, path, false, m_user));
        // Only distrust maps to Untrusted; every other problem opening the folder counts as
        // CannotRead.
        return problem.kind == WayProblem::Kind::Untrusted ? PluginLoadResult::Untrusted
                                                           : PluginLoadResult::CannotRead;
    }
    return LoadRead(ReadPluginFile(*opened, path, name), disabledList);
}

PluginLoadResult CPlugins::LoadRead(PluginFileRead file, std::string_view disabledList) {
    const std::string& path = file.path;
    if (file.problem) {
        NotLoaded(path, WayText(*file.problem, path, false, m_user));
        return file.problem->kind == WayProblem::Kind::Untrusted ? PluginLoadResult::Untrusted
                                                                 : PluginLoadResult::CannotRead;
    }
    bool verified = file.systemSigned;
    // A file passes if the system key made it or any non-null extra key verifies it; once
    // verified, the || skips the remaining keys.
    for (const auto& key : m_alsoTrusted)
        verified = verified || (file.signature && key && file.signature->Verifies(*key));
    if (!verified) {
        NotLoaded(path, file.signature
                            ? "its signature is not one of the key this program trusts, or it "
                              "was changed after it was signed"
                            : "it is not signed");
        return PluginLoadResult::BadSignature;
    }
    std::unique_ptr<CSharedLibrary> module;
    // An image can be missing here only because Create, Append or Complete failed, and imageError
    // says which.
    if (file.image)
        module = CSharedLibrary::Load(std::move(file.image), &file.imageError);
    if (!module) {
        NotLoaded(path, "the system cannot load it (" + file.imageError + ")");
        return PluginLoadResult::CannotLoad;
    }
    // The reference is taken before the module moves into m_modules. The module stays loaded even
    // when no object is accepted.
    const CSharedLibrary& library = *module;
    m_modules.push_back(std::move(module));

    bool offered = false;
    bool accepted = false;
    bool disabled = false;
    bool duplicate = false;
    for (const PluginKindExports& kind : kPluginKindExports) {
        auto* version =
            library.FindFunction<PluginVersionFunction>(std::string(kind.versionExport).c_str());
        if (version == nullptr)
            continue;
        // A version export that throws counts as no answer, and the kind is skipped.
        const auto answered = GuardedPluginCall([&] { return std::optional<float>(version()); },
                                                std::optional<float>());
        // Exact equality on purpose: the version is a float constant on both sides.
        if (!answered || *answered != kind.version)
            continue;
        void* factory = library.Symbol(std::string(kind.factoryExport).c_str());
        if (factory == nullptr)
            continue;
        // A kind counts as offered only when its version matches and its factory export exists.
        offered = true;
        switch (AcceptObject(kind.kind, factory, disabledList)) {
        case Acceptance::Accepted:
            accepted = true;
            break;
        case Acceptance::Disabled:
            disabled = true;
            break;
        case Acceptance::Duplicate:
            duplicate = true;
            break;
        case Acceptance::NotMade:
            break;
        }
    }
    // Any accepted object makes the file Loaded. Otherwise a single reason is logged in this
    // priority: not offered, then disabled, then duplicate, then not made.
    if (accepted)
        return PluginLoadResult::Loaded;
    if (!offered)
        NotLoaded(path, "it offers no plug-in of a version this program uses");
    else if (disabled)
        NotLoaded(path, "it is disabled (\"PluginsDisabled\")");
    else if (duplicate)
        NotLoaded(path, "a plug-in of the same name and kind is loaded already");
    else
        NotLoaded(path, "it made no plug-in object");
    return PluginLoadResult::NothingAccepted;
}

CPlugins::Acceptance CPlugins::AcceptObject(PluginKind kind, void* factory,
                                            std::string_view disabledList) {
    // The lambda's T comes from the list it is given, which fixes the factory's return type; a
    // null or throwing factory is NotMade.
    auto create = [&]<typename T>(List<T>& list) {
        auto* make = reinterpret_cast<T* (*)()>(factory);
        T* created = GuardedPluginCall([&] { return make(); }, static_cast<T*>(nullptr));
        return created != nullptr ? Accept(list, created, disabledList) : Acceptance::NotMade;
    };
    switch (kind) {
    case PluginKind::AuthenticatedNegotiator:
        return create(m_negotiators);
    case PluginKind::GUIAddOn:
        return create(m_guiAddOns);
    case PluginKind::KeyManager:
        return create(m_keyManagers);
    case PluginKind::MessageProcessing:
        return create(m_messageProcessors);
    case PluginKind::KrelCryptoAccessor:
        return create(m_cryptoAccessors);
    }
    return Acceptance::NotMade;
}

template <typename T>
CPlugins::Acceptance CPlugins::Accept(List<T>& list, T* created, std::string_view disabledList) {
    // The entry owns the object at once, so every early return below deletes it.
    Entry<T> entry{std::unique_ptr<T>(created), {}, false, 0};
    const auto name =
        GuardedPluginCall([&] { return std::optional<std::string>(NameOf(*entry.object)); },
                          std::optional<std::string>());
    if (!name)
        return Acceptance::NotMade;
    // The disabled check comes before the duplicate check, and duplicates are looked for only
    // within the same kind's list.
    if (IsPluginDisabled(*name, disabledList))
        return Acceptance::Disabled;
    const bool duplicate = std::any_of(list.begin(), list.end(), [&](const Entry<T>& other) {
        return NamesEqual(other.name, *name);
    });
    if (duplicate)
        return Acceptance::Duplicate;
    entry.name = *name;
    // Negotiators must answer GetId and IsUsable without throwing. IsUsable's answer is thrown
    // away, and only an exception rejects the object.
    if constexpr (std::is_same_v<T, CAuthenticatedNegotiatorInterface>) {
        const auto id = GuardedPluginCall(
            [&] {
                const int answered = entry.object->GetId();
                (void)entry.object->IsUsable(std::nullopt, std::nullopt);
                return std::optional<int>(answered);
            },
            std::optional<int>());
        if (!id)
            return Acceptance::NotMade;
        entry.id = *id;
    }
    list.push_back(std::move(entry));
    return Acceptance::Accepted;
}

template <typename T, typename AfterStart>
void CPlugins::StartEach(List<T>& list, PluginKind kind, const AfterStart& afterStart) {
    // erase returns the next iterator, so removing a failed object keeps the walk valid.
    for (auto it = list.begin(); it != list.end();) {
        T& object = *it->object;
        const bool started = GuardedPluginCall([&] { return object.Start(); }, false);
        // afterStart runs only after a successful Start, inside the guard, so a throw from it also
        // unloads the object.
        const bool ready = started && GuardedPluginCall(
                                          [&] {
                                              afterStart(object);
                                              return true;
                                          },
                                          false);
        if (ready) {
            // started is set only for objects that are ready, which keeps StopEach from stopping a
            // failed or never-started object.
            it->started = true;
            ++it;
            continue;
        }
        // An object that started but failed afterStart is stopped before it is deleted.
        if (started)
            (void)GuardedPluginCall([&] { return object.Stop(); }, false);
        if (m_log) {
            std::string line = "The plug-in \"";
            line += it->name;
            line += "\" (";
            line += PluginKindLabel(kind);
            line += ") could not be started and was unloaded.";
            m_log(line);
        }
        it = list.erase(it);
    }
}

template <typename T>
void CPlugins::StopEach(List<T>& list) {
    for (auto& entry : list) {
        if (!entry.started)
            continue;
        // The flag is cleared before Stop is called, so StopGUIAddOns followed by StopAll stops
        // each object at most once, even when Stop throws.
        entry.started = false;
        T& object = *entry.object;
        (void)GuardedPluginCall([&] { return object.Stop(); }, false);
    }
}

void CPlugins::StartAll(CKrelCryptoInterface* cryptoTable) {
    const auto nothing = [](auto&) {};
    StartEach(m_keyManagers, PluginKind::KeyManager, nothing);
    StartEach(m_negotiators, PluginKind::AuthenticatedNegotiator, nothing);
    StartEach(m_messageProcessors, PluginKind::MessageProcessing, nothing);
    // The table is handed over inside the guarded afterStart, so an accessor whose
    // SetCryptoInterface throws is stopped and unloaded.
    StartEach(m_cryptoAccessors, PluginKind::KrelCryptoAccessor,
              [&](CKrelCryptoAccessor& accessor) { accessor.SetCryptoInterface(cryptoTable); });
    StartEach(m_guiAddOns, PluginKind::GUIAddOn, nothing);
}

void CPlugins::StopAll() {
    // The exact reverse of StartAll's order.
    StopEach(m_guiAddOns);
    StopEach(m_cryptoAccessors);
    StopEach(m_messageProcessors);
    StopEach(m_negotiators);
    StopEach(m_keyManagers);
}

void CPlugins::StopGUIAddOns() {
    StopEach(m_guiAddOns);
}

void CPlugins::SetMainWindow(const MainWindowHandle& mainWindow, CKrelGUIInterface* guiInterface) {
    for (auto& entry : m_guiAddOns)
        entry.object->AttachHost(mainWindow, guiInterface);
    for (auto& entry : m_keyManagers)
        entry.object->AttachHost(mainWindow);
}

std::vector<LoadedPlugin> CPlugins::LoadedPlugins() const {
    std::vector<LoadedPlugin> loaded;
    const auto add = [&](const auto& list, PluginKind kind) {
        for (const auto& entry : list)
            loaded.push_back({entry.name, kind});
    };
    add(m_guiAddOns, PluginKind::GUIAddOn);
    add(m_keyManagers, PluginKind::KeyManager);
    add(m_negotiators, PluginKind::AuthenticatedNegotiator);
    add(m_messageProcessors, PluginKind::MessageProcessing);
    add(m_cryptoAccessors, PluginKind::KrelCryptoAccessor);
    return loaded;
}

std::vector<CAuthenticatedNegotiatorInterface*> CPlugins::AuthenticatedNegotiators() const {
    return Objects<CAuthenticatedNegotiatorInterface>(m_negotiators);
}
std::vector<CGUIAddOn*> CPlugins::GUIAddOns() const {
    return Objects<CGUIAddOn>(m_guiAddOns);
}
std::vector<CKeyManager*> CPlugins::KeyManagers() const {
    return Objects<CKeyManager>(m_keyManagers);
}
std::vector<CMessageProcessing*> CPlugins::MessageProcessors() const {
    return Objects<CMessageProcessing>(m_messageProcessors);
}
std::vector<CKrelCryptoAccessor*> CPlugins::CryptoAccessors() const {
    return Objects<CKrelCryptoAccessor>(m_cryptoAccessors);
}

std::optional<int>
CPlugins::NegotiatorId(const CAuthenticatedNegotiatorInterface* negotiator) const {
    // A linear search by pointer identity; a pointer this host did not make gives nothing.
    for (const auto& entry : m_negotiators)
        if (entry.object.get() == negotiator)
            return entry.id;
    return std::nullopt;
}

CKeyManager* CPlugins::FindKeyManager(std::optional<std::string_view> name) const {
    if (!name)
        return nullptr;
    // Accept refuses a second key manager of the same name, so at most one entry can match.
    for (const auto& entry : m_keyManagers)
        if (NamesEqual(entry.name, *name))
            return entry.object.get();
    return nullptr;
}

// Example: managers "Certificate", which offers to every peer, and "Other", which does not. With
// no peer the result is "Certificate; Other;". With peer "bob" and a lookup that answers false, it
// is "Certificate;".
std::string CPlugins::GetKeyManagerNameList(std::optional<std::string_view> peer) const {
    std::string list;
    for (const auto& entry : m_keyManagers) {
        if (peer) {
            CKeyManager& manager = *entry.object;
            const bool everyPeer =
                GuardedPluginCall([&] { return manager.OffersKeysToEveryPeer(); }, false);
            // An OffersKeysToEveryPeer that throws counts as false; without a lookup, such a
            // manager is left out.
            if (!everyPeer && !(m_peerKeyLookup && m_peerKeyLookup(*peer, entry.name)))
                continue;
        }
        if (!list.empty())
            list += ' ';
        list += entry.name;
        list += ';';
    }
    return list;
}

bool CPlugins::IsPluginLoaded(std::string_view name) const {
    auto named = [&](const auto& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& entry) { return NamesEqual(entry.name, name); });
    };
    return named(m_negotiators) || named(m_guiAddOns) || named(m_keyManagers) ||
           named(m_messageProcessors) || named(m_cryptoAccessors);
}

// An unknown manager and a CreateEmptyKey that throws both give null.
std::unique_ptr<CAbstractAsymKey> CPlugins::CreateEmptyKey(std::string_view managerName) {
    CKeyManager* manager = FindKeyManager(TrimBlanks(managerName));
    if (manager == nullptr)
        return nullptr;
    return GuardedPluginCall([&] { return manager->CreateEmptyKey(); },
                             std::unique_ptr<CAbstractAsymKey>());
}

void CPlugins::EnumerateKeys(const std::function<void(const CAbstractAsymKey&)>& visit) {
    for (const auto& entry : m_keyManagers) {
        CKeyManager& manager = *entry.object;
        // The visitor's own exceptions are not the plug-in's: only the manager's calls are
        // guarded.
        CKeyManager::Position position =
            GuardedPluginCall([&] { return manager.EnumerateKeys(); }, CKeyManager::Position{});
        // The walk ends once position becomes null, or after kMaxKeysPerManager calls. A null key
        // is skipped but still counts toward that cap.
        for (int count = 0; position != nullptr && count < kMaxKeysPerManager; ++count) {
            const auto key = GuardedPluginCall(
                [&] {
                    return std::optional<const CAbstractAsymKey*>(manager.GetNextKey(position));
                },
                std::optional<const CAbstractAsymKey*>());
            if (!key) // the manager failed: its position means nothing any more
                break;
            if (*key != nullptr)
                visit(**key);
        }
    }
}

} // namespace krel
