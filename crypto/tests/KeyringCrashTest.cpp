// The keyring survives kill -9 at any point of a save: a child process (this test program
// started again) changes the stored keyring without pause and is killed at a random moment;
// every reload then finds exactly one whole keyring, with every key readable.

#include "KeyringTestSupport.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelKey.h"
#include "crypto/XMLKeyReader.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace krel {
namespace {

using test::MakePublicKey;
using test::MakeSecretKey;

// The two keyrings the child switches between, each a secret key and public keys.
std::vector<std::unique_ptr<CAbstractAsymKey>> KeySet(bool second) {
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    if (!second) {
        keys.push_back(MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw"));
        keys.push_back(MakePublicKey("ecp256", "ECP", "a@example.org"));
        keys.push_back(MakePublicKey("elgamal-dsa1024", "ElGamal/DSA", "a2@example.org"));
    } else {
        keys.push_back(MakeSecretKey("elgamal-dsa1024", "ElGamal/DSA", "me@example.org", "pw"));
        keys.push_back(MakePublicKey("rsa1024", "RSA", "b@example.org"));
    }
    for (auto& key : keys)
        static_cast<CKrelKey&>(*key).SetStoredNameForm(StoredNameForm::Current);
    return keys;
}

std::set<std::string> IdsOf(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys) {
    std::set<std::string> ids;
    for (const auto& key : keys)
        ids.insert(key->GetIdText() + ";" + key->GetEmail());
    return ids;
}

// The child: changes the keyring for ever, writing one byte after each change.
[[noreturn]] void SaveForever() {
    CKrelDoc keyring;
    if (!keyring.LoadKeyring())
        ::_exit(2);
    const auto sets = std::make_pair(KeySet(false), KeySet(true));
    auto transient = MakePublicKey("ecp256", "ECP", "passing@example.org");
    transient->Properties().SetInt64(keyattr::kId, 0x1234);
    for (uint32_t i = 0;; ++i) {
        switch (i % 5) {
        case 0: // the whole keyring, one or the other
            keyring.ReplaceKeyring((i / 5) % 2 ? sets.second : sets.first);
            break;
        case 1: // a public key renamed, which renames the account's other keys
        case 2: {
            keyring.EnumKeys(
                [&](const CAbstractAsymKey& key) {
                    auto copy = key.Clone();
                    copy->SetName("name " + std::to_string(i));
                    keyring.UpdateKey(*copy, true);
                    return false;
                },
                std::nullopt, {}, true, false);
            break;
        }
        case 3: // a key used: its count is saved
            keyring.EnumKeys(
                [&](const CAbstractAsymKey& key) {
                    keyring.IncrementKeyUsage(key);
                    return true;
                },
                std::nullopt, {}, true, true);
            break;
        case 4: // a key kept, then removed again
            keyring.AddKeyCopy(*transient);
            keyring.StoreKey(*transient);
            keyring.RemoveKey(*transient, true);
            break;
        }
        const char tick = 1;
        if (::write(STDOUT_FILENO, &tick, 1) != 1)
            ::_exit(3);
    }
}

const bool g_saverProcess = [] {
    if (std::getenv("KREL_TEST_KEYRING_SAVER") != nullptr)
        SaveForever();
    return false;
}();

// A child started from this program's file, its standard output on a pipe.
class Child {
public:
    Child() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.emplace_back("KREL_TEST_KEYRING_SAVER=1");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char program[] = "/proc/self/exe";
        char* argv[] = {program, nullptr};
        if (posix_spawn(&m_pid, program, &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~Child() {
        Kill();
        if (m_out >= 0)
            ::close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0 && m_out >= 0; }
    // Waits until the child has finished that many changes; false when it stops or does not
    // get there within the time limit.
    bool WaitForChanges(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count > 0) {
            pollfd pfd{m_out, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) < 0 || std::chrono::steady_clock::now() > deadline)
                return false;
            char buffer[64];
            if ((pfd.revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = ::read(m_out, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                count -= static_cast<int>(n);
            }
        }
        return true;
    }
    void Kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

using KeyringCrash = test::KeyringTest;

TEST_F(KeyringCrash, KillDuringSavesLosesNothing) {
    const std::set<std::string> first = IdsOf(KeySet(false));
    const std::set<std::string> second = IdsOf(KeySet(true));
    const std::string transient = "0000000000001234;passing@example.org";
    std::mt19937 random(20240611);
    std::set<std::string> seen;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            Child child;
            ASSERT_TRUE(child.Started());
            ASSERT_TRUE(child.WaitForChanges(1 + static_cast<int>(random() % 12)));
            // Kill it a random moment into its next change.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            child.Kill();
        }
        // Every stored value is a whole, readable key.
        for (const char* path : {kSecretKeyringPath, kPublicKeyringPath})
            for (const std::string& name : reg::ValueNames(HKEY_CURRENT_USER, path)) {
                CXMLKeyReader reader;
                ASSERT_EQ(reader.Parse(RegistryGetString(path, name), true, false), kXMLOk) << name;
                EXPECT_TRUE(reader.ReadKey()) << name;
            }
        // The keyring is one of the two, whole, plus at most the passing key.
        auto keyring = MakeKeyring();
        ASSERT_TRUE(keyring->LoadKeyring());
        std::set<std::string> ids;
        keyring->EnumKeys(
            [&](const CAbstractAsymKey& key) {
                ids.insert(key.GetIdText() + ";" + key.GetEmail());
                return true;
            },
            std::nullopt, {}, true, true);
        ids.erase(transient);
        EXPECT_TRUE(ids == first || ids == second) << ids.size() << " keys";
        seen.insert(ids == first ? "first" : ids == second ? "second" : "none");
        EXPECT_EQ(keyring->Login("pw", nullptr, false), kLoginOpened);
    }
    // The kills landed on both sides of the replacement.
    EXPECT_TRUE(seen.count("first") && seen.count("second"));
}

} // namespace
} // namespace krel
