// Speed of the keyring at 1000 and 5000 keys, each figure against a reference measured in the
// same run:
//
//   load     reading the stored keyring (LoadKeyring) / reading an empty one
//   lookup   one FindKey by identifier and account, and one by account alone / the same
//            lookups in a keyring of one key
//   import   one key file of N contacts' keys into the keyring (the seconds, and the time per
//            key / per key of a file of 100 keys)
//   start    the program without a display, from its start to both listeners listening, with
//            1000 keys in its keyring / with an empty keyring
//
// Goals: start within 2x of the empty keyring's; lookups in constant time (ratio near 1); a key
// file of 5000 keys imported in under 5 s.
//
// Then many keys of one account, each run through the program as a process (min / median / max
// of its starts, alternating with its reference):
//
//   one e-mail   start with 5000 keys of one e-mail / with 5000 keys of 5000 e-mails (goal: 2x)
//   own pairs    start with 5000 own key pairs, less the empty keyring's start / the same with
//                1000 own key pairs (goal: 6x for 5x the keys, so no worse than linear)
//   import       a key file of 10000 keys of one e-mail named on the program's command line,
//                from the start to the line that says they were imported (goal: under 5 s)
//
// `bench_keyring account` runs only the second part; KREL_PROGRAM names another build's program.

#include "MSNProgram.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/KeyPolicy.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelKey.h"
#include "crypto/XMLKeyWriter.h"
#include "foundation/ConfigManager.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"

#include <algorithm>
#include <chrono>
#include <cryptopp/osrng.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krel {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A key pair's texts; a handful are generated and shared by every key of a keyring (each key
// has its own identifier and account, which is what the keyring sorts by).
struct Material {
    std::string cipher;
    std::string publicText;
    std::string privateText;
};

std::vector<Material> MakeMaterials() {
    CryptoPP::AutoSeededRandomPool rng;
    std::vector<Material> out;
    const struct {
        const char* scheme;
        int bits;
        int count;
    } kinds[] = {{"RSA", 2048, 4}, {"ECP", 0, 4}};
    for (const auto& kind : kinds) {
        const BaseAsymCipherEntry* entry = GetAsymmetricCipherList().Find(kind.scheme, kind.bits);
        for (int i = 0; entry != nullptr && i < kind.count; ++i) {
            Material m;
            m.cipher = entry->GetFullName();
            if (entry->GenerateKeyPair(m.publicText, m.privateText, rng, nullptr, kind.bits, 0))
                out.push_back(std::move(m));
        }
    }
    return out;
}

// The keys of a keyring of `count` keys: four own secret keys (without a password), then
// contacts' public keys, every fifth contact with a second key.
std::vector<std::unique_ptr<CKrelKey>>
MakeKeys(size_t count, const std::vector<Material>& materials, uint64_t seed) {
    std::mt19937_64 ids(seed);
    std::vector<std::unique_ptr<CKrelKey>> keys;
    for (size_t i = 0; i < count; ++i) {
        const Material& m = materials[i % materials.size()];
        CKrelKey::Fields fields;
        fields.publicKey = m.publicText;
        fields.creationTime = 1262304000 + i;
        fields.cipher = m.cipher;
        fields.size = 0;
        fields.id = ids() >> 1;
        const bool own = i < 4 && count > 1;
        if (own) {
            fields.email = "me" + std::to_string(i) + "@example.org";
            fields.encryptedPrivateKey = ProtectPrivateText(m.privateText, "");
            fields.name = "My key " + std::to_string(i);
            fields.trust = 2;
        } else {
            const size_t contact = i % 5 == 4 ? i - 1 : i;
            fields.email = "contact" + std::to_string(contact) + "@example.org";
            fields.name = "Contact " + std::to_string(contact);
            fields.trust = 1;
            fields.count = static_cast<uint32_t>(i % 7);
        }
        auto key = std::make_unique<CKrelKey>(fields);
        key->SetStoredNameForm(StoredNameForm::Current);
        keys.push_back(std::move(key));
    }
    return keys;
}

// Runs the work with the registry (and the settings) of a home of its own.
class Home {
public:
    explicit Home(const std::string& name) : m_path(std::string(m_root) + "/" + name) {
        std::filesystem::create_directories(m_path);
    }
    void Enter() const {
        ::setenv("KREL_HOME", m_path.c_str(), 1);
        reg::CloseAll();
    }
    const std::string& Path() const { return m_path; }
    static void SetRoot(std::string root) { m_root = std::move(root); }

private:
    static inline std::string m_root;
    std::string m_path;
};

