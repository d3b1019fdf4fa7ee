// Speed of the report page in Debian's Chromium (headless, 1920×1080): how
// long the schedule and history views take to show their first rows, to sort
// by task name and to filter by a search text, plus the JavaScript heap after
// loading. Every round is a fresh browser context (empty cache), so each
// first render includes fetching the data file over the loopback.
//
// All times are taken inside the page with performance.now(): the first
// render from the start of the navigation, sort and filter from just before
// the synchronous dispatch of the click or input event. A step ends when the
// table shows the change and the following frame has been painted
// (requestAnimationFrame, then a message-channel task, which runs after the
// frame). The script only relies on the page's documented selectors.
//
// Environment (set by run-page-bench):
//   PAGE_URL      address of index.html on the report server
//   PAGE_DATA     the data folder (parent of the website folder); its
//                 ui-settings.json copies are restored before every round,
//                 because sorting and filtering store the table state
//   CHROMIUM      browser executable (default /usr/bin/chromium)
//   PAGE_ROUNDS   rounds per view (default 5)
//   PAGE_VIEWS    views to measure (default "schedule history")
//   PAGE_FILTER   search text typed into the table (default "Größe 12")
//   PAGE_FILTER2  search text typed right after it (default "Größe 34")
//   PAGE_PROFILE  folder: after the timed rounds, one more round per view
//                 under the CPU profiler; writes .cpuprofile files and prints
//                 the functions with the most self time
//   PAGE_DRIVER   "pipe" (default): the browser is driven directly over the
//                 DevTools pipe (chromium_pipe.mjs); "playwright": through
//                 playwright-core from tests/page/node_modules; "both": the
//                 two in alternating rounds, to compare them
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch as launchPipe } from './chromium_pipe.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const URL_INDEX = required('PAGE_URL');
const DATA = required('PAGE_DATA');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const ROUNDS = Number(process.env.PAGE_ROUNDS || 5);
const VIEWS = (process.env.PAGE_VIEWS || 'schedule history').split(/\s+/).filter(Boolean);
const FILTER_TEXT = process.env.PAGE_FILTER || 'Größe 12';
// A second search right after the first: by then the table has its text caches.
const SECOND_FILTER_TEXT = process.env.PAGE_FILTER2 || 'Größe 34';
const PROFILE_DIR = process.env.PAGE_PROFILE || '';
const DRIVER = process.env.PAGE_DRIVER || 'pipe';
const STEP_TIMEOUT_MS = 30000;
const VIEWPORT = { width: 1920, height: 1080 };
const TARGETS = { render: 1500, sort: 300, filter: 300 };
const VIEW_LABELS = { schedule: 'Zeitplan', history: 'Verlauf' };
const SETTINGS_COPIES = [path.join(DATA, 'ui-settings.json'), path.join(DATA, 'website', 'data', 'ui-settings.json')];

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} fehlt in der Umgebung (run-page-bench setzt es).`);
  return value;
}

// The same tab interface as chromium_pipe.mjs on top of playwright-core.
async function launchPlaywright(executable) {
  const requireFromTests = createRequire(path.join(here, '..', '..', 'tests', 'page', 'package.json'));
  const { chromium } = requireFromTests('playwright-core');
  const browser = await chromium.launch({ executablePath: executable, headless: true });
  return {
    version: `Chromium/${browser.version()} (playwright-core)`,
    async newTab(initScript, width, height) {
      const context = await browser.newContext({ viewport: { width, height }, locale: 'de-DE' });
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(`Skriptfehler: ${error.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error') problems.push(`Konsole: ${message.text()}`);
      });
      await page.addInitScript({ content: initScript });
      const cdp = await context.newCDPSession(page);
      return {
        problems,
        send: (method, params) => cdp.send(method, params),
        goto: (url, timeout) => page.goto(url, { waitUntil: 'domcontentloaded', timeout }),
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        close: () => context.close(),
      };
    },
    close: () => browser.close(),
  };
}

class StepError extends Error {}

