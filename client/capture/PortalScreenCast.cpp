// SPDX-License-Identifier: GPL-3.0-or-later
// GDBus hands the PipeWire remote's fd over as a GUnixFDList, which makes
// OpenPipeWireRemote one call. Each cast runs on a private bus connection,
// so that closing it also ends a session the portal would otherwise keep.
#include "capture/PortalScreenCast.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Bounds each single bus call, and in Request also the wait for answers that need no dialog.
constexpr int kCallTimeoutMs = 10000;
constexpr uint32_t kSourceMonitor = 1;
// The cursor values are bits in AvailableCursorModes, but cursor_mode is sent just one of them.
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;
constexpr uint32_t kPersistUntilRevoked = 2;

std::atomic<unsigned> tokenCounter{0};

// A token becomes the last element of an object path, so it may hold only letters, digits and
// underscores. The process id and the atomic counter keep tokens apart between processes and
// between threads: process 4242 gets 4242_1, then 4242_2 after the prefix.
std::string NewToken() {
    return "vantrel" + std::to_string(getpid()) + "_" + std::to_string(++tokenCounter);
}

// The message of error, which is freed.
std::string ErrorText(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

// The errors that mean nobody on the bus offers the interface, as opposed to a portal that failed.
// CreateSession turns them into NoPortal, which the capture source reports as permanent, while
// Failed is not.
bool IsMissingPortal(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Filled by OnResponse while Request iterates the context. The code starts as non-zero so that it
// cannot be taken for success, which is 0.
struct ResponseWait {
    bool arrived = false;
    uint32_t code = 2;
    GVariant* results = nullptr;
};

// Takes the first well-formed Response and ignores later ones, since a second would overwrite the
// reference held in results. The "@a{sv}" format yields a new reference, which Request passes on
// to its Answer.
void OnResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* parameters, gpointer data) {
    auto* wait = static_cast<ResponseWait*>(data);
    if (wait->arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return;
    wait->arrived = true;
    g_variant_get(parameters, "(u@a{sv})", &wait->code, &wait->results);
}

// Request fills this in place. It is handed around by reference because the destructor releases
// results, and a copy would release the same reference again. With ok set, code still has to be
// checked: the user may have declined.
struct Answer {
    bool ok = false;             // an answer arrived (code says which)
    bool missingPortal = false;  // the call itself found no portal
    uint32_t code = 2;
    GVariant* results = nullptr;  // owned, when ok
    std::string error;
    ~Answer() {
        if (results != nullptr)
            g_variant_unref(results);
    }
};

// One portal request: the method is called with a handle_token, and its
// answer arrives as the Response signal of the request object. The signal
// is subscribed to before the call, at the path the token predicts, so an
// early answer is not missed.
struct Caller {
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    std::string senderPath;  // the unique name without ':' and with '_' for '.'

    // The options dictionary is the last argument of each method called here, so leading holds
    // only what comes before it. The builder is used up by this call, and another attempt needs a
    // new one. The timeout covers the wait for the signal and starts after the method call has
    // returned.
    void Request(const char* method, std::vector<GVariant*> leading, GVariantBuilder* options,
                 int timeoutMs, Answer& answer) {
        const std::string token = NewToken();
        const std::string path =
            "/org/freedesktop/portal/desktop/request/" + senderPath + "/" + token;
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        leading.push_back(g_variant_builder_end(options));
        ResponseWait wait;
        // OnResponse writes into wait, a local of this function, so the subscription has to be
        // removed on each way out.
        const unsigned subscription = g_dbus_connection_signal_subscribe(
            connection, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &wait, nullptr);
        GError* callError = nullptr;
        // The reply only names the request object; the result itself comes with the signal. A
        // signal that arrives during this blocking call stays queued in context until the loop
        // below dispatches it.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, kPortalName, kPortalPath, kScreenCast, method,
            g_variant_new_tuple(leading.data(), leading.size()), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &callError);
        if (reply == nullptr) {
            g_dbus_connection_signal_unsubscribe(connection, subscription);
            answer.missingPortal = IsMissingPortal(callError);
            answer.error = std::string(method) + ": " + ErrorText(callError);
            return;
        }
        g_variant_unref(reply);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!wait.arrived && std::chrono::steady_clock::now() < deadline) {
            // A blocking iteration could sleep past the deadline when no event comes, so the loop
            // polls and rests a millisecond whenever nothing was dispatched.
            if (!g_main_context_iteration(context, FALSE))
                g_usleep(1000);
        }
        g_dbus_connection_signal_unsubscribe(connection, subscription);
        if (!wait.arrived) {
            answer.error = std::string(method) + ": no answer in time";
            return;
        }
        answer.ok = true;
        answer.code = wait.code;
        answer.results = wait.results;
    }
};

