// Speed of the optimisation view in Debian's Chromium (headless, 1920×1080):
// the first render of #optimization (from the start of the navigation until
// the totals, the day charts in view and the plan rows are painted) and the
// scenario switch (from the synchronous dispatch of the select's change event
// until the new plan's rows and charts are painted).
//
// A switch is measured twice: "kalt" right after the first render, when the
// other plans may still be on their way, and "bereit" once the page has
// fetched every plan in idle time. Every round is a fresh browser context.
// The JavaScript heap is read once every plan is loaded. The last switches
// run with the table sorted by task name, so the new rows are sorted as well.
// The sort is stored in ui-settings.json like any user's sort; both copies
// (data folder and website/data) are put back before every round and at the end.
// A step ends when the view reports the scenario as shown
// (section[data-szenario]) and the following frame has been painted
// (requestAnimationFrame, then a message-channel task).
//
//   PAGE_SITE=/tmp/synth/website PAGE_SERVER=build/release/tools/planwarte_serve_folder \
//     node bench/page/optimization_bench.mjs
//
// Environment: PAGE_SITE (website folder of a report, e.g. the synthetic
// machine's from planwarte_report_bench), PAGE_SERVER (planwarte_serve_folder),
// CHROMIUM (default /usr/bin/chromium), PAGE_ROUNDS (default 5).
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, '..', '..', 'tests', 'page', 'node_modules', 'playwright-core', 'index.mjs'));

const SITE = required('PAGE_SITE');
const SERVER = required('PAGE_SERVER');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const ROUNDS = Number(process.env.PAGE_ROUNDS || 5);
const VIEWPORT = { width: 1920, height: 1080 };

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} fehlt in der Umgebung.`);
  return value;
}

function serve(folder) {
  const child = spawn(SERVER, [folder], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /Lokale Webseite: (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (match) resolve({ child, base: match[1] });
    });
    child.on('exit', (code) => reject(new Error(`Server beendet (${code}): ${out}`)));
  });
}

// Resolves in the page once `check` holds and the next frame is painted;
// gives the time since `start` in milliseconds.
const PAINTED = `
  window.__painted = (check, start) => new Promise((resolve, reject) => {
    const deadline = performance.now() + 60000;
    const poll = () => {
      if (check()) {
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now() - start);
          channel.port2.postMessage(0);
        });
      } else if (performance.now() > deadline) {
        reject(new Error('Zeitüberschreitung'));
      } else {
        requestAnimationFrame(poll);
      }
    };
    poll();
  });`;

async function firstRender(page) {
  return page.evaluate(() => window.__painted(() => {
    const section = document.getElementById('ansicht-optimization');
    return section && section.dataset.status === 'bereit' && section.dataset.szenario &&
      section.querySelector('[role=row].zeile:not([hidden])') &&
      section.querySelector('.tageskurve[data-gezeichnet="ja"]');
  }, 0));
}

async function switchTo(page, name) {
  return page.evaluate((target) => {
    const section = document.getElementById('ansicht-optimization');
    const select = document.getElementById('szenario');
    const start = performance.now();
    select.value = target;
    select.dispatchEvent(new Event('change'));
    return window.__painted(() => section.dataset.szenario === target &&
      section.querySelector('.tageskurve[data-gezeichnet="ja"]') !== null, start);
  }, name);
}

async function allLoaded(page, count) {
  await page.waitForFunction((n) => window.Planwarte.optimization.cache.size >= n, count, { timeout: 120000 });
  await page.evaluate(() => Promise.all(Array.from(window.Planwarte.optimization.cache.values())));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const manifest = JSON.parse(readFileSync(path.join(SITE, 'data', 'manifest.json'), 'utf8'));
const names = Object.keys(manifest.optimization_scenarios || {});
if (names.length < 2) throw new Error('Der Bericht hat weniger als zwei Optimierungsszenarien.');
const first = names.includes('peak') ? 'peak' : names[0];
const others = names.filter((name) => name !== first);
const rows = JSON.parse(readFileSync(path.join(SITE, 'data', manifest.optimization_scenarios[first].rows_file), 'utf8')).length;

const SETTINGS = [path.join(SITE, '..', 'ui-settings.json'), path.join(SITE, 'data', 'ui-settings.json')];
const storedSettings = SETTINGS.map((file) => readFileSync(file));
const restoreSettings = () => SETTINGS.forEach((file, n) => writeFileSync(file, storedSettings[n]));

const server = await serve(SITE);
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
console.log(`${os.cpus().length} Kerne, Last ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}, ` +
  `Chromium ${browser.version()}, ${rows} Planzeilen je Szenario, ${ROUNDS} Runden`);
const results = { render: [], kalt: [], bereit: [], sortiert: [], heap: [] };
try {
  for (let round = 0; round < ROUNDS; round += 1) {
    restoreSettings();
    const context = await browser.newContext({ viewport: VIEWPORT, locale: 'de-DE' });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(String(error)));
    await page.addInitScript({ content: PAINTED });
    await page.goto(server.base + 'index.html#optimization');
    results.render.push(await firstRender(page));
    results.kalt.push(await switchTo(page, others[0]));
    await allLoaded(page, names.length);
    results.heap.push(await page.evaluate(async () => {
      await new Promise((resolve) => setTimeout(resolve, 500));
      return performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN;
    }));
    // Every switch between ready plans, there and back.
    for (const name of [...others.slice(1), first, others[0], first]) results.bereit.push(await switchTo(page, name));
    // The same with the table sorted by task name: the new rows are sorted too.
    // A sort kept from an earlier visit of the same site may already be on
    // this column, so a click can turn it descending: click until ascending.
    const heading = page.locator('#ansicht-optimization [role=columnheader][data-key="task_name"]');
    for (let click = 0; click < 2 && (await heading.getAttribute('aria-sort')) !== 'ascending'; click += 1) {
      const before = await heading.getAttribute('aria-sort');
      await heading.click();
      await page.waitForFunction((old) => document.querySelector('#ansicht-optimization [role=columnheader][data-key="task_name"]')
        .getAttribute('aria-sort') !== old, before);
    }
    if ((await heading.getAttribute('aria-sort')) !== 'ascending') throw new Error('Die Spalte „Aufgabe“ ließ sich nicht aufsteigend sortieren.');
    for (const name of [others[0], first]) results.sortiert.push(await switchTo(page, name));
    if (problems.length) throw new Error(problems.join('\n'));
    await context.close();
  }
} finally {
  await browser.close();
  server.child.kill('SIGTERM');
  restoreSettings();
}
const line = (label, values) => console.log(`${label.padEnd(38)} Median ${median(values).toFixed(0).padStart(5)} ms  ` +
  `(min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}, n=${values.length})`);
line('Optimierung: erste Darstellung', results.render);
line('Szenariowechsel kalt (Plan wird geladen)', results.kalt);
line('Szenariowechsel (Pläne geladen)', results.bereit);
line('Szenariowechsel, sortiert nach Aufgabe', results.sortiert);
console.log(`${'JS-Heap mit allen Plänen'.padEnd(38)} Median ${median(results.heap).toFixed(0).padStart(5)} MiB`);
