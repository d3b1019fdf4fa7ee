// The report page in a real browser over real HTTP: Debian's Chromium,
// driven by playwright-core, loads the website of a scan from Planwarte's
// own report server and is checked the way a user would look at it.
//
// Environment (set by run-page-test):
//   PAGE_SERVER      program that serves a folder: planwarte_serve_folder FOLDER
//   PAGE_SITE        website folder written by a scan (index.html, data/, assets/)
//   PAGE_EMPTY_SITE  folder with only the page files and no data/
//   PAGE_SCREENSHOT  where to write the screenshot (PNG)
//   CHROMIUM         browser executable (default /usr/bin/chromium)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const SITE = requiredFolder('PAGE_SITE');
const EMPTY_SITE = requiredFolder('PAGE_EMPTY_SITE');
const SCREENSHOT = process.env.PAGE_SCREENSHOT || '';
const PAGE_SIZE = 300;
const FORMATS = ['json', 'csv', 'txt', 'xml', 'ods', 'xls'];
const TASK_HEADINGS = ['Aktiv', 'Quelle', 'Name', 'Status', 'Zeitplan', 'Auslöserart', 'Nächster Lauf',
  'Letzter Lauf', 'Letztes Ergebnis', 'Aufrufe pro Tag', 'Konfliktprüfung', 'Optimierungsregel', 'Aktion',
  'Pfad', 'Beschreibung', 'Besitzer', 'Aufgaben-ID'];
const TASK_FIELDS = ['enabled', 'source', 'name', 'status', 'schedule', 'trigger_type', 'next_run', 'last_run',
  'last_result', 'calls_per_day', 'conflict_check', 'optimization_rule', 'action', 'path', 'description',
  'owner', 'task_id'];

function requiredFolder(name) {
  const folder = process.env[name];
  if (!folder || !existsSync(folder)) throw new Error(`${name} must name an existing folder`);
  return folder;
}

