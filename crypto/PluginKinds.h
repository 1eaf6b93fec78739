#pragma once

// The plug-in kinds and what a plug-in exports for each.
//
// A plug-in is a shared object signed by the system (PluginSignature.h) that exports, for every
// kind it implements, two functions with C linkage and no arguments:
//
//   float <Kind>_GetVersion();                 the interface version it was built for
//   <Interface>* <Kind>_CreateInstancePtr();   a new object, or null
//
// The host loads a kind only when the version equals its own exactly (as a float: 1.41F, not
// the double 1.41); it then owns the object and deletes it through its virtual destructor. The
// object interfaces (one header each) keep the order of their virtual operations fixed: a
// plug-in built against one version of a header works with every host of that version.
//
// Plug-ins are built and signed by krel_add_plugin (cmake/Krel.cmake). A plug-in that uses
// the system's own classes (keys, attributes) links its own copy of them; it reaches the
// running program only through the objects the host hands it (the crypto service table, the
// main window handle, the GUI service table), never through the program's globals.

#include <array>
#include <string_view>

// Marks a plug-in's exported functions: C linkage, visible outside the shared object.
#define KREL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace krel {

// The five kinds, in the order in which a plug-in's objects are created.
enum class PluginKind : int {
    AuthenticatedNegotiator = 0, // long-term-key negotiators (CAuthenticatedNegotiatorInterface)
    GUIAddOn = 1,                // user-interface extensions (CGUIAddOn)
    KeyManager = 2,              // external key stores (CKeyManager)
    MessageProcessing = 3,       // hooks on chat text (CMessageProcessing)
    KrelCryptoAccessor = 4,      // users of the crypto service table (CKrelCryptoAccessor)
};
inline constexpr std::size_t kPluginKindCount = 5;

inline constexpr float kAuthenticatedNegotiatorVersion = 1.41F;
inline constexpr float kGUIAddOnVersion = 1.21F;
inline constexpr float kKeyManagerVersion = 1.32F;
inline constexpr float kMessageProcessingVersion = 1.21F;
inline constexpr float kKrelCryptoAccessorVersion = 1.2F;

struct PluginKindExports {
    PluginKind kind;
    std::string_view versionExport;
    float version; // the value the version export must return
    std::string_view factoryExport;
};

// In load order.
inline constexpr std::array<PluginKindExports, kPluginKindCount> kPluginKindExports{{
    {PluginKind::AuthenticatedNegotiator, "AuthenticatedNegotiator_GetVersion",
     kAuthenticatedNegotiatorVersion, "AuthenticatedNegotiator_CreateInstancePtr"},
    {PluginKind::GUIAddOn, "GUIAddOn_GetVersion", kGUIAddOnVersion, "GUIAddOn_CreateInstancePtr"},
    {PluginKind::KeyManager, "KeyManager_GetVersion", kKeyManagerVersion,
     "KeyManager_CreateInstancePtr"},
    {PluginKind::MessageProcessing, "MessageProcessing_GetVersion", kMessageProcessingVersion,
     "MessageProcessing_CreateInstancePtr"},
    {PluginKind::KrelCryptoAccessor, "KrelCryptoAccessor_GetVersion", kKrelCryptoAccessorVersion,
     "KrelCryptoAccessor_CreateInstancePtr"},
}};

using PluginVersionFunction = float();

// How a kind is named to the user (the about box, the log).
constexpr std::string_view PluginKindLabel(PluginKind kind) {
    switch (kind) {
    case PluginKind::AuthenticatedNegotiator:
        return "Cryptographic";
    case PluginKind::GUIAddOn:
        return "GUI";
    case PluginKind::KeyManager:
        return "Key Manager";
    case PluginKind::MessageProcessing:
        return "Message Processing";
    case PluginKind::KrelCryptoAccessor:
        return "Krel Crypto Access";
    }
    return {};
}

} // namespace krel
