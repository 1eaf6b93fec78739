#pragma once

// A GUI add-on plug-in as the window and the settings sheet see it, made in the test's own
// process: it records the commands it gets and handles those in its set (or throws for them),
// and makes its settings page with the test's function.

#include "crypto/GUIAddOn.h"
#include "foundation/ResourceSwitch.h"

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace krel::test {

class FakeAddOn : public CGUIAddOn {
public:
    FakeAddOn(std::string caption, ResourceModule module = kProgramModule, int menu = 0,
              int toolbar = 0, std::set<unsigned> handles = {})
        : m_caption(std::move(caption)), m_module(module), m_menu(menu), m_toolbar(toolbar),
          m_handles(std::move(handles)) {}
    std::string GetName() const override { return m_caption; }
    QWidget* CreateSettingsPage() override { return makePage ? makePage() : nullptr; }
    bool OnCommand(unsigned id) override {
        commands.push_back(id);
        if (throws)
            throw std::runtime_error("plug-in fault");
        return m_handles.contains(id);
    }
    int GetMenuId() const override { return m_menu; }
    int GetToolBarId() const override { return m_toolbar; }
    const void* GetResourceModule() const override { return m_module; }
    std::string GetCaption() const override { return m_caption; }
    bool Start() override { return true; }
    bool Stop() override { return true; }

    std::vector<unsigned> commands;
    bool throws = false;
    // Makes the settings page (none when empty); may throw.
    std::function<QWidget*()> makePage;

private:
    std::string m_caption;
    ResourceModule m_module;
    int m_menu;
    int m_toolbar;
    std::set<unsigned> m_handles;
};

} // namespace krel::test