// Runs in the page before any of its scripts: notes when the first table row
// of the measured view enters the DOM and when the frame after it has been
// painted, and offers the sort and filter measurements.
function pageProbe(rowSelector) {
  const afterPaint = () => new Promise((resolve) => {
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    });
  });
  const probe = { first: null, pendingApi: 0 };

  // Counts the page's own change requests, so that the table state it saves
  // after a sort or filter is stored before the next step begins.
  const originalFetch = window.fetch;
  window.fetch = function (resource, ...rest) {
    const address = typeof resource === 'string' ? resource : String(resource && resource.url);
    const answer = originalFetch.call(this, resource, ...rest);
    if (/(^|\/)api\//.test(address)) {
      probe.pendingApi += 1;
      const done = () => { probe.pendingApi -= 1; };
      answer.then(done, done);
    }
    return answer;
  };

  // When the page's JSON data files are parsed (response.json() resolves
  // once the whole body has arrived and been parsed).
  probe.parsed = {};
  const originalJson = Response.prototype.json;
  Response.prototype.json = function () {
    const address = this.url;
    return originalJson.call(this).then((value) => {
      probe.parsed[address] = performance.now();
      return value;
    });
  };

  probe.firstRow = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!document.querySelector(rowSelector)) return;
      observer.disconnect();
      const inserted = performance.now();
      afterPaint().then((painted) => {
        probe.first = { inserted, painted };
        resolve(probe.first);
      });
    });
    observer.observe(document, { childList: true, subtree: true });
  });

  // Resolves when check() first returns true: at once, after any DOM change
  // below root, or at the latest on the next animation frame, so changes that
  // only show up after a timer or a frame are seen as well.
  function waitFor(root, check, limitMs) {
    return new Promise((resolve, reject) => {
      if (check()) {
        resolve(performance.now());
        return;
      }
      let done = false;
      const finish = (ok) => {
        if (done) return;
        done = true;
        observer.disconnect();
        clearTimeout(limit);
        if (ok) resolve(performance.now());
        else reject(new Error('timeout'));
      };
      const observer = new MutationObserver(() => { if (check()) finish(true); });
      observer.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
      const poll = () => {
        if (done) return;
        if (check()) finish(true);
        else requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
      const limit = setTimeout(() => finish(false), limitMs);
    });
  }

  // Text of the first rows on screen. The table recycles row elements and
  // places them by aria-rowindex, so DOM order is not screen order.
  const rowsText = (section) => {
    const rows = Array.from(section.querySelectorAll('[role=row].zeile')).filter((row) => !row.hidden);
    if (rows.every((row) => row.hasAttribute('aria-rowindex'))) {
      rows.sort((a, b) => Number(a.getAttribute('aria-rowindex')) - Number(b.getAttribute('aria-rowindex')));
    }
    return rows.slice(0, 5).map((row) => row.textContent).join('\n');
  };

  // Click on the task-name heading (its sort button when it has one).
  probe.sort = async (view, limitMs) => {
    const section = document.getElementById('ansicht-' + view);
    const heading = section.querySelector('[role=columnheader][data-key=task_name]');
    if (!heading) throw new Error('keine Spaltenüberschrift [role=columnheader][data-key=task_name]');
    const target = heading.querySelector('button:not(.filterliste-knopf)') || heading;
    const before = rowsText(section);
    const start = performance.now();
    target.click();
    const dispatched = performance.now();
    const changed = await waitFor(section, () => rowsText(section) !== before, limitMs);
    const painted = await afterPaint();
    return { dispatch: dispatched - start, changed: changed - start, painted: painted - start,
      ariaSort: heading.getAttribute('aria-sort') || '' };
  };

  // Sets the whole search text at once and sends one input event. Timers set
  // while the event is handled are watched: the one during whose callback the
  // row count changes is the table's debounce.
  probe.filter = async (view, text, limitMs) => {
    const section = document.getElementById('ansicht-' + view);
    const input = section.querySelector('input.suche');
    const count = section.querySelector('.zeilenzahl');
    if (!input) throw new Error('kein Suchfeld input.suche');
    if (!count) throw new Error('keine Zeilenzahl .zeilenzahl');
    const before = count.textContent;
    const timers = [];
    const originalSetTimeout = window.setTimeout;
    window.setTimeout = function (callback, delay, ...rest) {
      if (typeof callback !== 'function') return originalSetTimeout.call(window, callback, delay, ...rest);
      const timer = { delay: Number(delay) || 0, fired: null, changedInside: false };
      timers.push(timer);
      return originalSetTimeout.call(window, (...args) => {
        timer.fired = performance.now();
        const countBefore = count.textContent;
        try {
          callback(...args);
        } finally {
          timer.changedInside = count.textContent !== countBefore;
        }
      }, delay, ...rest);
    };
    const start = performance.now();
    try {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    } finally {
      window.setTimeout = originalSetTimeout;
    }
    const changed = await waitFor(section, () => count.textContent !== before, limitMs);
    const painted = await afterPaint();
    let debounce = timers.find((timer) => timer.changedInside);
    if (!debounce) {
      const fired = timers.filter((timer) => timer.fired !== null && timer.fired <= changed && timer.delay > 0);
      debounce = fired.sort((a, b) => b.fired - a.fired)[0];
    }
    return {
      changed: changed - start,
      painted: painted - start,
      debounceDelay: debounce ? debounce.delay : null,
      fromDebounce: debounce ? painted - debounce.fired : null,
      countBefore: before,
      countAfter: count.textContent,
    };
  };

  // Waits until the delayed saves of the table state have gone out and come back.
  probe.saved = async (saveDelayMs) => {
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    if (saveDelayMs) await sleep(saveDelayMs);
    while (probe.pendingApi > 0) await sleep(50);
  };

  window.__seitenMessung = probe;
}