// Stores the keys as the keyring does, in one transaction; the listeners listen on free ports.
void StoreKeys(const Home& home, std::vector<std::unique_ptr<CKrelKey>>& keys) {
    home.Enter();
    std::vector<reg::RegistryEdit> edits;
    for (auto& key : keys) {
        const KeyStorageItem item = key->MakeStorageItem(false);
        edits.push_back(
            {reg::RegistryEdit::Kind::SetValue, item.path, item.valueName, StringValue(item.text)});
    }
    const std::string service = ServiceSettingsPath("MSN");
    edits.push_back(
        {reg::RegistryEdit::Kind::SetValue, service, "DirectServiceListenPort", DwordValue(0)});
    edits.push_back(
        {reg::RegistryEdit::Kind::SetValue, service, "Socks4ServiceListenPort", DwordValue(0)});
    if (reg::ApplyEdits(HKEY_CURRENT_USER, edits) != RegStatus::Ok) {
        std::fprintf(stderr, "cannot store the keys: %s\n", reg::LastError().c_str());
        std::exit(1);
    }
}

// Seconds of one LoadKeyring of the home's keyring, from a closed registry.
double LoadOnce(const Home& home) {
    home.Enter();
    CConfigManager settings;
    SetConfigManager(&settings);
    const auto start = Clock::now();
    double seconds = 0;
    {
        CKrelDoc keyring;
        if (!keyring.LoadKeyring())
            std::abort();
        seconds = Seconds(Clock::now() - start);
    }
    ClearConfigManager();
    return seconds;
}

// The best of a few loads; a load of more than a second is not repeated.
double BestLoad(const Home& home, int rounds) {
    double best = LoadOnce(home);
    for (int i = 1; i < rounds && best < 1.0; ++i)
        best = std::min(best, LoadOnce(home));
    return best;
}

struct Lookups {
    double byId = 0;      // microseconds per lookup
    double byAccount = 0; // microseconds per lookup
};

Lookups MeasureLookups(const Home& home, const std::vector<std::unique_ptr<CKrelKey>>& keys) {
    home.Enter();
    CConfigManager settings;
    SetConfigManager(&settings);
    Lookups result;
    {
        CKrelDoc keyring;
        if (!keyring.LoadKeyring())
            std::abort();
        std::vector<KeyQuery> byId;
        std::vector<KeyQuery> byAccount;
        std::mt19937 pick(7);
        for (int i = 0; i < 256; ++i) {
            const CKrelKey& key = *keys[pick() % keys.size()];
            KeyQuery q;
            q.account = key.GetEmail();
            q.service = "MSN";
            byAccount.push_back(q);
            q.idText = key.GetIdText();
            byId.push_back(q);
        }
        const auto measure = [&](const std::vector<KeyQuery>& queries) {
            double best = 1e300;
            for (int round = 0; round < 5; ++round) {
                size_t found = 0;
                const auto start = Clock::now();
                for (int repeat = 0; repeat < 8; ++repeat)
                    for (const KeyQuery& q : queries)
                        found += keyring.FindKey(q) != nullptr ? 1 : 0;
                const double us =
                    Seconds(Clock::now() - start) * 1e6 / static_cast<double>(queries.size() * 8);
                if (found != queries.size() * 8)
                    std::abort();
                best = std::min(best, us);
            }
            return best;
        };
        result.byId = measure(byId);
        result.byAccount = measure(byAccount);
    }
    ClearConfigManager();
    return result;
}

// Seconds to import a key file of the keys into the (empty) keyring of the home.
double ImportOnce(const Home& home, const std::vector<std::unique_ptr<CKrelKey>>& keys) {
    home.Enter();
    const std::string file = home.Path() + "/keys.kkf";
    {
        CXMLKeyWriter writer(CXMLKeyWriter::Type::SingleKey);
        for (const auto& key : keys)
            (void)writer.AddKey(*key, false);
        if (!writer.SaveToFile(file))
            std::abort();
    }
    std::printf("  (key file of %zu keys: %.2f MiB)\n", keys.size(),
                static_cast<double>(std::filesystem::file_size(file)) / (1 << 20));
    CConfigManager settings;
    SetConfigManager(&settings);
    double seconds = 0;
    {
        CKrelDoc keyring;
        if (!keyring.LoadKeyring())
            std::abort();
        CKeyPolicy policy(keyring);
        const auto start = Clock::now();
        if (policy.ImportKeyFile(file).imported != keys.size())
            std::abort();
        seconds = Seconds(Clock::now() - start);
        if (keyring.GetCount() != keys.size())
            std::abort();
    }
    ClearConfigManager();
    return seconds;
}

