// A window's strut on a real X server (Xvfb, started by the test on a free display).

#include "platform/ScreenStrut.h"

#include "ChildProcess.h"
#include "TempHome.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <xcb/xcb.h>

namespace krel {
namespace {

using test::CChildProcess;
using test::WaitFor;

class ScreenStrutTest : public ::testsupport::TempHomeTest {};

// The four values of the window's plain _NET_WM_STRUT, or none.
std::optional<std::array<uint32_t, 4>> PlainStrut(xcb_connection_t* c, xcb_window_t window) {
    const char* name = "_NET_WM_STRUT";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom == nullptr)
        return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::free(atom);
    std::optional<std::array<uint32_t, 4>> values;
    if (reply != nullptr && xcb_get_property_value_length(reply) == 16) {
        values.emplace();
        std::memcpy(values->data(), xcb_get_property_value(reply), 16);
    }
    std::free(reply);
    return values;
}

TEST_F(ScreenStrutTest, AWindowsStrutIsSetReadBackAndRemoved) {
    const std::string displayFile = m_home + "/display";
    CChildProcess server(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, displayFile);
    ASSERT_TRUE(server.Started()) << "Xvfb is not installed (scripts/install-deps.sh)";
    std::string display;
    ASSERT_TRUE(WaitFor(
        [&] {
            display = server.Output();
            return display.find('\n') != std::string::npos;
        },
        std::chrono::seconds(20)))
        << "Xvfb named no display";
    display = ":" + display.substr(0, display.find('\n'));
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
    ASSERT_EQ(xcb_connection_has_error(c), 0) << display;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_flush(c);

    EXPECT_EQ(GetWindowStrut(c, window), std::nullopt);
    ScreenStrut left;
    left.left = 200;
    left.leftStartY = 0;
    left.leftEndY = 479;
    ASSERT_TRUE(SetWindowStrut(c, window, left));
    EXPECT_EQ(GetWindowStrut(c, window), left);
    // The plain form for window managers that only know it: the four widths.
    EXPECT_EQ(PlainStrut(c, window), (std::array<uint32_t, 4>{200, 0, 0, 0}));

    // An empty strut gives the strip back: both properties go.
    ASSERT_TRUE(SetWindowStrut(c, window, {}));
    EXPECT_EQ(GetWindowStrut(c, window), std::nullopt);
    EXPECT_EQ(PlainStrut(c, window), std::nullopt);

    // No connection, no window, a window that does not exist: refused.
    EXPECT_FALSE(SetWindowStrut(nullptr, window, left));
    EXPECT_FALSE(SetWindowStrut(c, 0, left));
    EXPECT_FALSE(SetWindowStrut(c, window + 1000, left));
    EXPECT_EQ(GetWindowStrut(nullptr, window), std::nullopt);
    xcb_disconnect(c);
}

} // namespace
} // namespace krel