// Reads one property of the ScreenCast interface. A value of another type counts as 0 and still
// succeeds; on failure value stays untouched, so callers set it beforehand. A null error means the
// caller does not want the details.
bool PortalProperty(GDBusConnection* connection, const char* name, uint32_t& value,
                    GError** error) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, error);
    if (reply == nullptr)
        return false;
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    value = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 0;
    g_variant_unref(inner);
    g_variant_unref(reply);
    return true;
}

// Appends one PortalStream for each entry of the "streams" result. Position and size are optional,
// and the has flags tell a missing value from a real 0,0. Without a "streams" entry the list stays
// empty, which Start reports as a refusal.
void ReadStreams(GVariant* results, PortalCast& cast) {
    GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (streams == nullptr)
        return;
    GVariantIter iter;
    g_variant_iter_init(&iter, streams);
    uint32_t node = 0;
    GVariant* properties = nullptr;
    // g_variant_iter_next hands out a new reference to properties each time, so the loop body must
    // release it and must not leave early without doing so.
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
        PortalStream stream;
        stream.nodeId = node;
        int32_t a = 0, b = 0;
        if (g_variant_lookup(properties, "position", "(ii)", &a, &b)) {
            stream.hasPosition = true;
            stream.x = a;
            stream.y = b;
        }
        if (g_variant_lookup(properties, "size", "(ii)", &a, &b)) {
            stream.hasSize = true;
            stream.width = a;
            stream.height = b;
        }
        cast.streams.push_back(stream);
        g_variant_unref(properties);
    }
    g_variant_unref(streams);
}

// Code 1 is the user's own cancelling: "Start cancelled by the user (response 1)". Other codes are
// put down to the desktop.
std::string ResponseReason(const char* step, uint32_t code) {
    return std::string(step) + (code == 1 ? " cancelled by the user" : " refused by the desktop") +
           " (response " + std::to_string(code) + ")";
}

// Records the failure and returns false, so that a step can end with one return statement. It
// releases nothing: StartPortalCast closes whatever the cast holds by then.
bool Failed(PortalCast& cast, PortalOutcome outcome, std::string reason) {
    cast.outcome = outcome;
    cast.reason = std::move(reason);
    return false;
}

// The first step, whose session handle the later calls pass along. Only here is a missing portal
// told apart from a failed call, because the later steps run after this one was answered.
bool CreateSession(Caller& caller, PortalCast& cast) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string sessionToken = NewToken();
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(sessionToken.c_str()));
    Answer answer;
    caller.Request("CreateSession", {}, &options, kCallTimeoutMs, answer);
    if (!answer.ok) {
        return Failed(cast, answer.missingPortal ? PortalOutcome::NoPortal : PortalOutcome::Failed,
                      answer.error);
    }
    const char* handle = nullptr;
    // "&s" borrows the string from answer.results, so it is copied into the cast while answer
    // still lives. The empty handle checked next covers both a refusal and an answer without a
    // handle.
    if (answer.code == 0 && g_variant_lookup(answer.results, "session_handle", "&s", &handle))
        cast.sessionHandle = handle;
    if (cast.sessionHandle.empty())
        return Failed(cast, PortalOutcome::Failed, ResponseReason("CreateSession", answer.code));
    return true;
}

