#pragma once

class QWidget;

namespace krel {

class CGuiDispatcher;

// The program's main window as a plug-in sees it. The host writes it into every GUIAddOn and
// KeyManager object once the window exists (CPlugins::SetMainWindow); until then, and in a
// program without a desktop interface, both members are null.
struct MainWindowHandle {
    // The messages of the core-to-interface glue reach the interface's thread through it (a
    // key manager sends its key-added and key-removed notices here). It lives as long as the
    // plug-in objects.
    CGuiDispatcher* dispatcher = nullptr;
    // The main window widget: the parent of a plug-in's own windows and dialogs.
    QWidget* window = nullptr;
};

} // namespace krel