async function withTimeout(promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new StepError(`${what}: nach ${STEP_TIMEOUT_MS / 1000} s nicht erreicht`)),
      STEP_TIMEOUT_MS);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

function restoreSettings(pristine) {
  for (const [index, file] of SETTINGS_COPIES.entries()) writeFileSync(file, pristine[index]);
}

// Cumulative renderer counters of Chromium (seconds and bytes); differences
// show where a step spent its time besides script.
async function metrics(tab) {
  const { metrics: list } = await tab.send('Performance.getMetrics');
  return Object.fromEntries(list.map((metric) => [metric.name, metric.value]));
}

function costs(before, after) {
  const ms = (key) => (after[key] - before[key]) * 1000;
  return { script: ms('ScriptDuration'), layout: ms('LayoutDuration'), style: ms('RecalcStyleDuration'),
    task: ms('TaskDuration') };
}

const STEP_LABELS = { render: 'erste Darstellung', sort: 'Sortieren', filter: 'Filtern' };

function describeFailure(error, view, step, problems, status) {
  const selectors = {
    render: `#ansicht-${view} [role=row].zeile`,
    sort: `#ansicht-${view} [role=columnheader][data-key=task_name]`,
    filter: `#ansicht-${view} input.suche / .zeilenzahl`,
  };
  const lines = [`Messung „${VIEW_LABELS[view] || view}: ${STEP_LABELS[step]}“ gescheitert: ${error.message}.`,
    `Erwartet wird ${selectors[step]}; passt die Seite in resources/web/ schon zu diesen Selektoren?`,
    `Seitenstatus (body data-status): ${status || '(keiner)'}`];
  for (const problem of problems.slice(0, 10)) lines.push(`  ${problem}`);
  return lines.join('\n');
}

// Longer than the page's delay before it saves a changed table state.
const SAVE_SETTLE_MS = 700;
// The page counts as quiet when its main thread was busy for less than 5 %
// of two consecutive quarter seconds (work the table does in idle callbacks
// after the first render counts as busy).
const QUIET_SLICE_MS = 250;
const QUIET_SHARE = 0.05;

// Returns the page's clock at the start of the quiet period.
async function waitQuiet(tab) {
  let calm = 0;
  let last = (await metrics(tab)).TaskDuration;
  let since = await tab.evaluate(() => performance.now());
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, QUIET_SLICE_MS));
    const busy = (await metrics(tab)).TaskDuration;
    if ((busy - last) * 1000 < QUIET_SLICE_MS * QUIET_SHARE) {
      calm += 1;
      if (calm === 2) return since;
    } else {
      calm = 0;
      since = await tab.evaluate(() => performance.now());
    }
    last = busy;
  }
}

