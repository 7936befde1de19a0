/* A stand-in for the desktop's notification server in the test session.
 *
 * Owns org.freedesktop.Notifications on the session bus and appends one JSON
 * line per Notify call to the file named on the command line, flushed at once,
 * so a test can read what the application asked to show:
 *
 *   {"id":1,"app_name":"Quillet","replaces_id":0,"app_icon":"","summary":"...",
 *    "body":"...","actions":["default","Open"],"hints":{"urgency":1},
 *    "expire_timeout":-1}
 *
 * Usage: fake_notifyd LOGFILE
 * Exits with status 1 when it cannot own the name (another server has it, or
 * the bus went away).
 */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

/* Answers the desktop notification interface over D-Bus and turns Notify calls into JSON log
   lines. main opens the log and asks for the bus name; the callbacks then run from its GLib main
   loop on one thread, so the static state needs no locking. The object is exported when the bus
   connection is ready, after which calls reach handle_method_call, and Notify goes on to
   handle_notify, which builds and flushes the line before the reply is sent. A failed export or a
   lost name sets the exit status and ends the loop. GDBus checks incoming arguments against this
   XML, so the format strings below must agree with it. */
static const gchar introspection_xml[] =
    "<node>"
    "  <interface name='org.freedesktop.Notifications'>"
    "    <method name='Notify'>"
    "      <arg type='s' name='app_name' direction='in'/>"
    "      <arg type='u' name='replaces_id' direction='in'/>"
    "      <arg type='s' name='app_icon' direction='in'/>"
    "      <arg type='s' name='summary' direction='in'/>"
    "      <arg type='s' name='body' direction='in'/>"
    "      <arg type='as' name='actions' direction='in'/>"
    "      <arg type='a{sv}' name='hints' direction='in'/>"
    "      <arg type='i' name='expire_timeout' direction='in'/>"
    "      <arg type='u' name='id' direction='out'/>"
    "    </method>"
    "    <method name='CloseNotification'>"
    "      <arg type='u' name='id' direction='in'/>"
    "    </method>"
    "    <method name='GetCapabilities'>"
    "      <arg type='as' name='capabilities' direction='out'/>"
    "    </method>"
    "    <method name='GetServerInformation'>"
    "      <arg type='s' name='name' direction='out'/>"
    "      <arg type='s' name='vendor' direction='out'/>"
    "      <arg type='s' name='version' direction='out'/>"
    "      <arg type='s' name='spec_version' direction='out'/>"
    "    </method>"
    "    <signal name='NotificationClosed'>"
    "      <arg type='u' name='id'/>"
    "      <arg type='u' name='reason'/>"
    "    </signal>"
    "    <signal name='ActionInvoked'>"
    "      <arg type='u' name='id'/>"
    "      <arg type='s' name='action_key'/>"
    "    </signal>"
    "  </interface>"
    "</node>";

/* The interface name also appears in the XML and as the bus name in main; clients look for exactly
   these strings, so they have to change together. */
#define OBJECT_PATH "/org/freedesktop/Notifications"
#define INTERFACE_NAME "org.freedesktop.Notifications"
#define CLOSED_BY_CALL 3u

static FILE* log_file;
/* Last id handed out; it starts at 0 and is incremented before use, so the first new notification
   gets 1 and 0 keeps its meaning of "replaces nothing". */
static guint32 last_id;
static GMainLoop* loop;
static int exit_status;

/* D-Bus guarantees valid UTF-8 without NUL, so only quotes, backslashes and
 * control characters need escaping. */
static void append_json_string(GString* out, const gchar* s) {
  g_string_append_c(out, '"');
  /* Reading the bytes as unsigned matters: with a signed char, the bytes of a multi-byte UTF-8
     character would be negative and pass the test for control characters below. */
  for (const guchar* p = (const guchar*)s; *p != '\0'; ++p) {
    switch (*p) {
      case '"':
        g_string_append(out, "\\\"");
        break;
      case '\\':
        g_string_append(out, "\\\\");
        break;
      case '\n':
        g_string_append(out, "\\n");
        break;
      case '\r':
        g_string_append(out, "\\r");
        break;
      case '\t':
        g_string_append(out, "\\t");
        break;
      case '\b':
        g_string_append(out, "\\b");
        break;
      case '\f':
        g_string_append(out, "\\f");
        break;
      default:
        if (*p < 0x20 || *p == 0x7f) {
          g_string_append_printf(out, "\\u%04x", *p);
        } else {
          g_string_append_c(out, (gchar)*p);
        }
    }
  }
  g_string_append_c(out, '"');
}

/* Hints carry plain values (urgency, category, desktop-entry...) and now and
 * then image data; the latter is logged by its type only. */
static void append_json_hint(GString* out, GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    append_json_string(out, g_variant_get_string(value, NULL));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    g_string_append(out, g_variant_get_boolean(value) ? "true" : "false");
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
    /* A byte is printed as a number rather than a character, so an urgency sent as byte 1 appears
       as 1. */
    g_string_append_printf(out, "%u", (unsigned)g_variant_get_byte(value));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
    g_string_append_printf(out, "%d", (int)g_variant_get_int32(value));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    g_string_append_printf(out, "%u", (unsigned)g_variant_get_uint32(value));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
    g_string_append_printf(out, "%" G_GINT64_FORMAT, g_variant_get_int64(value));
  } else {
    /* Any type not tested above lands here, not just images: a double is logged as the quoted
       string "d", without its value. */
    append_json_string(out, g_variant_get_type_string(value));
  }
}

