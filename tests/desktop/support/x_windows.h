// What a test sees of the windows on its virtual display, read with libxcb: the top-level
// windows in stacking order, their names, owners, states and places, the window tree below a
// tray, and the close request a window manager would send. Input (pointer, keys) goes through
// xdotool (program_run.h).
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesl::testing {

struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
};

class XWindows {
  public:
    explicit XWindows(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) == 0)
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XWindows() { xcb_disconnect(connection_); }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool Connected() const { return root_ != XCB_WINDOW_NONE; }

    // The children of `parent` (the root by default), lowest in the stacking order first.
    std::vector<xcb_window_t> Children(xcb_window_t parent = XCB_WINDOW_NONE) const {
        std::vector<xcb_window_t> children;
        const auto reply = Reply(xcb_query_tree_reply(
            connection_, xcb_query_tree(connection_, parent == XCB_WINDOW_NONE ? root_ : parent),
            nullptr));
        if (!reply)
            return children;
        const xcb_window_t* list = xcb_query_tree_children(reply.get());
        children.assign(list, list + xcb_query_tree_children_length(reply.get()));
        return children;
    }

    // Top-level windows of the process `pid`, lowest first.
    std::vector<xcb_window_t> TopLevelsOf(pid_t pid) const {
        std::vector<xcb_window_t> windows;
        for (const xcb_window_t window : Children())
            if (Cardinal(window, "_NET_WM_PID") == static_cast<std::uint32_t>(pid))
                windows.push_back(window);
        return windows;
    }

    // The shown top-level of `pid` with this title, if any.
    std::optional<xcb_window_t> Shown(pid_t pid, const std::string& title) const {
        for (const xcb_window_t window : TopLevelsOf(pid))
            if (Viewable(window) && Name(window) == title)
                return window;
        return std::nullopt;
    }
    std::vector<xcb_window_t> ShownTopLevelsOf(pid_t pid) const {
        std::vector<xcb_window_t> shown;
        for (const xcb_window_t window : TopLevelsOf(pid))
            if (Viewable(window))
                shown.push_back(window);
        return shown;
    }

    bool Viewable(xcb_window_t window) const {
        const auto reply = Reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Menus and tooltips: windows that the window manager leaves alone.
    bool OverrideRedirect(xcb_window_t window) const {
        const auto reply = Reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        return reply && reply->override_redirect != 0;
    }

    std::string Name(xcb_window_t window) const {
        const std::string name = Property(window, "_NET_WM_NAME");
        return name.empty() ? Property(window, "WM_NAME") : name;
    }
    // The instance part of WM_CLASS.
    std::string ClassInstance(xcb_window_t window) const {
        const std::string value = Property(window, "WM_CLASS");
        return value.substr(0, value.find('\0'));
    }

    std::optional<std::uint32_t> Cardinal(xcb_window_t window, const std::string& name) const {
        const std::string value = Property(window, name);
        if (value.size() < sizeof(std::uint32_t))
            return std::nullopt;
        std::uint32_t number = 0;
        value.copy(reinterpret_cast<char*>(&number), sizeof number);
        return number;
    }
    // The names of the atoms in an atom list property (_NET_WM_STATE, ...).
    std::vector<std::string> AtomNames(xcb_window_t window, const std::string& name) const {
        const std::string value = Property(window, name);
        std::vector<std::string> names;
        for (std::size_t at = 0; at + sizeof(xcb_atom_t) <= value.size();
             at += sizeof(xcb_atom_t)) {
            xcb_atom_t atom = XCB_ATOM_NONE;
            value.copy(reinterpret_cast<char*>(&atom), sizeof atom, at);
            names.push_back(AtomName(atom));
        }
        return names;
    }

    // The window's place on the screen (its client area: there is no window manager).
    WindowPlace Place(xcb_window_t window) const {
        WindowPlace place;
        const auto geometry = Reply(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        const auto origin = Reply(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
        if (geometry && origin)
            place = {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
        return place;
    }

    // The first window below `top` (depth first) whose WM_CLASS instance is `instance`.
    std::optional<xcb_window_t> Descendant(xcb_window_t top, const std::string& instance) const {
        for (const xcb_window_t child : Children(top)) {
            if (ClassInstance(child) == instance)
                return child;
            if (const auto found = Descendant(child, instance))
                return found;
        }
        return std::nullopt;
    }
    std::optional<xcb_window_t> TopLevelOfClass(const std::string& instance) const {
        for (const xcb_window_t window : Children())
            if (ClassInstance(window) == instance)
                return window;
        return std::nullopt;
    }

    // A number on the root window, as a window manager publishes its state there
    // (_NET_CURRENT_DESKTOP, ...).
    void SetRootCardinal(const std::string& name, std::uint32_t value) const {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, Atom(name),
                            XCB_ATOM_CARDINAL, 32, 1, &value);
        xcb_flush(connection_);
    }

    // What a window manager sends when the user closes a window (its close box, Alt+F4).
    void RequestClose(xcb_window_t window) const {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

  private:
    template <class T>
    static std::unique_ptr<T, decltype(&std::free)> Reply(T* reply) {
        return {reply, &std::free};
    }

    xcb_atom_t Atom(const std::string& name) const {
        const auto reply = Reply(xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    std::string AtomName(xcb_atom_t atom) const {
        const auto reply = Reply(
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
        if (!reply)
            return {};
        return {xcb_get_atom_name_name(reply.get()),
                static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
    }
    std::string Property(xcb_window_t window, const std::string& name) const {
        const auto reply =
            Reply(xcb_get_property_reply(connection_,
                                         xcb_get_property(connection_, 0, window, Atom(name),
                                                          XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                                         nullptr));
        if (!reply)
            return {};
        return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

}  // namespace tesl::testing
