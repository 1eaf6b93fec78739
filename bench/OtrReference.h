#pragma once

// The reference for the chat benchmarks: an established off-the-record messaging library
// (Debian's libotr, through its public API), run in memory in the benchmark's own process. Two
// users with long-term DSA keys made beforehand (as keys that are known) hold conversations;
// what one sends is handed to the other as the IM network would carry it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

// libotr's headers need its protocol header first.
// clang-format off
extern "C" {
#include <libotr/proto.h>
#include <libotr/context.h>
#include <libotr/instag.h>
#include <libotr/message.h>
#include <libotr/privkey.h>
#include <libotr/userstate.h>
}
// clang-format on

namespace krel::bench {

[[noreturn]] inline void OtrFail(const char* why) {
    std::fprintf(stderr, "libotr reference: %s\n", why);
    std::exit(1);
}

// One conversation between "alice" and "bob", each with a user state of its own that reads the
// long-term keys of the folder.
class OtrConversation {
public:
    OtrConversation(const std::string& folder, int round)
        : m_alice{"alice", "bob", otrl_userstate_create(), &m_toBob,
                  folder + "/alice" + std::to_string(round) + ".tag"},
          m_bob{"bob", "alice", otrl_userstate_create(), &m_toAlice,
                folder + "/bob" + std::to_string(round) + ".tag"},
          m_ops(Ops()) {
        for (Party* p : {&m_alice, &m_bob})
            if (otrl_privkey_read(p->state, (folder + "/otr.keys").c_str()) != 0)
                OtrFail("could not read the keys");
    }
    ~OtrConversation() {
        otrl_userstate_free(m_alice.state);
        otrl_userstate_free(m_bob.state);
    }
    OtrConversation(const OtrConversation&) = delete;
    OtrConversation& operator=(const OtrConversation&) = delete;

    // The whole authenticated key exchange, from alice's query until both sides encrypt.
    void Establish() {
        char* query = otrl_proto_default_query_msg("alice", OTRL_POLICY_DEFAULT);
        m_toBob.push_back(query);
        free(query);
        for (int i = 0; i < 20 && !(Encrypted(m_alice) && Encrypted(m_bob)); ++i) {
            Deliver(m_bob, m_toBob);
            Deliver(m_alice, m_toAlice);
        }
        if (!Encrypted(m_alice) || !Encrypted(m_bob))
            OtrFail("the key exchange did not finish");
    }

    // alice encrypts the text and bob decrypts it; false when bob did not read the same text.
    bool AliceToBob(const std::string& text) {
        char* sealed = nullptr;
        if (otrl_message_sending(m_alice.state, &m_ops, &m_alice, "alice", "msn", "bob",
                                 OTRL_INSTAG_BEST, text.c_str(), nullptr, &sealed,
                                 OTRL_FRAGMENT_SEND_SKIP, nullptr, nullptr, nullptr) != 0 ||
            sealed == nullptr)
            OtrFail("could not encrypt");
        m_toBob.emplace_back(sealed);
        otrl_message_free(sealed);
        m_lastPlain.clear();
        Deliver(m_bob, m_toBob);
        return m_lastPlain == text;
    }

private:
    struct Party {
        std::string account;
        std::string peer;
        OtrlUserState state = nullptr;
        std::deque<std::string>* outbox = nullptr; // what this party sends to its peer
        std::string instagFile;
    };

    static OtrlPolicy Policy(void*, ConnContext*) { return OTRL_POLICY_DEFAULT; }
    static int LoggedIn(void*, const char*, const char*, const char*) { return 1; }
    static void Inject(void* opdata, const char*, const char*, const char*, const char* message) {
        static_cast<Party*>(opdata)->outbox->push_back(message);
    }
    static void CreateInstag(void* opdata, const char* account, const char* protocol) {
        auto* party = static_cast<Party*>(opdata);
        (void)otrl_instag_generate(party->state, party->instagFile.c_str(), account, protocol);
    }
    static OtrlMessageAppOps Ops() {
        OtrlMessageAppOps ops{};
        ops.policy = &Policy;
        ops.is_logged_in = &LoggedIn;
        ops.inject_message = &Inject;
        ops.create_instag = &CreateInstag;
        return ops;
    }

    void Deliver(Party& to, std::deque<std::string>& inbox) {
        while (!inbox.empty()) {
            const std::string message = std::move(inbox.front());
            inbox.pop_front();
            char* plain = nullptr;
            (void)otrl_message_receiving(to.state, &m_ops, &to, to.account.c_str(), "msn",
                                         to.peer.c_str(), message.c_str(), &plain, nullptr, nullptr,
                                         nullptr, nullptr);
            if (plain != nullptr) {
                m_lastPlain = plain;
                otrl_message_free(plain);
            }
        }
    }

    static bool Encrypted(const Party& p) {
        ConnContext* c = otrl_context_find(p.state, p.peer.c_str(), p.account.c_str(), "msn",
                                           OTRL_INSTAG_BEST, 0, nullptr, nullptr, nullptr);
        return c != nullptr && c->msgstate == OTRL_MSGSTATE_ENCRYPTED;
    }

    std::deque<std::string> m_toBob;
    std::deque<std::string> m_toAlice;
    Party m_alice;
    Party m_bob;
    OtrlMessageAppOps m_ops;
    std::string m_lastPlain;
};

// The users' long-term keys, made once in the folder; each conversation is new, between two new
// users of the same keys.
class OtrReference {
public:
    explicit OtrReference(std::string folder) : m_folder(std::move(folder)) {
        OTRL_INIT;
        const OtrlUserState maker = otrl_userstate_create();
        for (const char* who : {"alice", "bob"})
            if (otrl_privkey_generate(maker, (m_folder + "/otr.keys").c_str(), who, "msn") != 0)
                OtrFail("could not make a key");
        otrl_userstate_free(maker);
    }

    // Milliseconds from the query to the first encrypted text decrypted by the peer.
    double KeyExchangeMs(int round) {
        OtrConversation conversation(m_folder, round);
        const auto t0 = std::chrono::steady_clock::now();
        conversation.Establish();
        const bool delivered = conversation.AliceToBob("first");
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        if (!delivered)
            OtrFail("the first text was lost");
        return ms;
    }

    // A conversation with its keys agreed, for texts.
    std::unique_ptr<OtrConversation> Established(int round) {
        auto conversation = std::make_unique<OtrConversation>(m_folder, round);
        conversation->Establish();
        return conversation;
    }

private:
    std::string m_folder;
};

} // namespace krel::bench
