#pragma once

// A party on the wire between the two endpoints of the in-band harness, where a server on the
// path sits: it reads every text in both directions and may rewrite or drop each one, inject
// texts of its own, and deliver recorded ones again.

#include "InbandTestSupport.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krel::test {

class Middleman {
public:
    // What happens to one text that `from` put on the wire: the text passed on (rewritten or
    // not), or nothing to drop it.
    using Rule =
        std::function<std::optional<std::string>(const Endpoint& from, const std::string& text)>;

    Middleman(Endpoint& a, Endpoint& b) : m_a(a), m_b(b) {}

    // Every later text goes through the rule; without one, texts pass unchanged.
    void SetRule(Rule rule) { m_rule = std::move(rule); }

    // Moves the control texts both ways until the wire is quiet; false after too many.
    bool Pump(int maxMessages = 200) {
        for (int i = 0; i < maxMessages; ++i) {
            Endpoint* from = !m_a.outbox.empty() ? &m_a : !m_b.outbox.empty() ? &m_b : nullptr;
            if (from == nullptr)
                return true;
            std::string text = from->outbox.front();
            from->outbox.pop_front();
            (void)Carry(*from, std::move(text));
        }
        return false;
    }

    // A chat text that `from`'s client writes: encrypted there, then carried to the other side.
    // Returns what the other side's client is shown; nothing when the text never left `from`,
    // was dropped, or was swallowed on arrival.
    std::optional<std::string> Chat(Endpoint& from, const std::string& text) {
        auto [header, body] = from.Encrypt(text);
        if ((from.session->Flags() & CTRL_DO_NOT_FORWARD) != 0)
            return std::nullopt;
        return Carry(from, header + body);
    }

    // Hands `to` a text as if its peer had sent it: an injection, a replay or a reflection.
    static std::optional<std::string> Inject(Endpoint& to, const std::string& text) {
        return to.Receive(text);
    }

    // The texts each side put on the wire, in order, as they were before the rule.
    const std::vector<std::string>& SentBy(const Endpoint& side) const {
        return &side == &m_a ? m_fromA : m_fromB;
    }

private:
    std::optional<std::string> Carry(Endpoint& from, std::string text) {
        (&from == &m_a ? m_fromA : m_fromB).push_back(text);
        if (m_rule) {
            auto passed = m_rule(from, text);
            if (!passed)
                return std::nullopt;
            text = std::move(*passed);
        }
        return (&from == &m_a ? m_b : m_a).Receive(std::move(text));
    }

    Endpoint& m_a;
    Endpoint& m_b;
    Rule m_rule;
    std::vector<std::string> m_fromA;
    std::vector<std::string> m_fromB;
};

} // namespace krel::test
