// A small W3C WebDriver client for WebKitWebDriver, on fetch alone.
// Only what the desktop tests need: sessions, navigation, scripts, elements.

export class WebDriverError extends Error {
  constructor(status, body) {
    const value = body && body.value ? body.value : {};
    super(
      `${value.error || `HTTP ${status}`}: ${value.message || JSON.stringify(body)}`,
    );
    this.status = status;
    this.code = value.error;
  }
}

export class WebDriver {
  // `base` is the driver's address, e.g. "http://127.0.0.1:4444".
  constructor(base) {
    this.base = base.replace(/\/$/, "");
    this.sessionId = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let parsed = null;
    try {
      parsed = text ? JSON.parse(text) : null;
    } catch {
      parsed = { value: { message: text } };
    }
    if (!response.ok) {
      throw new WebDriverError(response.status, parsed);
    }
    return parsed ? parsed.value : null;
  }

  sessionPath(path) {
    if (!this.sessionId) {
      throw new Error("no WebDriver session");
    }
    return `/session/${this.sessionId}${path}`;
  }

  async status() {
    return this.request("GET", "/status");
  }

  async newSession(alwaysMatch = {}) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch },
    });
    this.sessionId = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.sessionId) {
      return;
    }
    try {
      await this.request("DELETE", this.sessionPath(""));
    } finally {
      this.sessionId = null;
    }
  }

  async navigate(url) {
    return this.request("POST", this.sessionPath("/url"), { url });
  }

  async url() {
    return this.request("GET", this.sessionPath("/url"));
  }

  async title() {
    return this.request("GET", this.sessionPath("/title"));
  }

  async refresh() {
    return this.request("POST", this.sessionPath("/refresh"), {});
  }

  // Runs `script` as a function body; `arguments` holds `args`.
  async execute(script, args = []) {
    return this.request("POST", this.sessionPath("/execute/sync"), {
      script,
      args,
    });
  }

  // Runs `script` as a function body whose last argument is the callback.
  async executeAsync(script, args = []) {
    return this.request("POST", this.sessionPath("/execute/async"), {
      script,
      args,
    });
  }

  // Awaits the promise an async function body returns. The result is
  // {ok, value} or {ok: false, error}, so rejections come back as data.
  async run(body, ...args) {
    const script =
      "const done = arguments[arguments.length - 1];" +
      "const args = Array.prototype.slice.call(arguments, 0, -1);" +
      `(async (...args) => { ${body} })(...args).then(` +
      "(value) => done({ ok: true, value: value === undefined ? null : value })," +
      "(error) => done({ ok: false, error: error instanceof Error ? " +
      "'Error: ' + error.message : error }));";
    return this.executeAsync(script, args);
  }

  async setTimeouts(timeouts) {
    return this.request("POST", this.sessionPath("/timeouts"), timeouts);
  }

  async findElement(css) {
    const value = await this.request("POST", this.sessionPath("/element"), {
      using: "css selector",
      value: css,
    });
    return Object.values(value)[0];
  }

  async elementText(element) {
    return this.request("GET", this.sessionPath(`/element/${element}/text`));
  }

  // A real pointer click in the element's centre (scrolled into view first).
  async click(element) {
    return this.request(
      "POST",
      this.sessionPath(`/element/${element}/click`),
      {},
    );
  }
}
