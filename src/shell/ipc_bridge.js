// Injected by the desktop shell into the top frame before any page script
// runs. It is the page's only door to the native program: web/bridge wraps
// it, nothing else should touch it.
//
// Transport: one script message handler with replies ("skivra"). A message is
// the JSON text {"cmd": name, "args": value}; the native side answers with the
// command's result as JSON text (so records keep their member order) or
// rejects with a plain error text. Events from the native side arrive through
// the hidden dispatcher below.
(function installSkivraIpc(global) {
  "use strict";

  if (global.__SKIVRA_IPC__) {
    return;
  }

  // Keep our own references: page scripts run after us and may replace these.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const clone = global.structuredClone;
  const PromiseCtor = global.Promise;
  const queueTask = global.setTimeout.bind(global);
  const handlers = global.webkit && global.webkit.messageHandlers;
  const channel = handlers ? handlers.skivra : undefined;

  const EMIT_COMMAND = "plugin:event|emit";

  const listeners = new Map(); // id -> { event, handler }
  let nextListenerId = 1;

  function reject(text) {
    return PromiseCtor.reject(text);
  }

  // The native side rejects with Error(message); callers match the text.
  function plainError(error) {
    if (error instanceof Error) {
      return error.message;
    }
    return typeof error === "string" ? error : String(error);
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string" || cmd === "") {
      return reject("invoke needs a command name");
    }
    if (!channel) {
      return reject("The desktop IPC channel is not available");
    }
    // A value the engine cannot clone would leave the reply pending forever,
    // and one JSON cannot express would arrive changed: refuse both now.
    let message;
    try {
      clone(args);
      message = stringify({ cmd, args });
    } catch (error) {
      return reject(
        "Arguments of command " + cmd + " cannot be sent: " + plainError(error),
      );
    }
    return channel.postMessage(message).then(
      (text) => (typeof text === "string" ? parse(text) : null),
      (error) => {
        throw plainError(error);
      },
    );
  }

  function checkEventName(event) {
    if (typeof event !== "string" || event === "") {
      return "An event name must be a non-empty string";
    }
    return "";
  }

  function listen(event, handler) {
    const problem = checkEventName(event);
    if (problem) {
      return reject(problem);
    }
    if (typeof handler !== "function") {
      return reject("listen needs a handler function");
    }
    const id = nextListenerId;
    nextListenerId += 1;
    listeners.set(id, { event, handler });
    return PromiseCtor.resolve(function unlisten() {
      listeners.delete(id);
    });
  }

  function emit(event, payload) {
    const problem = checkEventName(event);
    if (problem) {
      return reject(problem);
    }
    return invoke(EMIT_COMMAND, {
      event,
      payload: payload === undefined ? null : payload,
    });
  }

  // Called by the native side with {event, payload}. Every handler gets its
  // own call; one that throws does not keep the others from running.
  function dispatch(message) {
    if (!message || typeof message.event !== "string") {
      return;
    }
    const matching = [];
    listeners.forEach((listener, id) => {
      if (listener.event === message.event) {
        matching.push([id, listener.handler]);
      }
    });
    matching.forEach(([id, handler]) => {
      try {
        handler({ event: message.event, payload: message.payload, id });
      } catch (error) {
        queueTask(() => {
          throw error;
        }, 0);
      }
    });
  }

  const ipc = Object.create(null);
  Object.defineProperties(ipc, {
    invoke: { value: invoke, enumerable: true },
    listen: { value: listen, enumerable: true },
    emit: { value: emit, enumerable: true },
    __dispatch: { value: dispatch },
  });
  Object.freeze(ipc);

  Object.defineProperty(global, "__SKIVRA_DESKTOP__", {
    value: true,
    enumerable: false,
  });
  Object.defineProperty(global, "__SKIVRA_IPC__", {
    value: ipc,
    enumerable: false,
  });
})(window);