// The program without a display, with the words: seconds from its start until its log holds
// every one of the texts. It then gets SIGTERM.
double RunUntil(const Home& home, const std::vector<std::string>& words,
                const std::vector<std::string>& texts) {
    const std::string program = testsupport::MSNProgramUnderTest::ProgramPath();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("KREL_HOME=") && !entry.starts_with("DISPLAY=") &&
            !entry.starts_with("WAYLAND_DISPLAY="))
            env.push_back(entry);
    }
    env.push_back("KREL_HOME=" + home.Path());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path = program;
    std::vector<std::string> argvTexts = words;
    std::vector<char*> argv = {path.data()};
    for (std::string& word : argvTexts)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const auto start = Clock::now();
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string log;
    double seconds = -1;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        log.append(buffer, static_cast<size_t>(n));
        if (std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
                return log.find(text) != std::string::npos;
            })) {
            seconds = Seconds(Clock::now() - start);
            break;
        }
    }
    ::kill(pid, SIGTERM);
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (seconds < 0) {
        std::fprintf(stderr, "the program did not say what was awaited:\n%s\n", log.c_str());
        std::exit(1);
    }
    return seconds;
}

// The program without a display: seconds from its start until both listeners said that they
// listen.
double StartOnce(const Home& home) {
    return RunUntil(home, {}, {"Direct mode: listening on", "SOCKS mode: listening on"});
}

// ---- Many keys of one account ----

struct Spread {
    std::vector<double> values;
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Median() const { return krel::Median(values); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
};

// Starts of each home in turn, round after round: `rounds` of them, fewer when a round takes
// more than 10 s (the slow keyrings of older builds), at least three.
std::vector<Spread> AlternatingStarts(const std::vector<const Home*>& homes, int rounds) {
    std::vector<Spread> spreads(homes.size());
    for (const Home* home : homes)
        (void)StartOnce(*home); // the first start writes the settings
    for (int round = 0; round < rounds; ++round) {
        double took = 0;
        for (size_t i = 0; i < homes.size(); ++i) {
            const double seconds = StartOnce(*homes[i]);
            spreads[i].values.push_back(seconds);
            took += seconds;
        }
        if (round >= 2 && took > 10)
            break;
    }
    return spreads;
}

std::string Ms(const Spread& spread) {
    char text[96];
    std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", spread.Min() * 1e3,
                  spread.Median() * 1e3, spread.Max() * 1e3);
    return text;
}

// Keys of the system's own kind for the rows below: contacts' public keys of one e-mail (each
// its own identifier), of an e-mail each, or own key pairs (without a password), each of its
// own account.
enum class Layout { OneEmail, EmailEach, OwnPairs };
std::vector<std::unique_ptr<CKrelKey>>
MakeLayoutKeys(size_t count, Layout layout, const std::vector<Material>& materials, uint64_t seed) {
    std::mt19937_64 ids(seed);
    std::vector<std::unique_ptr<CKrelKey>> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const Material& m = materials[i % materials.size()];
        CKrelKey::Fields fields;
        fields.publicKey = m.publicText;
        fields.creationTime = 1262304000 + i;
        fields.cipher = m.cipher;
        fields.id = ids() >> 1;
        switch (layout) {
        case Layout::OneEmail:
            fields.email = "peer@example.org";
            fields.name = "Peer";
            fields.trust = 1;
            break;
        case Layout::EmailEach:
            fields.email = "peer" + std::to_string(i) + "@example.org";
            fields.name = "Peer " + std::to_string(i);
            fields.trust = 1;
            break;
        case Layout::OwnPairs:
            fields.email = "me" + std::to_string(i) + "@example.org";
            fields.name = "My key " + std::to_string(i);
            fields.encryptedPrivateKey = ProtectPrivateText(m.privateText, "");
            fields.trust = 2;
            break;
        }
        auto key = std::make_unique<CKrelKey>(fields);
        key->SetStoredNameForm(StoredNameForm::Current);
        keys.push_back(std::move(key));
    }
    return keys;
}