// Sets what the session may cast, before Start shows it to the user. No answer or a failed call
// gives Failed, an answer with a non-zero code gives Refused; RunCast relies on that difference
// when it decides whether to try again.
bool SelectSources(Caller& caller, const PortalCastRequest& request, uint32_t cursors,
                   uint32_t version, PortalCast& cast) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(request.multiple));
    // The desktop's own drawing of the cursor is the one its user sees;
    // where it offers none, the cursor comes as metadata and is drawn here
    // as on X.
    uint32_t mode = 0;
    // Embedded wins over metadata, and metadata over hidden: with cursors 7 the mode is 2, with 5
    // it is 4. The choice is stored in the cast too, since the capture source asks the stream for
    // cursor metadata only in that mode.
    if ((cursors & kCursorEmbedded) != 0) {
        mode = kCursorEmbedded;
        cast.cursorMode = CastCursorMode::Embedded;
    } else if ((cursors & kCursorMetadata) != 0) {
        mode = kCursorMetadata;
        cast.cursorMode = CastCursorMode::Metadata;
    } else if ((cursors & kCursorHidden) != 0) {
        mode = kCursorHidden;
    }
    // When the modes could not be read, cursors is 0 and the option is left out, so the portal
    // applies its default.
    if (mode != 0)
        g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(mode));
    // Persistence came with version 4 of the interface.
    if (version >= 4) {
        g_variant_builder_add(&options, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        if (!request.restoreToken.empty()) {
            g_variant_builder_add(&options, "{sv}", "restore_token",
                                  g_variant_new_string(request.restoreToken.c_str()));
        }
    }
    Answer answer;
    caller.Request("SelectSources", {g_variant_new_object_path(cast.sessionHandle.c_str())},
                   &options, kCallTimeoutMs, answer);
    if (!answer.ok)
        return Failed(cast, PortalOutcome::Failed, answer.error);
    if (answer.code != 0)
        return Failed(cast, PortalOutcome::Refused, ResponseReason("SelectSources", answer.code));
    return true;
}

// Start is where the desktop's dialog appears, so it may take a while.
bool Start(Caller& caller, const PortalCastRequest& request, PortalCast& cast) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    Answer answer;
    caller.Request(
        "Start", {g_variant_new_object_path(cast.sessionHandle.c_str()), g_variant_new_string("")},
        &options, request.dialogTimeoutMs, answer);
    // An expired dialog ends here as Failed, while a declined one has an answer and becomes
    // Refused.
    if (!answer.ok)
        return Failed(cast, PortalOutcome::Failed, answer.error);
    if (answer.code != 0)
        return Failed(cast, PortalOutcome::Refused, ResponseReason("Start", answer.code));
    ReadStreams(answer.results, cast);
    const char* token = nullptr;
    // The portal may hand out a new token at each start. Callers store it under their own key and
    // send it the next time.
    if (g_variant_lookup(answer.results, "restore_token", "&s", &token))
        cast.restoreToken = token;
    // A started cast therefore has at least one stream, and the capture source takes the front one
    // without a check.
    if (cast.streams.empty())
        return Failed(cast, PortalOutcome::Refused, "Start gave no monitor");
    return true;
}

// Needs a started session. This method answers directly instead of through a request object, so it
// does not go through Caller.
bool OpenRemote(GDBusConnection* connection, PortalCast& cast) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", cast.sessionHandle.c_str(), &options), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (reply == nullptr)
        return Failed(cast, PortalOutcome::Failed, "OpenPipeWireRemote: " + ErrorText(error));
    // The "h" value is an index into the list of descriptors sent along, not a descriptor.
    // g_unix_fd_list_get returns a duplicate, so the list can be released while the cast owns its
    // own fd until ClosePortalCast.
    int32_t index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    cast.pipewireFd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds != nullptr)
        g_object_unref(fds);
    if (cast.pipewireFd < 0)
        return Failed(cast, PortalOutcome::Failed, "OpenPipeWireRemote: " + ErrorText(error));
    return true;
}