// Starts the report server on a port the system chooses and reads the
// address from the line it prints ("Lokale Webseite: http://127.0.0.1:N/index.html").
function serve(folder) {
  const child = spawn(process.env.PAGE_SERVER, [folder], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log = (log + chunk).slice(-4000); });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`the server printed no address: ${out}${log}`)), 15000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /Lokale Webseite: http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve({ child, base: `http://127.0.0.1:${match[1]}/` });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the server ended with ${code}: ${out}${log}`));
    });
  });
}

function stop(server) {
  if (server && server.child.exitCode === null) {
    server.child.removeAllListeners('exit');
    server.child.kill('SIGTERM');
  }
}

const collator = new Intl.Collator('de', { numeric: true, sensitivity: 'base' });
let browser;
let site;
let emptySite;
let page;
let manifest;
let tasks;
const pageErrors = [];
const foreignRequests = [];

async function openPage(base) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 }, locale: 'de-DE' });
  const opened = await context.newPage();
  opened.on('pageerror', (error) => pageErrors.push(String(error)));
  opened.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(base) && !url.startsWith('data:')) foreignRequests.push(url);
  });
  await opened.goto(base + 'index.html');
  await opened.waitForSelector('body[data-status]', { timeout: 120000 });
  return opened;
}

function taskTable() {
  return page.locator('#tabelle-aufgaben');
}

async function columnTexts(heading) {
  const headings = await taskTable().locator('thead th').allTextContents();
  const index = headings.findIndex((text) => text.replace(/[▲▼]/g, '').trim() === heading);
  assert.notEqual(index, -1, `heading ${heading} not found in ${headings}`);
  return taskTable().locator(`tbody tr td:nth-child(${index + 1})`).allTextContents();
}

async function visibleRows() {
  return taskTable().locator('tbody tr').count();
}

before(async () => {
  manifest = JSON.parse(readFileSync(path.join(SITE, 'data', 'manifest.json'), 'utf8'));
  tasks = JSON.parse(readFileSync(path.join(SITE, 'data', 'aufgaben.json'), 'utf8'));
  site = await serve(SITE);
  emptySite = await serve(EMPTY_SITE);
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true });
  page = await openPage(site.base);
});

after(async () => {
  if (browser) await browser.close();
  stop(site);
  stop(emptySite);
});

test('the page loads its data without script errors and without outside requests', async () => {
  assert.equal(await page.getAttribute('body', 'data-status'), 'bereit');
  assert.match(await page.locator('h1').textContent(), /Planwarte/);
  assert.deepEqual(pageErrors, []);
  assert.deepEqual(foreignRequests, []);
  assert.equal(await page.locator('#fehler').isVisible(), false);
});

test('the overview shows the counts and every message of the manifest', async () => {
  const shown = await page.locator('#zahlen dd[data-key="tasks"]').textContent();
  assert.equal(shown, new Intl.NumberFormat('de-DE').format(manifest.counts.tasks));
  const items = page.locator('#meldungen li.meldung');
  assert.equal(await items.count(), manifest.messages.length);
  const texts = await items.allTextContents();
  for (const [i, message] of manifest.messages.entries()) {
    assert.ok(texts[i].includes(message.message), `message ${i}: ${texts[i]}`);
    assert.ok(texts[i].includes(message.level), `level ${i}: ${texts[i]}`);
  }
  if (manifest.messages.length === 0) {
    assert.equal(await page.locator('#meldungen li.leer').textContent(), 'Keine Meldungen.');
  }
});

test('the logo shows when the website has it, and no broken image otherwise', async () => {
  const hasLogo = existsSync(path.join(SITE, 'assets', 'planwarte-logo.svg'));
  const images = page.locator('#logo img');
  assert.equal(await images.count(), hasLogo ? 1 : 0);
  if (hasLogo) {
    assert.ok(await images.evaluate((image) => image.complete && image.naturalWidth > 0));
  }
});

test('the task table has German headings in export order and one row per task', async () => {
  await page.click('#reiter button[data-bereich="aufgaben"]');
  const headings = (await taskTable().locator('thead th').allTextContents())
    .map((text) => text.replace(/[▲▼]/g, '').trim());
  assert.deepEqual(headings, TASK_HEADINGS);
  assert.equal(tasks.length, manifest.counts.tasks);
  assert.equal(await visibleRows(), Math.min(manifest.counts.tasks, PAGE_SIZE));
});

test('the six export files of the task set are offered and load', async () => {
  const links = taskTable().locator('.downloads a');
  const hrefs = await links.evaluateAll((nodes) => nodes.map((node) => node.getAttribute('href')));
  assert.deepEqual(hrefs, FORMATS.map((format) => `data/aufgaben.${format}`));
  for (const href of hrefs) {
    const response = await page.request.get(new URL(href, site.base).href);
    assert.equal(response.status(), 200, href);
    assert.ok((await response.body()).length > 0, `${href} is empty`);
  }
  const json = await (await page.request.get(site.base + 'data/aufgaben.json')).json();
  assert.equal(json.length, manifest.counts.tasks);
});

test('clicking a heading sorts the rows, a second click reverses them', async (t) => {
  const names = tasks.map((task) => String(task.name));
  if (new Set(names).size < 2) {
    t.skip('fewer than two distinct task names');
    return;
  }
  const heading = taskTable().locator('thead th button', { hasText: /^Name( [▲▼])?$/ }).first();
  await heading.click();
  const ascending = await columnTexts('Name');
  await heading.click();
  const descending = await columnTexts('Name');
  // Empty cells stay last; equal names keep the order of the data file.
  const sorted = [...names].sort((a, b) => (a === '') - (b === '') || collator.compare(a, b));
  assert.deepEqual(ascending, sorted.slice(0, PAGE_SIZE));
  for (let i = 1; i < descending.length; i += 1) {
    assert.ok(collator.compare(descending[i - 1], descending[i]) >= 0, `descending at ${i}: ${descending}`);
  }
  assert.notDeepEqual(ascending, descending);
  assert.equal(await taskTable().locator('thead th[aria-sort="descending"]').count(), 1);
});

test('the search box keeps only the rows that contain the text', async () => {
  // A task name that not every row contains, so that the search must drop rows.
  const candidates = tasks.map((task) => String(task.name)).filter((name) => name.trim() !== '');
  const needle = candidates.find((name) => tasks.some((task) =>
    !TASK_FIELDS.some((key) => String(task[key] ?? '').toLowerCase().includes(name.toLowerCase()))));
  assert.ok(needle, 'no task name that narrows the table');
  const expected = tasks.filter((task) =>
    TASK_FIELDS.some((key) => String(task[key] ?? '').toLowerCase().includes(needle.toLowerCase()))).length;
  const search = taskTable().locator('input[type="search"]');
  await search.fill(needle);
  await page.waitForFunction(
    ([count]) => document.querySelectorAll('#tabelle-aufgaben tbody tr').length === count,
    [Math.min(expected, PAGE_SIZE)], { timeout: 10000 });
  const rows = await taskTable().locator('tbody tr').allTextContents();
  assert.ok(rows.length >= 1 && rows.length < tasks.length);
  for (const row of rows) assert.ok(row.toLowerCase().includes(needle.toLowerCase()), row);
  await search.fill('');
  await page.waitForFunction(
    ([count]) => document.querySelectorAll('#tabelle-aufgaben tbody tr').length === count,
    [Math.min(tasks.length, PAGE_SIZE)], { timeout: 10000 });
});

test('a long schedule shows its first rows and more on request', async (t) => {
  await page.click('#reiter button[data-bereich="zeitplan"]');
  const rows = page.locator('#tabelle-zeitplan tbody tr');
  const total = manifest.counts.occurrences;
  assert.equal(await rows.count(), Math.min(total, PAGE_SIZE));
  if (total <= PAGE_SIZE) {
    t.skip(`the scan has only ${total} future runs`);
    return;
  }
  await page.locator('#tabelle-zeitplan .mehr button').click();
  assert.equal(await rows.count(), Math.min(total, 2 * PAGE_SIZE));
});

test('the screenshot of the task table', async () => {
  await page.click('#reiter button[data-bereich="aufgaben"]');
  if (SCREENSHOT) await page.screenshot({ path: SCREENSHOT });
});

test('without data/manifest.json the page says so in German', async () => {
  const errorPage = await openPage(emptySite.base);
  assert.equal(await errorPage.getAttribute('body', 'data-status'), 'fehler');
  const box = errorPage.locator('#fehler');
  assert.ok(await box.isVisible());
  const text = await box.textContent();
  assert.match(text, /Die Berichtsdaten konnten nicht geladen werden\./);
  assert.match(text, /data\/manifest\.json/);
  assert.equal(await errorPage.locator('#reiter').isVisible(), false);
  assert.equal(await errorPage.locator('#logo img').count(), 0);
  assert.deepEqual(pageErrors, []);
  await errorPage.context().close();
});
