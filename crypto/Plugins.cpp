#include "crypto/Plugins.h"

#include "crypto/GuardedPluginCall.h"
#include "crypto/PluginSignature.h"
#include "foundation/Utilities.h"
#include "platform/Files.h"
#include "platform/SharedLibrary.h"

#include <algorithm>
#include <cstdio>

namespace krel {
namespace {

std::string NameOf(CAuthenticatedNegotiatorInterface& object) {
    return object.GetPluginName();
}
template <typename T>
std::string NameOf(T& object) {
    return object.GetName();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

template <typename T, typename Entry>
std::vector<T*> Objects(const std::vector<Entry>& list) {
    std::vector<T*> objects;
    objects.reserve(list.size());
    for (const auto& entry : list)
        objects.push_back(entry.object.get());
    return objects;
}

} // namespace

bool IsPluginDisabled(std::string_view name, std::string_view disabledList) {
    const auto items = SplitNameList(disabledList);
    return std::any_of(items.begin(), items.end(),
                       [&](std::string_view item) { return NamesEqual(item, name); });
}

PluginPathTrust JudgePluginPath(const FileOwnership& ownership, uint32_t user) {
    if (ownership.owner != user && ownership.owner != 0)
        return PluginPathTrust::OwnedByAnotherUser;
    if ((ownership.mode & 0002) != 0)
        return PluginPathTrust::WritableByOthers;
    if ((ownership.mode & 0020) != 0)
        return PluginPathTrust::WritableByGroup;
    return PluginPathTrust::Trusted;
}

CPlugins::CPlugins(Log log, std::optional<uint32_t> user)
    : m_log(std::move(log)), m_user(user.value_or(EffectiveUserId())) {}

void CPlugins::Refuse(bool folder, const std::string& path, PluginPathTrust why,
                      const FileOwnership& ownership) const {
    if (!m_log)
        return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(ownership.mode));
    std::string line = folder ? "No plug-in was loaded from the folder \"" : "The plug-in \"";
    line += path;
    line += folder ? "\": the folder " : "\" was not loaded: the file ";
    switch (why) {
    case PluginPathTrust::OwnedByAnotherUser:
        line += "belongs to another user (user id " + std::to_string(ownership.owner) + ")";
        break;
    case PluginPathTrust::WritableByOthers:
        line += std::string("is writable by others (mode ") + mode + ")";
        break;
    case PluginPathTrust::WritableByGroup:
        line += std::string("is writable by its group (mode ") + mode + ")";
        break;
    case PluginPathTrust::Trusted:
        return;
    }
    line += ", so someone else could have put code there.";
    m_log(line);
}

CPlugins::~CPlugins() {
    StopAll();
    m_cryptoAccessors.clear();
    m_negotiators.clear();
    m_guiAddOns.clear();
    m_messageProcessors.clear();
    m_keyManagers.clear();
    for (auto& module : m_modules)
        module.reset();
}

void CPlugins::LoadDirectory(const std::string& folder, std::string_view disabledList) {
    const auto ownership = OwnershipOf(folder);
    if (!ownership)
        return; // no folder, no plug-ins
    if (const auto trust = JudgePluginPath(*ownership, m_user); trust != PluginPathTrust::Trusted) {
        Refuse(true, folder, trust, *ownership);
        return;
    }
    for (const std::string& name : ListFolderEntries(folder, ".so")) {
        std::string path = folder;
        path += '/';
        path += name;
        LoadPlugin(path, disabledList);
    }
}

PluginLoadResult CPlugins::LoadPlugin(const std::string& path, std::string_view disabledList) {
    std::string image;
    FileOwnership ownership;
    if (ReadFileCapped(path, kMaxPluginFileSize, image, ownership) != FileStatus::Ok)
        return PluginLoadResult::CannotRead;
    if (const auto trust = JudgePluginPath(ownership, m_user); trust != PluginPathTrust::Trusted) {
        Refuse(false, path, trust, ownership);
        return PluginLoadResult::Untrusted;
    }
    // From here on only these bytes count: the file is never opened again.
    const auto content = VerifyPluginSignature(image);
    if (!content)
        return PluginLoadResult::BadSignature;
    auto module = CSharedLibrary::LoadFromImage(*content, BaseName(path));
    if (!module)
        return PluginLoadResult::CannotLoad;
    const CSharedLibrary& library = *module;
    m_modules.push_back(std::move(module));

    int accepted = 0;
    for (const PluginKindExports& kind : kPluginKindExports) {
        auto* version =
            library.FindFunction<PluginVersionFunction>(std::string(kind.versionExport).c_str());
        if (version == nullptr)
            continue;
        const auto answered = GuardedPluginCall([&] { return std::optional<float>(version()); },
                                                std::optional<float>());
        // Exact equality on purpose: the version is a float constant on both sides.
        if (!answered || *answered != kind.version)
            continue;
        void* factory = library.Symbol(std::string(kind.factoryExport).c_str());
        if (factory == nullptr)
            continue;
        AcceptObject(kind.kind, factory, disabledList, accepted);
    }
    return accepted > 0 ? PluginLoadResult::Loaded : PluginLoadResult::NothingAccepted;
}

void CPlugins::AcceptObject(PluginKind kind, void* factory, std::string_view disabledList,
                            int& accepted) {
    auto create = [&]<typename T>(List<T>& list) {
        auto* make = reinterpret_cast<T* (*)()>(factory);
        T* created = GuardedPluginCall([&] { return make(); }, static_cast<T*>(nullptr));
        if (created != nullptr && Accept(list, created, disabledList))
            ++accepted;
    };
    switch (kind) {
    case PluginKind::AuthenticatedNegotiator:
        create(m_negotiators);
        break;
    case PluginKind::GUIAddOn:
        create(m_guiAddOns);
        break;
    case PluginKind::KeyManager:
        create(m_keyManagers);
        break;
    case PluginKind::MessageProcessing:
        create(m_messageProcessors);
        break;
    case PluginKind::KrelCryptoAccessor:
        create(m_cryptoAccessors);
        break;
    }
}

template <typename T>
bool CPlugins::Accept(List<T>& list, T* created, std::string_view disabledList) {
    Entry<T> entry{std::unique_ptr<T>(created), {}, false, 0};
    const auto name =
        GuardedPluginCall([&] { return std::optional<std::string>(NameOf(*entry.object)); },
                          std::optional<std::string>());
    if (!name || IsPluginDisabled(*name, disabledList))
        return false;
    const bool duplicate = std::any_of(list.begin(), list.end(), [&](const Entry<T>& other) {
        return NamesEqual(other.name, *name);
    });
    if (duplicate)
        return false;
    entry.name = *name;
    if constexpr (std::is_same_v<T, CAuthenticatedNegotiatorInterface>) {
        const auto id = GuardedPluginCall(
            [&] {
                const int answered = entry.object->GetId();
                (void)entry.object->IsUsable(std::nullopt, std::nullopt);
                return std::optional<int>(answered);
            },
            std::optional<int>());
        if (!id)
            return false;
        entry.id = *id;
    }
    list.push_back(std::move(entry));
    return true;
}

template <typename T, typename AfterStart>
void CPlugins::StartEach(List<T>& list, PluginKind kind, const AfterStart& afterStart) {
    for (auto it = list.begin(); it != list.end();) {
        T& object = *it->object;
        const bool started = GuardedPluginCall([&] { return object.Start(); }, false);
        const bool ready = started && GuardedPluginCall(
                                          [&] {
                                              afterStart(object);
                                              return true;
                                          },
                                          false);
        if (ready) {
            it->started = true;
            ++it;
            continue;
        }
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
    StartEach(m_cryptoAccessors, PluginKind::KrelCryptoAccessor,
              [&](CKrelCryptoAccessor& accessor) { accessor.SetCryptoInterface(cryptoTable); });
    StartEach(m_guiAddOns, PluginKind::GUIAddOn, nothing);
}

void CPlugins::StopAll() {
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
    for (const auto& entry : m_negotiators)
        if (entry.object.get() == negotiator)
            return entry.id;
    return std::nullopt;
}

CKeyManager* CPlugins::FindKeyManager(std::optional<std::string_view> name) const {
    if (!name)
        return nullptr;
    for (const auto& entry : m_keyManagers)
        if (NamesEqual(entry.name, *name))
            return entry.object.get();
    return nullptr;
}

std::string CPlugins::GetKeyManagerNameList(std::optional<std::string_view> peer) const {
    std::string list;
    for (const auto& entry : m_keyManagers) {
        if (peer) {
            CKeyManager& manager = *entry.object;
            const bool everyPeer =
                GuardedPluginCall([&] { return manager.OffersKeysToEveryPeer(); }, false);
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