// Runs the portal's steps in their required order: create the session, select sources, start, open
// the remote. The first failure ends the run with outcome and reason set; what was already
// acquired stays in the cast for StartPortalCast to close.
bool RunCast(const PortalCastRequest& request, GMainContext* context, PortalCast& cast) {
    auto* connection = static_cast<GDBusConnection*>(cast.connection);
    GError* error = nullptr;
    uint32_t sources = 0, cursors = 0, version = 0;
    if (!PortalProperty(connection, "AvailableSourceTypes", sources, &error)) {
        // Whatever the error (no portal, a portal without this interface),
        // there is nothing to cast with.
        return Failed(cast, PortalOutcome::NoPortal,
                      "no ScreenCast portal on the session bus (" + ErrorText(error) + ")");
    }
    if ((sources & kSourceMonitor) == 0)
        return Failed(cast, PortalOutcome::NoMonitors, "the ScreenCast portal offers no monitors");
    // These two may fail without ending the cast. They then stay 0, which means no cursor_mode
    // option and, as for a version below 4, no persistence and no restore token.
    PortalProperty(connection, "AvailableCursorModes", cursors, nullptr);
    PortalProperty(connection, "version", version, nullptr);

    Caller caller;
    caller.connection = connection;
    caller.context = context;
    const char* unique = g_dbus_connection_get_unique_name(connection);
    // The portal builds request paths from the caller's unique name, and Request must predict the
    // same path: ":1.42" becomes "1_42".
    caller.senderPath = unique != nullptr && unique[0] == ':' ? unique + 1 : "";
    for (char& c : caller.senderPath)
        c = c == '.' ? '_' : c;

    if (!CreateSession(caller, cast))
        return false;
    if (!SelectSources(caller, request, cursors, version, cast)) {
        // A damaged token file must not stop every share for good: the
        // portal refuses a token it cannot parse, so ask once without it
        // (the dialog then appears, as at the first share).
        if (cast.outcome != PortalOutcome::Failed || request.restoreToken.empty())
            return false;
        // The second attempt reuses the session and differs only in the token. The outcome left by
        // the first attempt does not matter if this one succeeds, since StartPortalCast then sets
        // Started.
        PortalCastRequest fresh = request;
        fresh.restoreToken.clear();
        if (!SelectSources(caller, fresh, cursors, version, cast))
            return false;
    }
    return Start(caller, request, cast) && OpenRemote(connection, cast);
}

}  // namespace

// Opens the bus connection, runs the cast on it and returns either a complete cast, which the
// caller must end with ClosePortalCast, or only an outcome and a reason. It blocks the calling
// thread, including the time the desktop's dialog is open.
PortalCast StartPortalCast(const PortalCastRequest& request) {
    PortalCast cast;
    // Signals are delivered to the context that was the thread's default at
    // subscription, so each cast iterates a context of its own.
    GMainContext* context = g_main_context_new();
    // Has to come before the connection is made and the signals are subscribed to, and is undone
    // on this same thread once RunCast has finished iterating.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection = nullptr;
    if (address != nullptr) {
        // The message bus flag makes GDBus register with the bus, which assigns the unique name
        // that RunCast turns into the request path.
        connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (connection == nullptr) {
        Failed(cast, PortalOutcome::NoPortal, "no session bus (" + ErrorText(error) + ")");
    } else {
        // With exit on close set, GLib would end the whole process when the bus goes away.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        cast.connection = connection;
        if (RunCast(request, context, cast))
            cast.outcome = PortalOutcome::Started;
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (cast.outcome != PortalOutcome::Started) {
        // A failed cast may already hold a session, an fd or streams. They are closed here, and
        // the fresh object carries none of them to the caller, who has nothing to clean up.
        PortalCast failed;
        failed.outcome = cast.outcome;
        failed.reason = cast.reason;
        ClosePortalCast(cast);
        return failed;
    }
    return cast;
}

// Ends the cast in the reverse order of its making: the fd, the session, then the connection the
// session call needs. Fields are reset on the way, so a second call on the same object does
// nothing. A copy would still hold the old handles, so only one object may be closed.
void ClosePortalCast(PortalCast& cast) {
    if (cast.pipewireFd >= 0)
        close(cast.pipewireFd);
    cast.pipewireFd = -1;
    auto* connection = static_cast<GDBusConnection*>(cast.connection);
    if (connection == nullptr)
        return;
    if (!cast.sessionHandle.empty()) {
        // The session is an object of its own, so its handle serves as the path. The result is
        // ignored because closing the connection follows in either case, but a silent portal can
        // hold this up for kCallTimeoutMs.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, kPortalName, cast.sessionHandle.c_str(), "org.freedesktop.portal.Session",
            "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    cast.connection = nullptr;
    cast.sessionHandle.clear();
}