async function measureRound(browser, view, profiler) {
  const tab = await browser.newTab(`(${pageProbe})(${JSON.stringify(`#ansicht-${view} [role=row].zeile`)})`,
    VIEWPORT.width, VIEWPORT.height);
  const result = {};
  let step = 'render';
  try {
    await tab.send('Performance.enable');
    if (profiler) {
      // Same origin first, so that the profiler runs in the renderer that then loads the page.
      await tab.goto(new URL('assets/planwarte-logo.svg', URL_INDEX).href, STEP_TIMEOUT_MS);
      await profiler.start(tab);
    }
    await tab.goto(`${URL_INDEX}#${view}`, STEP_TIMEOUT_MS);
    const first = await withTimeout(tab.evaluate(() => window.__seitenMessung.firstRow), 'erste Tabellenzeile');
    await withTimeout(tab.evaluate(async (name) => {
      const ready = () => document.body.dataset.status === 'bereit' &&
        document.getElementById('ansicht-' + name).dataset.status === 'bereit';
      while (!ready()) {
        if (document.body.dataset.status === 'fehler') throw new Error('die Seite meldet einen Ladefehler');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }, view), 'Seitenstatus „bereit“');
    const quiet = await withTimeout(waitQuiet(tab), 'ruhige Seite nach dem Laden');
    if (profiler) await profiler.stop(tab, `${view}-laden`);
    result.timing = await tab.evaluate((name) => {
      const navigation = performance.getEntriesByType('navigation')[0];
      const file = name === 'history' ? 'data/seite/verlauf.json' : 'data/seite/zeitplan.json';
      const data = performance.getEntriesByType('resource').find((entry) => entry.name.includes(file));
      return { domContentLoaded: navigation.domContentLoadedEventEnd,
        dataRequested: data ? data.startTime : null, dataLoaded: data ? data.responseEnd : null,
        dataParsed: data ? window.__seitenMessung.parsed[data.name] ?? null : null,
        dataBytes: data ? data.encodedBodySize : null, rows: document.querySelectorAll('[role=row].zeile').length };
    }, view);
    const loaded = await metrics(tab);
    await tab.send('HeapProfiler.collectGarbage');
    const collected = await metrics(tab);
    Object.assign(result, { first, quiet, heap: loaded.JSHeapUsedSize, heapAfterGc: collected.JSHeapUsedSize,
      nodes: collected.Nodes });

    step = 'sort';
    let before = await metrics(tab);
    if (profiler) await profiler.start(tab);
    result.sort = await withTimeout(tab.evaluate(({ name, limit }) => window.__seitenMessung.sort(name, limit),
      { name: view, limit: STEP_TIMEOUT_MS }), 'sortierte Zeilen');
    if (profiler) await profiler.stop(tab, `${view}-sortieren`);
    result.sort.costs = costs(before, await metrics(tab));
    await tab.evaluate((delay) => window.__seitenMessung.saved(delay), SAVE_SETTLE_MS);
    await withTimeout(waitQuiet(tab), 'ruhige Seite');

    step = 'filter';
    before = await metrics(tab);
    if (profiler) await profiler.start(tab);
    result.filter = await withTimeout(tab.evaluate(({ name, text, limit }) =>
      window.__seitenMessung.filter(name, text, limit), { name: view, text: FILTER_TEXT, limit: STEP_TIMEOUT_MS }),
    'gefilterte Zeilenzahl');
    if (profiler) await profiler.stop(tab, `${view}-filtern`);
    result.filter.costs = costs(before, await metrics(tab));
    await tab.evaluate((delay) => window.__seitenMessung.saved(delay), SAVE_SETTLE_MS);
    await withTimeout(waitQuiet(tab), 'ruhige Seite');

    before = await metrics(tab);
    if (profiler) await profiler.start(tab);
    result.filter2 = await withTimeout(tab.evaluate(({ name, text, limit }) =>
      window.__seitenMessung.filter(name, text, limit), { name: view, text: SECOND_FILTER_TEXT, limit: STEP_TIMEOUT_MS }),
    'gefilterte Zeilenzahl (zweite Suche)');
    if (profiler) await profiler.stop(tab, `${view}-filtern-2`);
    result.filter2.costs = costs(before, await metrics(tab));
    await tab.evaluate((delay) => window.__seitenMessung.saved(delay), SAVE_SETTLE_MS);
    await withTimeout(waitQuiet(tab), 'ruhige Seite');
    result.problems = tab.problems;
    return result;
  } catch (error) {
    const status = await tab.evaluate(() => document.body && document.body.dataset.status).catch(() => '');
    throw new StepError(describeFailure(error, view, step, tab.problems, status));
  } finally {
    await tab.close();
  }
}

// The CPU profiler of the page's renderer, started and stopped around each step.
function makeProfiler(folder) {
  mkdirSync(folder, { recursive: true });
  return {
    async start(tab) {
      await tab.send('Profiler.enable');
      await tab.send('Profiler.setSamplingInterval', { interval: 200 });
      await tab.send('Profiler.start');
    },
    async stop(tab, name) {
      const { profile } = await tab.send('Profiler.stop');
      const file = path.join(folder, `${name}.cpuprofile`);
      writeFileSync(file, JSON.stringify(profile));
      printProfile(name, profile, file);
    },
  };
}

// Self time per function (name, file:line) and per script file.
function printProfile(name, profile, file) {
  const selfTime = new Map();
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const deltas = profile.timeDeltas || [];
  for (let i = 0; i < profile.samples.length; ++i) {
    const next = deltas[i + 1] !== undefined ? deltas[i + 1] : 0;
    selfTime.set(profile.samples[i], (selfTime.get(profile.samples[i]) || 0) + next);
  }
  const byFunction = new Map();
  const byFile = new Map();
  let total = 0;
  for (const [id, micros] of selfTime) {
    const frame = nodes.get(id).callFrame;
    const script = frame.url ? frame.url.replace(/^.*\//, '') : '';
    const where = script ? `${script}:${frame.lineNumber + 1}` : '';
    const key = `${frame.functionName || '(anonym)'} ${where}`.trim();
    byFunction.set(key, (byFunction.get(key) || 0) + micros);
    const fileKey = script || frame.functionName || '(anonym)';
    byFile.set(fileKey, (byFile.get(fileKey) || 0) + micros);
    total += micros;
  }
  const top = (map, count) => Array.from(map.entries()).sort((a, b) => b[1] - a[1]).slice(0, count);
  console.log(`profile ${name}: ${(total / 1000).toFixed(0)} ms sampled, ${file}`);
  for (const [key, micros] of top(byFile, 8)) console.log(`  file  ${(micros / 1000).toFixed(1).padStart(8)} ms  ${key}`);
  for (const [key, micros] of top(byFunction, 15)) console.log(`  self  ${(micros / 1000).toFixed(1).padStart(8)} ms  ${key}`);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const ms = (value) => `${Math.round(value)} ms`;
const mib = (value) => `${(value / 1048576).toFixed(1)} MiB`;

// A figure with a target is met when even the worst round is under it; the
// rounds follow in the order they ran, so a slow first round shows.
function figure(label, values, target) {
  const worst = Math.max(...values);
  let verdict = '';
  if (target !== undefined) {
    verdict = `  target < ${target} ms: ${worst < target ? 'met' : 'NOT met'}`;
    if (worst >= target && median(values) < target) verdict += ' (median under it)';
    verdict += `; rounds ${values.map(Math.round).join(' ')}`;
  }
  console.log(`${label.padEnd(48)} median ${ms(median(values)).padStart(8)}  worst ${ms(worst).padStart(8)}${verdict}`);
}

function costLine(label, steps) {
  const part = (key) => ms(median(steps.map((step) => step.costs[key])));
  console.log(`${label.padEnd(48)} median script ${part('script')}, layout ${part('layout')}, ` +
    `style ${part('style')}, all tasks ${part('task')}`);
}

function filterFigures(name, label, steps) {
  if (steps.every((step) => step.fromDebounce !== null)) {
    const delays = [...new Set(steps.map((step) => step.debounceDelay))].join('/');
    figure(`${name} ${label} from debounce`, steps.map((step) => step.fromDebounce), TARGETS.filter);
    figure(`${name}   raw, including ${delays} ms debounce`, steps.map((step) => step.painted));
  } else {
    figure(`${name} ${label} (no debounce seen)`, steps.map((step) => step.painted), TARGETS.filter);
  }
  costLine(`${name}   renderer time`, steps);
}

function report(name, rounds) {
  const pick = (get) => rounds.map(get);
  figure(`${name} first render (rows painted)`, pick((r) => r.first.painted), TARGETS.render);
  figure(`${name}   rows in DOM`, pick((r) => r.first.inserted));
  figure(`${name}   DOMContentLoaded`, pick((r) => r.timing.domContentLoaded));
  if (rounds.every((r) => r.timing.dataLoaded !== null)) {
    figure(`${name}   data file requested`, pick((r) => r.timing.dataRequested));
    figure(`${name}   data file received`, pick((r) => r.timing.dataLoaded));
  }
  if (rounds.every((r) => r.timing.dataParsed !== null)) {
    figure(`${name}   data file parsed (response.json)`, pick((r) => r.timing.dataParsed));
  }
  figure(`${name}   main thread quiet from`, pick((r) => r.quiet));
  figure(`${name} sort by task name (painted)`, pick((r) => r.sort.painted), TARGETS.sort);
  costLine(`${name}   renderer time`, pick((r) => r.sort));
  filterFigures(name, 'search 1 (painted)', pick((r) => r.filter));
  filterFigures(name, 'search 2 (painted)', pick((r) => r.filter2));
  const last = rounds[rounds.length - 1];
  console.log(`${name} JS heap after loading median ${mib(median(pick((r) => r.heap)))}, ` +
    `after GC ${mib(median(pick((r) => r.heapAfterGc)))}; DOM nodes ${median(pick((r) => r.nodes))}, ` +
    `rows in DOM ${last.timing.rows}, data file ${last.timing.dataBytes === null ? '?' : mib(last.timing.dataBytes)}`);
  console.log(`${name} rows "${last.filter.countBefore}" → "${last.filter.countAfter}" for "${FILTER_TEXT}", ` +
    `→ "${last.filter2.countAfter}" for "${SECOND_FILTER_TEXT}"; aria-sort after the click: ${last.sort.ariaSort || '(none)'}`);
  const problems = new Set(rounds.flatMap((r) => r.problems));
  for (const problem of problems) console.log(`${name} page problem: ${problem}`);
}

async function main() {
  for (const file of SETTINGS_COPIES) {
    if (!existsSync(file)) throw new Error(`${file} fehlt: ist PAGE_DATA der Datenordner der Erfassung?`);
  }
  const pristine = SETTINGS_COPIES.map((file) => readFileSync(file));
  const launchers = { pipe: launchPipe, playwright: launchPlaywright };
  const drivers = DRIVER === 'both' ? ['pipe', 'playwright'] : [DRIVER];
  if (!drivers.every((driver) => launchers[driver])) {
    throw new Error(`PAGE_DRIVER muss pipe, playwright oder both sein: ${DRIVER}`);
  }
  const browsers = [];
  try {
    for (const driver of drivers) browsers.push(await launchers[driver](CHROMIUM));
    console.log(`${browsers[0].version}, headless, viewport ${VIEWPORT.width}x${VIEWPORT.height}, ` +
      `driver ${drivers.join(' and ')}, ${ROUNDS} rounds per view, search text "${FILTER_TEXT}"`);
    for (const view of VIEWS) {
      // With both drivers the rounds alternate, so that both see the same
      // load from whatever else runs on the machine.
      const rounds = drivers.map(() => []);
      for (let round = 0; round < ROUNDS; ++round) {
        for (const [index, browser] of browsers.entries()) {
          restoreSettings(pristine);
          rounds[index].push(await measureRound(browser, view, null));
        }
      }
      for (const [index, driver] of drivers.entries()) {
        report(drivers.length > 1 ? `${view} [${driver}]` : view, rounds[index]);
      }
    }
    if (PROFILE_DIR) {
      const profiler = makeProfiler(PROFILE_DIR);
      for (const view of VIEWS) {
        restoreSettings(pristine);
        await measureRound(browsers[0], view, profiler);
      }
    }
  } finally {
    restoreSettings(pristine);
    for (const browser of browsers) await browser.close();
  }
}

main().catch((error) => {
  console.error(error instanceof StepError ? error.message : error);
  process.exit(1);
});