void ManyKeysOfOneAccount(const std::vector<Material>& materials) {
    constexpr int kRounds = 11;
    std::vector<std::unique_ptr<CKrelKey>> noKeys;
    std::printf("\nmany keys of one account (the program as a process; ms min / median / max)\n");

    // 5000 keys of one e-mail against 5000 keys of 5000 e-mails.
    {
        auto one = MakeLayoutKeys(5000, Layout::OneEmail, materials, 44);
        auto each = MakeLayoutKeys(5000, Layout::EmailEach, materials, 45);
        const Home oneHome("one-email-5000");
        const Home eachHome("email-each-5000");
        StoreKeys(oneHome, one);
        StoreKeys(eachHome, each);
        const auto spreads = AlternatingStarts({&oneHome, &eachHome}, kRounds);
        std::printf("start, 5000 keys of one e-mail:     %s (%zu starts)\n", Ms(spreads[0]).c_str(),
                    spreads[0].values.size());
        std::printf("start, 5000 keys of 5000 e-mails:   %s\n", Ms(spreads[1]).c_str());
        std::printf("  ratio of medians %.2f, of minima %.2f (goal <= 2)\n",
                    spreads[0].Median() / spreads[1].Median(), spreads[0].Min() / spreads[1].Min());
        std::fflush(stdout);
    }

    // 5000 own key pairs against 1000, each less the empty keyring's start.
    {
        auto thousand = MakeLayoutKeys(1000, Layout::OwnPairs, materials, 46);
        auto fiveThousand = MakeLayoutKeys(5000, Layout::OwnPairs, materials, 47);
        const Home emptyHome("own-0");
        const Home thousandHome("own-1000");
        const Home fiveThousandHome("own-5000");
        StoreKeys(emptyHome, noKeys);
        StoreKeys(thousandHome, thousand);
        StoreKeys(fiveThousandHome, fiveThousand);
        const auto spreads =
            AlternatingStarts({&emptyHome, &thousandHome, &fiveThousandHome}, kRounds);
        const double empty = spreads[0].Median();
        const double extra1000 = spreads[1].Median() - empty;
        const double extra5000 = spreads[2].Median() - empty;
        std::printf("start, empty keyring:               %s (%zu starts)\n", Ms(spreads[0]).c_str(),
                    spreads[0].values.size());
        std::printf("start, 1000 own key pairs:          %s (extra %.1f ms)\n",
                    Ms(spreads[1]).c_str(), extra1000 * 1e3);
        std::printf("start, 5000 own key pairs:          %s (extra %.1f ms)\n",
                    Ms(spreads[2]).c_str(), extra5000 * 1e3);
        std::printf("  extra time 5000 / 1000: %.2f (goal <= 6 for 5x the keys)\n",
                    extra5000 / extra1000);
        std::fflush(stdout);
    }

    // A key file of 10000 keys of one e-mail, named on the command line of a start in an empty
    // keyring.
    {
        auto keys = MakeLayoutKeys(10000, Layout::OneEmail, materials, 48);
        const std::string file = std::string(Home("files").Path()) + "/one-email-10000.kkf";
        {
            CXMLKeyWriter writer(CXMLKeyWriter::Type::SingleKey);
            for (const auto& key : keys)
                (void)writer.AddKey(*key, false);
            if (!writer.SaveToFile(file))
                std::abort();
        }
        const std::string done = "10000 of 10000 key(s) imported.";
        Spread spread;
        for (int round = 0; round < 5; ++round) {
            const Home target("import-one-email-" + std::to_string(round));
            StoreKeys(target, noKeys);
            spread.values.push_back(RunUntil(target, {file}, {done}));
            if (round >= 2 && spread.values.back() > 10)
                break;
        }
        std::printf("import, 10000 keys of one e-mail (%.2f MiB): %.2f / %.2f / %.2f s (%zu runs; "
                    "goal < 5 s)\n",
                    static_cast<double>(std::filesystem::file_size(file)) / (1 << 20), spread.Min(),
                    spread.Median(), spread.Max(), spread.values.size());
        std::fflush(stdout);
    }
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    using namespace krel;
    const bool accountOnly = argc > 1 && std::string(argv[1]) == "account";
    char root[] = "/tmp/krel-keyring-bench-XXXXXX";
    if (::mkdtemp(root) == nullptr)
        return 1;
    Home::SetRoot(root);
    const std::vector<Material> materials = MakeMaterials();
    if (materials.empty())
        return 1;

    std::printf("keyring: %zu key materials (RSA-2048, ECP-256) shared by all keys\n\n",
                materials.size());
    if (accountOnly) {
        ManyKeysOfOneAccount(materials);
        std::filesystem::remove_all(root);
        return 0;
    }

    // References: an empty keyring, a keyring of one key, a key file of 100 keys.
    const Home empty("empty");
    auto oneKey = MakeKeys(1, materials, 1);
    const Home one("one");
    std::vector<std::unique_ptr<CKrelKey>> noKeys;
    StoreKeys(empty, noKeys);
    StoreKeys(one, oneKey);
    const double emptyLoad = BestLoad(empty, 5);
    const Lookups oneLookups = MeasureLookups(one, oneKey);
    const Home import100("import100");
    StoreKeys(import100, noKeys);
    const auto hundred = MakeKeys(100, materials, 2);
    const double import100Seconds = ImportOnce(import100, hundred);

    std::printf("%-8s %10s %8s %12s %8s %12s %8s %10s %12s\n", "keys", "load ms", "/empty",
                "by id us", "/1 key", "by acct us", "/1 key", "import s", "per key/100");
    std::printf("%-8s %10.2f %8s %12.2f %8s %12.2f %8s %10.3f %12s\n", "ref", emptyLoad * 1e3, "",
                oneLookups.byId, "", oneLookups.byAccount, "", import100Seconds, "(100 keys)");
    for (const size_t count : {size_t{1000}, size_t{5000}}) {
        auto keys = MakeKeys(count, materials, count);
        const Home stored("stored" + std::to_string(count));
        StoreKeys(stored, keys);
        const double load = BestLoad(stored, 3);
        const Lookups lookups = MeasureLookups(stored, keys);
        const Home target("import" + std::to_string(count));
        StoreKeys(target, noKeys);
        // Only contacts' keys travel in key files here: drop the own keys.
        std::vector<std::unique_ptr<CKrelKey>> contacts;
        for (size_t i = 4; i < keys.size(); ++i)
            contacts.push_back(std::move(keys[i]));
        const double import = ImportOnce(target, contacts);
        const double perKey = import / static_cast<double>(contacts.size());
        const double perKey100 = import100Seconds / static_cast<double>(hundred.size());
        std::printf("%-8zu %10.2f %8.2f %12.2f %8.2f %12.2f %8.2f %10.3f %12.2f\n", count,
                    load * 1e3, load / emptyLoad, lookups.byId, lookups.byId / oneLookups.byId,
                    lookups.byAccount, lookups.byAccount / oneLookups.byAccount, import,
                    perKey / perKey100);
        std::fflush(stdout);
    }

    // The program's start to listening: 1000 keys beside an empty keyring, alternating.
    auto thousand = MakeKeys(1000, materials, 1000);
    const Home startFull("start1000");
    const Home startEmpty("start0");
    StoreKeys(startFull, thousand);
    StoreKeys(startEmpty, noKeys);
    (void)StartOnce(startEmpty); // the first start writes the settings
    (void)StartOnce(startFull);
    // On a busy machine the best of several starts is the surest measure of the program's own
    // cost; the medians are printed beside it. A start takes some ten milliseconds: enough of
    // them that one lucky or unlucky start moves neither figure.
    constexpr int kStarts = 31;
    std::vector<double> full, none;
    for (int i = 0; i < kStarts; ++i) {
        none.push_back(StartOnce(startEmpty));
        full.push_back(StartOnce(startFull));
    }
    const double bestNone = *std::min_element(none.begin(), none.end());
    const double bestKeys = *std::min_element(full.begin(), full.end());
    std::printf("\nstart to listening, best of %d: empty keyring %.1f ms, 1000 keys %.1f ms, "
                "ratio %.2f (goal <= 2)\n",
                kStarts, bestNone * 1e3, bestKeys * 1e3, bestKeys / bestNone);
    std::printf("start to listening, medians:   empty keyring %.1f ms, 1000 keys %.1f ms, "
                "ratio %.2f\n",
                Median(none) * 1e3, Median(full) * 1e3, Median(full) / Median(none));
    std::fflush(stdout);
    ManyKeysOfOneAccount(materials);
    std::filesystem::remove_all(root);
    return 0;
}
