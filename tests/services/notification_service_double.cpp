#include "tests/services/notification_service_double.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>

extern char** environ;

namespace quen::test {
namespace {

namespace fs = std::filesystem;

// The desktop notification interface, as much of it as a client calls.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// A bus of its own: nothing is started on demand, anyone may own any name.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void MethodCall(GDBusConnection* connection, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer user) {
  auto* self = static_cast<NotificationServiceDouble*>(user);
  std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    NotificationServiceDouble::Shown s;
    s.appName = app, s.appIcon = icon, s.summary = summary, s.body = body;
    guchar urgency = 0;
    if (g_variant_lookup(hints, "urgency", "y", &urgency)) s.urgency = urgency;
    gint32 number = 0;
    if (g_variant_lookup(hints, "x-quen-number", "i", &number)) s.number = number;
    const gchar* channel = nullptr;
    if (g_variant_lookup(hints, "x-quen-channel", "&s", &channel)) s.channel = channel;
    g_variant_unref(actions);
    g_variant_unref(hints);
    guint32 id = 0;
    self->OnNotify(std::move(s), &id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    self->OnClose(id);
    g_dbus_connection_emit_signal(connection, nullptr, path, iface, "NotificationClosed", g_variant_new("(uu)", id, 3u),
                                  nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "quen-test", "quen", "1.0", "1.2"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

const GDBusInterfaceVTable kVTable = {&MethodCall, nullptr, nullptr, {}};

}  // namespace

PrivateSessionBus::PrivateSessionBus(const fs::path& folder) {
  fs::path socket = folder / "bus", config = folder / "bus.conf";
  std::string text = kBusConfig;
  text.replace(text.find("@SOCKET@"), 8, socket.string());
  std::ofstream(config) << text;
  std::string configArg = "--config-file=" + config.string();
  char* argv[] = {const_cast<char*>("dbus-daemon"), configArg.data(), const_cast<char*>("--nofork"),
                  const_cast<char*>("--nopidfile"), nullptr};
  if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("dbus-daemon cannot be started (is Debian's dbus package installed?)");
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(socket)) throw std::runtime_error("dbus-daemon did not open " + socket.string());
  address_ = "unix:path=" + socket.string();
}

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

struct NotificationServiceDouble::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  ~Impl() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

NotificationServiceDouble::NotificationServiceDouble(const std::string& busAddress) : impl_(std::make_unique<Impl>()) {
  std::promise<std::string> ready;
  auto started = ready.get_future();
  impl_->thread = std::thread([this, busAddress, &ready] {
    g_main_context_push_thread_default(impl_->context);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
      ready.set_value(std::string("connect: ") + error->message);
      g_error_free(error);
      g_main_context_pop_thread_default(impl_->context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    guint object = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                     node->interfaces[0], &kVTable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 code = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &code);
      g_variant_unref(reply);
    }
    if (code != 1) {
      ready.set_value(error ? std::string("own the name: ") + error->message : "the name is taken");
      if (error) g_error_free(error);
    } else {
      ready.set_value("");
      g_main_loop_run(impl_->loop);
    }
    g_dbus_connection_unregister_object(connection, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_context_pop_thread_default(impl_->context);
  });
  std::string problem = started.get();
  if (!problem.empty()) {
    impl_->thread.join();
    throw std::runtime_error("notification service double: " + problem);
  }
}

NotificationServiceDouble::~NotificationServiceDouble() {
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
}

void NotificationServiceDouble::OnNotify(Shown s, uint32_t* id) {
  std::lock_guard lock(mutex_);
  *id = s.id = next_id_++;
  shown_.push_back(std::move(s));
}

void NotificationServiceDouble::OnClose(uint32_t id) {
  std::lock_guard lock(mutex_);
  closed_.push_back(id);
}

std::vector<NotificationServiceDouble::Shown> NotificationServiceDouble::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<uint32_t> NotificationServiceDouble::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace quen::test
