// SPDX-License-Identifier: GPL-3.0-or-later
#include "MutterCast.h"

#include <chrono>
#include <thread>

namespace {

constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kRemoteName = "org.gnome.Mutter.RemoteDesktop";

// One call on the session bus; the reply (owned) or null with the error
// message in failure.
GVariant* Call(GDBusConnection* bus, const char* name, const std::string& path,
               const char* interface, const char* method, GVariant* arguments,
               std::string& failure) {
    GError* error = nullptr;
    // The call takes over a floating arguments variant, so callers don't release what
    // g_variant_new gave them. It blocks for up to 10000 ms.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, name, path.c_str(), interface, method, arguments, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        failure = std::string(method) + ": " + (error != nullptr ? error->message : "?");
        g_clear_error(&error);
    }
    return reply;
}

// Takes over the reply and releases it. "&o" only borrows the string inside the reply, so the path
// is copied before the unref.
std::string ObjectPath(GVariant* reply) {
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string result = path != nullptr ? path : "";
    g_variant_unref(reply);
    return result;
}

// data is the node field of the MutterCast being started. This runs on Start's own thread, while
// Start iterates its context.
void OnStreamAdded(GDBusConnection*, const char*, const char*, const char*, const char*,
                   GVariant* parameters, gpointer data) {
    g_variant_get(parameters, "(u)", static_cast<uint32_t*>(data));
}

}  // namespace

bool MutterCast::Start(MutterCursor cursor) {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr)
        return false;
    GVariant* reply = Call(bus, kRemoteName, "/org/gnome/Mutter/RemoteDesktop", kRemoteName,
                           "CreateSession", nullptr, failure);
    if (reply == nullptr)
        return false;
    remote = ObjectPath(reply);
    reply =
        Call(bus, kRemoteName, remote, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), failure);
    if (reply == nullptr)
        return false;
    GVariant* id = nullptr;
    g_variant_get(reply, "(v)", &id);
    // The string belongs to id, so it is copied before id is released.
    const std::string sessionId = g_variant_get_string(id, nullptr);
    g_variant_unref(id);
    g_variant_unref(reply);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                          g_variant_new_string(sessionId.c_str()));
    reply = Call(bus, kScreenCastName, "/org/gnome/Mutter/ScreenCast", kScreenCastName,
                 "CreateSession", g_variant_new("(a{sv})", &options), failure);
    if (reply == nullptr)
        return false;
    const std::string cast = ObjectPath(reply);
    // g_variant_new used up the builder's contents above, so it has to be initialised again before
    // it is reused.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(uint32_t(cursor)));
    reply = Call(bus, kScreenCastName, cast, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                 g_variant_new("(sa{sv})", "", &options), failure);
    if (reply == nullptr)
        return false;
    stream = ObjectPath(reply);

    GMainContext* context = g_main_context_new();
    // GDBus delivers a signal to the context that was the thread's default when it was subscribed
    // to, so the push has to come before the subscription.
    g_main_context_push_thread_default(context);
    // Subscribed before the session starts, or a signal sent early could be missed and the wait
    // below would run to its end.
    const unsigned subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnStreamAdded, &node, nullptr);
    reply = Call(bus, kRemoteName, remote, "org.gnome.Mutter.RemoteDesktop.Session", "Start",
                 nullptr, failure);
    if (reply != nullptr) {
        g_variant_unref(reply);
        // The stream's node comes in a signal, within seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (node == 0 && std::chrono::steady_clock::now() < until) {
            // The iteration doesn't block, so the deadline is checked even when no signal comes;
            // the sleep keeps an idle wait from spinning.
            if (!g_main_context_iteration(context, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return node != 0;
}
bool MutterCast::MovePointer(double x, double y) {
    GVariant* reply =
        Call(bus, kRemoteName, remote, "org.gnome.Mutter.RemoteDesktop.Session",
             "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream.c_str(), x, y), failure);
    if (reply != nullptr)
        g_variant_unref(reply);
    return reply != nullptr;
}
// The pointer goes to the place first, then the button is pressed and released. The first call
// that fails ends the click.
bool MutterCast::Click(double x, double y) {
    constexpr int32_t kLeftButton = 0x110;  // BTN_LEFT
    if (!MovePointer(x, y))
        return false;
    for (const bool pressed : {true, false}) {
        GVariant* reply = Call(bus, kRemoteName, remote, "org.gnome.Mutter.RemoteDesktop.Session",
                               "NotifyPointerButton",
                               g_variant_new("(ib)", kLeftButton, gboolean(pressed)), failure);
        if (reply == nullptr)
            return false;
        g_variant_unref(reply);
    }
    return true;
}
MutterCast::~MutterCast() {
    if (bus == nullptr)
        return;
    // remote stays empty until CreateSession has answered, so there is no session to stop before
    // that.
    if (!remote.empty()) {
        std::string ignored;
        if (GVariant* reply =
                Call(bus, kRemoteName, remote, "org.gnome.Mutter.RemoteDesktop.Session", "Stop",
                     nullptr, ignored))
            g_variant_unref(reply);
    }
    g_object_unref(bus);
}
