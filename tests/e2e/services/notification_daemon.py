#!/usr/bin/python3
"""A stand-in freedesktop notification server for the reminder tests.

  notification_daemon.py serve LOG   own org.freedesktop.Notifications on the
                                     session bus; append every call as one JSON
                                     line to LOG; print "ready" once the name is ours
  notification_daemon.py invoke ID ACTION
                                     press a button ("default": a click on the
                                     body), then close the notification as a
                                     server does after an action
  notification_daemon.py dismiss ID  close it as dismissed by the user

Run with the Debian interpreter (/usr/bin/python3), which has the GI bindings.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "org.skivra.test.NotificationServer"

INTROSPECTION = f"""
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{{sv}}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="{CONTROL}">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Dismiss"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""

CLOSED_EXPIRED, CLOSED_DISMISSED, CLOSED_BY_CALL = 1, 2, 3


class Server:
    def __init__(self, log_path):
        self.log_path = log_path
        self.next_id = 1
        self.open = set()
        self.connection = None

    def log(self, entry):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def emit(self, signal, params):
        self.connection.emit_signal(None, PATH, NAME, signal, params)

    def close(self, notification_id, reason):
        if notification_id in self.open:
            self.open.discard(notification_id)
            self.emit("NotificationClosed", GLib.Variant("(uu)", (notification_id, reason)))
            self.log({"event": "closed", "id": notification_id, "reason": reason})

    def call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "GetCapabilities":
            invocation.return_value(
                GLib.Variant("(as)", (["actions", "body", "persistence", "sound"],)))
        elif method == "GetServerInformation":
            invocation.return_value(
                GLib.Variant("(ssss)", ("stand-in", "skivra tests", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = args
            notification_id = replaces or self.next_id
            self.next_id = max(self.next_id, notification_id + 1)
            self.open.add(notification_id)
            self.log({"event": "notify", "id": notification_id, "sender": sender,
                      "app_name": app_name, "icon": icon, "summary": summary, "body": body,
                      "actions": actions, "hints": hints, "expire_timeout": timeout})
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        elif method == "CloseNotification":
            self.close(args[0], CLOSED_BY_CALL)
            invocation.return_value(None)
        elif method == "Invoke":
            notification_id, action = args
            self.emit("ActionInvoked", GLib.Variant("(us)", (notification_id, action)))
            self.log({"event": "invoked", "id": notification_id, "action": action})
            self.close(notification_id, CLOSED_DISMISSED)
            invocation.return_value(None)
        elif method == "Dismiss":
            self.close(args[0], CLOSED_DISMISSED)
            invocation.return_value(None)


def serve(log_path):
    server = Server(log_path)
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    loop = GLib.MainLoop()

    def acquired_bus(connection, _name):
        server.connection = connection
        for interface in node.interfaces:
            connection.register_object(PATH, interface, server.call, None, None)

    def acquired_name(_connection, _name):
        print("ready", flush=True)

    def lost_name(_connection, _name):
        print("could not own " + NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE,
                     acquired_bus, acquired_name, lost_name)
    loop.run()
    return 1


def control(method, params):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync(NAME, PATH, CONTROL, method, params, None, Gio.DBusCallFlags.NONE, 5000, None)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "serve":
        return serve(argv[2])
    if len(argv) == 4 and argv[1] == "invoke":
        return control("Invoke", GLib.Variant("(us)", (int(argv[2]), argv[3])))
    if len(argv) == 3 and argv[1] == "dismiss":
        return control("Dismiss", GLib.Variant("(u)", (int(argv[2]),)))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
