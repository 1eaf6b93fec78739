#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace krel {

class CAbstractAsymKey;

// What the keyring and the key reader need from the KeyManager plug-ins; the plug-in loader
// implements it.
class CKeyManagerSource {
public:
    virtual ~CKeyManagerSource() = default;

    // A new empty key of the KeyManager with that name (case ignored, name trimmed), for the
    // key reader to fill; null when no such manager is loaded.
    virtual std::unique_ptr<CAbstractAsymKey> CreateEmptyKey(std::string_view managerName) = 0;
    // Visits every key of every KeyManager, in plug-in list order. The keys stay the
    // managers'; the visitor copies what it keeps.
    virtual void EnumerateKeys(const std::function<void(const CAbstractAsymKey&)>& visit) = 0;
};

} // namespace krel
