// A minimal DevTools protocol client for timing pages in Chromium: it starts
// the browser with --remote-debugging-pipe and enables only the protocol
// domains a measurement needs. Page drivers such as Playwright enable network
// reporting on every page, which sends an event for each received chunk of a
// response to the driver. With the report's 98 MB history file the download
// took 0.8 to 1.4 s longer under Playwright than over this client in
// alternating rounds on the same browser (docs/performance.md), so the
// benchmark talks to the browser directly.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const LAUNCH_TIMEOUT_MS = 30000;

class Connection {
  constructor(child) {
    this.child = child;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = new Map();
    this.closed = null;
    let buffer = '';
    child.stdio[4].setEncoding('utf8');
    child.stdio[4].on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\0')) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        this.dispatch(message);
      }
    });
    child.on('exit', (code, signal) => {
      this.closed = new Error(`Chromium hat sich beendet (${signal || code})`);
      for (const { reject } of this.waiting.values()) reject(this.closed);
      this.waiting.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const call = this.waiting.get(message.id);
      if (!call) return;
      this.waiting.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    const handlers = this.listeners.get(`${message.sessionId || ''} ${message.method}`);
    if (handlers) for (const handler of handlers) handler(message.params);
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(this.closed);
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  on(sessionId, method, handler) {
    const key = `${sessionId || ''} ${method}`;
    if (!this.listeners.has(key)) this.listeners.set(key, new Set());
    this.listeners.get(key).add(handler);
    return () => this.listeners.get(key).delete(handler);
  }
}

// One tab in a browser context of its own (its own cache and storage).
class Tab {
  constructor(connection, contextId, sessionId) {
    this.connection = connection;
    this.contextId = contextId;
    this.sessionId = sessionId;
    this.problems = [];
    connection.on(sessionId, 'Runtime.exceptionThrown', ({ exceptionDetails }) => {
      const text = exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text;
      this.problems.push(`Skriptfehler: ${String(text).split('\n')[0]}`);
    });
    connection.on(sessionId, 'Runtime.consoleAPICalled', ({ type, args }) => {
      if (type === 'error') this.problems.push(`Konsole: ${args.map((arg) => arg.value ?? arg.description).join(' ')}`);
    });
    connection.on(sessionId, 'Log.entryAdded', ({ entry }) => {
      if (entry.level === 'error') this.problems.push(`Konsole: ${entry.text}${entry.url ? ' ' + entry.url : ''}`);
    });
  }

  send(method, params = {}) {
    return this.connection.send(method, params, this.sessionId);
  }

  // Navigates and resolves once the new document has fired DOMContentLoaded.
  async goto(url, timeoutMs) {
    let off;
    const loaded = new Promise((resolve) => { off = this.connection.on(this.sessionId, 'Page.domContentEventFired', resolve); });
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${url} nicht geladen (timeout)`)), timeoutMs);
    });
    try {
      const answer = await this.send('Page.navigate', { url });
      if (answer.errorText) throw new Error(`${url}: ${answer.errorText}`);
      await Promise.race([loaded, limit]);
    } finally {
      clearTimeout(timer);
      off();
    }
  }

  // Calls `fn(arg)` in the page and returns its (awaited) JSON result.
  async evaluate(fn, arg) {
    const expression = `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`;
    const answer = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (answer.exceptionDetails) {
      const details = answer.exceptionDetails;
      throw new Error(details.exception ? details.exception.description.split('\n')[0] : details.text);
    }
    return answer.result.value;
  }

  async close() {
    await this.connection.send('Target.disposeBrowserContext', { browserContextId: this.contextId }).catch(() => {});
  }
}

// Starts headless Chromium; `browser.newTab(initScript, width, height)` opens a
// tab in a fresh context that runs initScript before each document's scripts.
export async function launch(executable) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'planwarte-chromium-'));
  const child = spawn(executable, [
    '--headless', '--no-sandbox', '--remote-debugging-pipe', `--user-data-dir=${profile}`,
    '--no-first-run', '--no-default-browser-check', '--disable-extensions', '--disable-sync',
    '--disable-background-networking', '--disable-component-update', '--disable-default-apps',
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows', '--mute-audio', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log = (log + chunk).slice(-4000); });
  const connection = new Connection(child);
  let timer;
  const version = await Promise.race([
    connection.send('Browser.getVersion'),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`Chromium antwortet nicht: ${log}`)), LAUNCH_TIMEOUT_MS);
    }),
  ]).finally(() => clearTimeout(timer));

  return {
    version: version.product,
    async newTab(initScript, width, height) {
      const { browserContextId } = await connection.send('Target.createBrowserContext', { disposeOnDetach: true });
      const { targetId } = await connection.send('Target.createTarget', { url: 'about:blank', browserContextId });
      const { sessionId } = await connection.send('Target.attachToTarget', { targetId, flatten: true });
      const tab = new Tab(connection, browserContextId, sessionId);
      await Promise.all([
        tab.send('Page.enable'),
        tab.send('Runtime.enable'),
        tab.send('Log.enable'),
        tab.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false }),
        tab.send('Emulation.setLocaleOverride', { locale: 'de-DE' }),
        tab.send('Page.addScriptToEvaluateOnNewDocument', { source: initScript }),
      ]);
      return tab;
    },
    async close() {
      await connection.send('Browser.close').catch(() => {});
      if (child.exitCode === null) {
        await new Promise((resolve) => {
          const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(); }, 5000);
          child.once('exit', () => { clearTimeout(timer); resolve(); });
        });
      }
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
