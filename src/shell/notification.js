// Injected after ipc_bridge.js into the application's pages: the page's
// Notification interface, answered by the shell's notification facility
// ("plugin:notification|...") instead of the web engine, which shows nothing
// on its own in the desktop program.
(function installSkivraNotification(global) {
  "use strict";

  const ipc = global.__SKIVRA_IPC__;
  if (!ipc) {
    return;
  }
  const EventTargetCtor = global.EventTarget;
  const EventCtor = global.Event;
  const queueTask = global.setTimeout.bind(global);

  const NOTIFY = "plugin:notification|notify";
  const IS_GRANTED = "plugin:notification|is_permission_granted";
  const REQUEST = "plugin:notification|request_permission";

  // "default" until the shell answers; the desktop program is granted
  // whenever a notification service runs.
  let permission = "default";
  ipc.invoke(IS_GRANTED).then(
    (granted) => {
      if (permission === "default" && granted === true) {
        permission = "granted";
      }
    },
    () => {},
  );

  function text(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  // Calls the on<type> property and the listeners; a handler that throws
  // does not stop the others.
  function fire(target, type) {
    const event = new EventCtor(type);
    const handler = target["on" + type];
    if (typeof handler === "function") {
      try {
        handler.call(target, event);
      } catch (error) {
        queueTask(() => {
          throw error;
        }, 0);
      }
    }
    target.dispatchEvent(event);
  }

  class Notification extends EventTargetCtor {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Notification needs a title");
      }
      const given = options === undefined || options === null ? {} : options;
      const fields = {
        title: text(title),
        body: text(given.body),
        icon: text(given.icon),
        tag: text(given.tag),
        data: given.data === undefined ? null : given.data,
      };
      for (const [name, value] of Object.entries(fields)) {
        Object.defineProperty(this, name, { value, enumerable: true });
      }
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;

      const request = { title: fields.title, body: fields.body };
      if (fields.icon) {
        request.icon = fields.icon;
      }
      ipc.invoke(NOTIFY, { options: request }).then(
        () => fire(this, "show"),
        () => fire(this, "error"),
      );
    }

    static get permission() {
      return permission;
    }

    // Resolves with "granted" or "denied"; also calls the old-style callback.
    static requestPermission(callback) {
      return ipc
        .invoke(REQUEST)
        .then(
          (answer) => (answer === "granted" ? "granted" : "denied"),
          () => "denied",
        )
        .then((answer) => {
          permission = answer;
          if (typeof callback === "function") {
            callback(answer);
          }
          return answer;
        });
    }

    // The notification server closes it; nothing to withdraw from here.
    close() {}
  }

  Object.defineProperty(global, "Notification", {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false,
  });
})(window);
