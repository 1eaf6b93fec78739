/*
 * Sets and reads the strip of screen edge that a window reserves, calling libxcb through functions
 * looked up at run time instead of linked ones. Xcb() builds the function table once per process.
 * Both public functions stop when that table is null, when the caller's connection is null or
 * broken, or when the window is zero. Every request waits for its answer before the next is sent,
 * so the result tells whether the server accepted each step. Replies and errors are heap blocks
 * that FreeReply releases.
 */
#include "platform/ScreenStrut.h"

#include "platform/SharedLibrary.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace krel {
namespace {

// libxcb's functions, found when a strut is first set or read: only the desktop has a window,
// and its toolkit has mapped libxcb by then. The program without a display never maps it (the
// header gives only the types and constants).
struct XcbApi {
    std::unique_ptr<CSharedLibrary> library;
    decltype(&::xcb_connection_has_error) connection_has_error = nullptr;
    decltype(&::xcb_intern_atom) intern_atom = nullptr;
    decltype(&::xcb_intern_atom_reply) intern_atom_reply = nullptr;
    decltype(&::xcb_request_check) request_check = nullptr;
    decltype(&::xcb_delete_property_checked) delete_property_checked = nullptr;
    decltype(&::xcb_change_property_checked) change_property_checked = nullptr;
    decltype(&::xcb_get_property) get_property = nullptr;
    decltype(&::xcb_get_property_reply) get_property_reply = nullptr;
    decltype(&::xcb_get_property_value) get_property_value = nullptr;
    decltype(&::xcb_get_property_value_length) get_property_value_length = nullptr;
};

// The loaded library; null when it cannot be loaded or lacks a function.
const XcbApi* Xcb() {
    // A function-local static is built on the first call only, so a library that failed to load
    // stays null for the rest of the process.
    static const std::unique_ptr<const XcbApi> api =
        CSharedLibrary::LoadFunctionTable<XcbApi>("libxcb.so.1", [](XcbApi& xcb, const auto& find) {
            find(xcb.connection_has_error, "xcb_connection_has_error");
            find(xcb.intern_atom, "xcb_intern_atom");
            find(xcb.intern_atom_reply, "xcb_intern_atom_reply");
            find(xcb.request_check, "xcb_request_check");
            find(xcb.delete_property_checked, "xcb_delete_property_checked");
            find(xcb.change_property_checked, "xcb_change_property_checked");
            find(xcb.get_property, "xcb_get_property");
            find(xcb.get_property_reply, "xcb_get_property_reply");
            find(xcb.get_property_value, "xcb_get_property_value");
            find(xcb.get_property_value_length, "xcb_get_property_value_length");
        });
    return api.get();
}

// libxcb hands replies and errors back as memory from malloc, so they are released with free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// The connection when it is usable and libxcb's functions are there.
xcb_connection_t* Usable(const XcbApi* xcb, void* xcbConnection, uint32_t window) {
    auto* connection = static_cast<xcb_connection_t*>(xcbConnection);
    // The null check of xcb comes first because connection_has_error is reached through it; window
    // 0 is X's None.
    if (xcb == nullptr || connection == nullptr || window == 0 ||
        xcb->connection_has_error(connection) != 0)
        return nullptr;
    return connection;
}

xcb_atom_t Atom(const XcbApi& xcb, xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb.intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
        xcb.intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Waits for the request's answer: true when the server took it.
bool Checked(const XcbApi& xcb, xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    const std::unique_ptr<xcb_generic_error_t, FreeReply> error(
        xcb.request_check(connection, cookie));
    return !error;
}

} // namespace

bool SetWindowStrut(void* xcbConnection, uint32_t window, const ScreenStrut& strut) {
    const XcbApi* xcb = Xcb();
    xcb_connection_t* connection = Usable(xcb, xcbConnection, window);
    if (connection == nullptr)
        return false;
    const xcb_atom_t partial = Atom(*xcb, connection, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t plain = Atom(*xcb, connection, "_NET_WM_STRUT");
    // Both atoms are resolved before anything is changed, so a failure here leaves the window's
    // properties untouched.
    if (partial == XCB_ATOM_NONE || plain == XCB_ATOM_NONE)
        return false;
    // IsEmpty looks only at the four widths, so any start and end values are ignored and both
    // properties are deleted. With &&, the second deletion is skipped when the first is refused.
    if (strut.IsEmpty())
        return Checked(*xcb, connection,
                       xcb->delete_property_checked(connection, window, partial)) &&
               Checked(*xcb, connection, xcb->delete_property_checked(connection, window, plain));
    // The order is the layout of _NET_WM_STRUT_PARTIAL, 12 items of 32 bits (48 bytes). Its first
    // four items are left, right, top, bottom, which are all that _NET_WM_STRUT takes from the
    // same array.
    const std::array<uint32_t, 12> values{strut.left,        strut.right,        strut.top,
                                          strut.bottom,      strut.leftStartY,   strut.leftEndY,
                                          strut.rightStartY, strut.rightEndY,    strut.topStartX,
                                          strut.topEndX,     strut.bottomStartX, strut.bottomEndX};
    // The partial form for window managers that know it, the first four values for older ones.
    return Checked(*xcb, connection,
                   xcb->change_property_checked(connection, XCB_PROP_MODE_REPLACE, window, partial,
                                                XCB_ATOM_CARDINAL, 32, 12, values.data())) &&
           Checked(*xcb, connection,
                   xcb->change_property_checked(connection, XCB_PROP_MODE_REPLACE, window, plain,
                                                XCB_ATOM_CARDINAL, 32, 4, values.data()));
}

std::optional<ScreenStrut> GetWindowStrut(void* xcbConnection, uint32_t window) {
    const XcbApi* xcb = Xcb();
    xcb_connection_t* connection = Usable(xcb, xcbConnection, window);
    if (connection == nullptr)
        return std::nullopt;
    const xcb_atom_t partial = Atom(*xcb, connection, "_NET_WM_STRUT_PARTIAL");
    if (partial == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb->get_property(connection, 0, window, partial, XCB_ATOM_CARDINAL, 0, 12);
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(
        xcb->get_property_reply(connection, cookie, nullptr));
    // A missing property has format 0, and a property of another type returns no bytes. A shorter
    // one gives fewer than 48 bytes, so each of these cases returns nullopt.
    if (!reply || reply->format != 32 || xcb->get_property_value_length(reply.get()) != 48)
        return std::nullopt;
    std::array<uint32_t, 12> v{};
    // Copying into an aligned array reads exactly the 48 bytes that the length check guaranteed.
    std::memcpy(v.data(), xcb->get_property_value(reply.get()), sizeof(v));
    return ScreenStrut{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

} // namespace krel
