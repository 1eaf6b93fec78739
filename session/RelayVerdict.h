#pragma once

namespace krel {

// What the relay does with a message once a hook has looked at it: pass it on to the other side,
// drop it (the hook has dealt with it, or it must not reach the other side), or drop it and close
// every socket of the transport. Every relay hook answers with one.
enum class RelayVerdict { Forward, Swallow, Close };

// The verdict of two hooks that both looked at one message: the more drastic one.
constexpr RelayVerdict Stronger(RelayVerdict a, RelayVerdict b) {
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

} // namespace krel
