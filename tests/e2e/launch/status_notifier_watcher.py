#!/usr/bin/python3
"""A stand-in StatusNotifier watcher and host for the tray tests.

  status_notifier_watcher.py serve LOG
        own org.kde.StatusNotifierWatcher on the session bus, report a host as
        present, append every registered item as one JSON line to LOG
        ({"service": bus name, "path": object path}); print "ready" once the
        name is ours
  status_notifier_watcher.py item SERVICE PATH
        print the item's properties as JSON
  status_notifier_watcher.py menu SERVICE PATH
        print the item's menu as JSON: [{"id", "label", "enabled", "type"}]
  status_notifier_watcher.py click SERVICE PATH LABEL
        choose the menu entry with that label, as a host does on a click

Run with the Debian interpreter (/usr/bin/python3), which has the GI bindings.
"""
import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
INTROSPECTION = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def serve(log_path):
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (argument,) = params.unpack()
            # Items pass either their object path or their bus name.
            service, item_path = (
                (sender, argument) if argument.startswith("/") else (argument, "/StatusNotifierItem")
            )
            items.append(f"{service}{item_path}")
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"service": service, "path": item_path}) + "\n")
            connection.emit_signal(
                None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                GLib.Variant("(s)", (items[-1],)))
        invocation.return_value(None)

    def get(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def acquired(connection, name):
        print("ready", flush=True)

    def bus_acquired(connection, name):
        connection.register_object("/StatusNotifierWatcher", node.interfaces[0], call, get, None)

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE,
                     bus_acquired, acquired, lambda *a: sys.exit("name lost"))
    GLib.MainLoop().run()


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def item_properties(service, path):
    reply = bus().call_sync(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                            GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                            GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def menu_entries(service, path):
    menu_path = item_properties(service, path)["Menu"]
    reply = bus().call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])),
                            GLib.VariantType("(u(ia{sv}av))"), Gio.DBusCallFlags.NONE, 5000, None)
    _, (_, _, children) = reply.unpack()
    entries = []
    for child in children:
        child_id, props, _ = child
        entries.append({
            "id": child_id,
            "label": props.get("label", ""),
            "enabled": props.get("enabled", True),
            "visible": props.get("visible", True),
            "type": props.get("type", "standard"),
        })
    return menu_path, entries


def click(service, path, label):
    menu_path, entries = menu_entries(service, path)
    matches = [e for e in entries if e["label"] == label]
    if len(matches) != 1:
        sys.exit(f"no single entry labelled {label!r}: {entries}")
    bus().call_sync(service, menu_path, "com.canonical.dbusmenu", "Event",
                    GLib.Variant("(isvu)", (matches[0]["id"], "clicked", GLib.Variant("i", 0),
                                            int(time.time()))),
                    None, Gio.DBusCallFlags.NONE, 5000, None)


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "serve" and len(argv) == 3:
        serve(argv[2])
    elif command == "item" and len(argv) == 4:
        props = item_properties(argv[2], argv[3])
        print(json.dumps({k: props[k] for k in ("Id", "Title", "Status", "IconName", "Menu")}))
    elif command == "menu" and len(argv) == 4:
        print(json.dumps(menu_entries(argv[2], argv[3])[1], ensure_ascii=False))
    elif command == "click" and len(argv) == 5:
        click(argv[2], argv[3], argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