static guint32 handle_notify(GVariant* parameters) {
  const gchar *app_name, *app_icon, *summary, *body;
  guint32 replaces_id;
  gint32 expire_timeout;
  GVariantIter *actions, *hints;
  /* The & strings point into parameters and must not be freed or used after it is gone. The two
     iterators are allocated here and released once both loops are done. */
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                &hints, &expire_timeout);

  /* A replacement keeps the caller's id and leaves the counter alone: calls with replaces_id 0, 0,
     1, 0 are answered with 1, 2, 1, 3. */
  guint32 id = replaces_id != 0 ? replaces_id : ++last_id;

  GString* line = g_string_new(NULL);
  g_string_append_printf(line, "{\"id\":%u,\"app_name\":", (unsigned)id);
  append_json_string(line, app_name);
  g_string_append_printf(line, ",\"replaces_id\":%u,\"app_icon\":", (unsigned)replaces_id);
  append_json_string(line, app_icon);
  g_string_append(line, ",\"summary\":");
  append_json_string(line, summary);
  g_string_append(line, ",\"body\":");
  append_json_string(line, body);

  g_string_append(line, ",\"actions\":[");
  const gchar* action;
  gboolean first = TRUE;
  /* Keys and labels arrive alternating in one flat array and are logged that way, without pairing.
     An empty array gives []. */
  while (g_variant_iter_next(actions, "&s", &action)) {
    if (!first) g_string_append_c(line, ',');
    first = FALSE;
    append_json_string(line, action);
  }
  g_string_append(line, "],\"hints\":{");
  const gchar* key;
  GVariant* value;
  first = TRUE;
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    if (!first) g_string_append_c(line, ',');
    first = FALSE;
    append_json_string(line, key);
    g_string_append_c(line, ':');
    append_json_hint(line, value);
    /* Each step of the iterator hands over a new reference to the value, while the key is only
       borrowed. */
    g_variant_unref(value);
  }
  g_string_append_printf(line, "},\"expire_timeout\":%d}\n", (int)expire_timeout);

  g_variant_iter_free(actions);
  g_variant_iter_free(hints);

  /* One write per line and a flush, so a reader never sees half a line. */
  fputs(line->str, log_file);
  /* Flushing before returning means that a caller who has received the reply can already find its
     line in the log. */
  fflush(log_file);
  g_string_free(line, TRUE);
  return id;
}

static void handle_method_call(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                               const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer user_data) {
  (void)sender;
  (void)interface_name;
  (void)user_data;

  if (g_strcmp0(method_name, "Notify") == 0) {
    guint32 id = handle_notify(parameters);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (g_strcmp0(method_name, "CloseNotification") == 0) {
    guint32 id;
    g_variant_get(parameters, "(u)", &id);
    /* The method has no output arguments, so NULL sends an empty reply. It goes out ahead of the
       signal, so the caller sees its call completed first. */
    g_dbus_method_invocation_return_value(invocation, NULL);
    /* With no destination the signal is broadcast, and it carries the id exactly as the caller
       gave it. */
    g_dbus_connection_emit_signal(connection, NULL, object_path, INTERFACE_NAME, "NotificationClosed",
                                  g_variant_new("(uu)", id, CLOSED_BY_CALL), NULL);
  } else if (g_strcmp0(method_name, "GetCapabilities") == 0) {
    /* The length of -1 passed below makes GLib count up to the terminating NULL, so that entry
       must stay last. */
    const gchar* const capabilities[] = {"body", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@as)", g_variant_new_strv(capabilities, -1)));
  } else if (g_strcmp0(method_name, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake-notifyd", "quillet-tests", "1.0", "1.2"));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method: %s",
                                          method_name);
  }
}

/* The two NULLs are the property getter and setter; the interface declares no properties. */
static const GDBusInterfaceVTable vtable = {handle_method_call, NULL, NULL, {0}};

/* GDBus calls this before it requests the name, so the object is already in place when clients can
   first address the name. */
static void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer user_data) {
  (void)name;
  GDBusNodeInfo* info = user_data;
  GError* error = NULL;
  if (g_dbus_connection_register_object(connection, OBJECT_PATH, info->interfaces[0], &vtable, NULL, NULL, &error) ==
      0) {
    g_printerr("fake_notifyd: cannot register %s: %s\n", OBJECT_PATH, error->message);
    g_error_free(error);
    exit_status = 1;
    g_main_loop_quit(loop);
  }
}

static void on_name_acquired(GDBusConnection* connection, const gchar* name, gpointer user_data) {
  (void)connection;
  (void)user_data;
  /* Status messages go to stderr, which leaves only JSON in the log file. */
  g_printerr("fake_notifyd: owning %s\n", name);
}

static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer user_data) {
  (void)user_data;
  /* GDBus passes a NULL connection when the bus could not be reached or the connection closed;
     otherwise the name belongs to someone else. */
  if (connection == NULL) {
    g_printerr("fake_notifyd: no session bus\n");
  } else {
    g_printerr("fake_notifyd: lost or could not own %s\n", name);
  }
  exit_status = 1;
  /* Without this the process would stay queued for the name and could take it over later, when the
     current owner leaves. */
  g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s LOGFILE\n", argv[0]);
    return 2;
  }
  /* Append mode keeps the lines of earlier runs, although ids start again from 1. */
  log_file = fopen(argv[1], "a");
  if (log_file == NULL) {
    g_printerr("fake_notifyd: cannot open %s\n", argv[1]);
    return 1;
  }

  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, NULL);
  /* The loop has to exist before the name is requested, because the failure callbacks quit it. */
  loop = g_main_loop_new(NULL, FALSE);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_bus_acquired, on_name_acquired, on_name_lost, info, NULL);
  /* Returns only after a callback has reported failure, so exit_status is 1 by then; in normal use
     the process runs until it is killed. */
  g_main_loop_run(loop);

  /* The name is given up before info is released, since info was passed as callback data without a
     free function and main still owns it. */
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(info);
  fclose(log_file);
  return exit_status;
}
