#include "platform/ScreenStrut.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace krel {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Waits for the request's answer: true when the server took it.
bool Checked(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    const std::unique_ptr<xcb_generic_error_t, FreeReply> error(
        xcb_request_check(connection, cookie));
    return !error;
}

} // namespace

bool SetWindowStrut(void* xcbConnection, uint32_t window, const ScreenStrut& strut) {
    auto* connection = static_cast<xcb_connection_t*>(xcbConnection);
    if (connection == nullptr || xcb_connection_has_error(connection) != 0 || window == 0)
        return false;
    const xcb_atom_t partial = Atom(connection, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t plain = Atom(connection, "_NET_WM_STRUT");
    if (partial == XCB_ATOM_NONE || plain == XCB_ATOM_NONE)
        return false;
    if (strut.IsEmpty())
        return Checked(connection, xcb_delete_property_checked(connection, window, partial)) &&
               Checked(connection, xcb_delete_property_checked(connection, window, plain));
    const std::array<uint32_t, 12> values{strut.left,        strut.right,        strut.top,
                                          strut.bottom,      strut.leftStartY,   strut.leftEndY,
                                          strut.rightStartY, strut.rightEndY,    strut.topStartX,
                                          strut.topEndX,     strut.bottomStartX, strut.bottomEndX};
    // The partial form for window managers that know it, the first four values for older ones.
    return Checked(connection,
                   xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window, partial,
                                               XCB_ATOM_CARDINAL, 32, 12, values.data())) &&
           Checked(connection,
                   xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window, plain,
                                               XCB_ATOM_CARDINAL, 32, 4, values.data()));
}

std::optional<ScreenStrut> GetWindowStrut(void* xcbConnection, uint32_t window) {
    auto* connection = static_cast<xcb_connection_t*>(xcbConnection);
    if (connection == nullptr || xcb_connection_has_error(connection) != 0 || window == 0)
        return std::nullopt;
    const xcb_atom_t partial = Atom(connection, "_NET_WM_STRUT_PARTIAL");
    if (partial == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, partial, XCB_ATOM_CARDINAL, 0, 12);
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 48)
        return std::nullopt;
    std::array<uint32_t, 12> v{};
    std::memcpy(v.data(), xcb_get_property_value(reply.get()), sizeof(v));
    return ScreenStrut{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

} // namespace krel
