// The report page in a real browser over real HTTP: Debian's Chromium,
// driven by playwright-core, loads the website of a scan from Planwarte's
// own report server and is used the way a user would use it. Tests that
// change settings work on their own copy of the data folder, so the files
// the server writes can be checked on disk (support.mjs names the environment).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  EMPTY_SITE, PageHarness, SITE, columnTexts, headerKeys, readJson, screenshot, showView, waitForFile, waitForView,
} from './support.mjs';

const FORMATS = ['json', 'csv', 'txt', 'xml', 'ods', 'xls'];
const CONTENT_TYPES = {
  json: /^application\/json/,
  csv: /^text\/csv/,
  txt: /^text\/plain/,
  xml: /^(application|text)\/xml/,
  ods: /^application\/vnd\.oasis\.opendocument\.spreadsheet$/,
  xls: /^application\/vnd\.ms-excel$/,
};
const VIEWS = ['tasks', 'schedule', 'history', 'duration-stats', 'conflicts', 'optimization', 'rename', 'future', 'past'];
const TABLE_VIEWS = { tasks: 'aufgaben', schedule: 'zeitplan', history: 'verlauf', 'duration-stats': 'dauerstatistik',
  conflicts: 'konfliktzeitraeume', optimization: 'optimierungsplan-spitze', rename: 'windows-aufgaben-umbenennen' };
const TASK_HEADINGS = ['Aktiv', 'Quelle', 'Name', 'Status', 'Zeitplan', 'Auslöserart', 'Nächster Lauf',
  'Letzter Lauf', 'Letztes Ergebnis', 'Aufrufe pro Tag', 'Konfliktprüfung', 'Optimierungsregel', 'Aktion',
  'Pfad', 'Beschreibung', 'Besitzer', 'Aufgaben-ID'];

const harness = new PageHarness();
let shared;
let emptySite;
let manifest;
const openPage = (...args) => harness.openPage(...args);
const privateSite = () => harness.privateSite();

async function rowCountText(page, view) {
  return (await page.locator(`#ansicht-${view} .zeilenzahl`).textContent()).trim();
}

before(async () => {
  manifest = readJson(path.join(SITE, 'data', 'manifest.json'));
  await harness.start();
  shared = await privateSite();
  emptySite = await harness.serve(EMPTY_SITE);
});

after(() => harness.finish());

test('every view renders its data without script errors or outside requests, at both window sizes', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 1920, height: 1080 }]) {
    const page = await openPage(shared.base, 'tasks', viewport);
    for (const view of VIEWS) {
      await showView(page, view);
      assert.equal(await page.locator(`#ansicht-${view}`).isVisible(), true, view);
      assert.equal(new URL(page.url()).hash, '#' + view);
      assert.equal(await page.locator(`#ansicht-${view} .fehler`).count(), 0, `${view} shows an error`);
      if (TABLE_VIEWS[view]) {
        const rows = readJson(path.join(SITE, 'data', TABLE_VIEWS[view] + '.json'));
        const shown = await page.locator(`#ansicht-${view} [role=row].zeile:not([hidden])`).count();
        assert.ok(shown > 0 || rows.length === 0, `${view}: no rows on screen`);
        // Only the rows in view are built, never all of a long table.
        assert.ok(shown <= Math.min(rows.length, 120), `${view}: ${shown} rows built for ${rows.length}`);
        assert.match(await rowCountText(page, view), new RegExp(new Intl.NumberFormat('de-DE').format(rows.length)));
      } else {
        assert.ok(await page.locator(`#ansicht-${view} .zl-zeile.spur:not([hidden])`).count() > 0, `${view}: no lanes`);
      }
      // Nothing sticks out of the window sideways.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${view} at ${viewport.width}: ${overflow}px wider than the window`);
      await screenshot(page, `${view}-${viewport.width}x${viewport.height}`);
    }
    assert.deepEqual(page.errors, []);
    assert.deepEqual(page.foreign, []);
    await page.context().close();
  }
});

test('the header shows the scan: counts, sources, history state and messages by level', async () => {
  const page = await openPage(shared.base, 'tasks');
  const format = (n) => new Intl.NumberFormat('de-DE').format(n);
  const figure = (key) => page.locator(`#kennzahlen [data-key="${key}"] dd`).textContent();
  assert.match(await figure('tasks'), new RegExp('^' + format(manifest.counts.tasks)));
  assert.match(await figure('occurrences'), new RegExp('^' + format(manifest.counts.occurrences)));
  const sources = await page.locator('#quellen').textContent();
  for (const [source, count] of Object.entries(manifest.sources)) {
    assert.ok(sources.includes(source + ' ' + format(count)), `${source} ${count} in ${sources}`);
  }
  const state = manifest.status.windows_task_history_enabled;
  const history = page.locator('#verlaufsstatus');
  assert.match(await history.getAttribute('class'),
    state === true ? /verlauf-ein/ : state === false ? /verlauf-aus/ : /verlauf-unbekannt/);
  await page.locator('#meldungen summary').click();
  const items = await page.locator('#meldungen-liste li').allTextContents();
  assert.equal(items.length, Math.max(1, manifest.messages.length));
  // Counts read with thousands separators ("1.757 Laufdatensätze"); the rest of a message stays as written.
  const grouped = (text) => text.replace(/(^|\s)(\d{4,})(?= [A-Za-zÄÖÜäöüß])/g, (all, before, digits) => before + format(Number(digits)));
  for (const message of manifest.messages) {
    const shown = grouped(message.message);
    assert.ok(items.some((item) => item.includes(shown) && item.includes(message.level)), shown);
  }
  // Errors first, then warnings, notes and infos.
  const order = { Fehler: 0, Warnung: 1, Hinweis: 2, Info: 3 };
  const levels = await page.$$eval('#meldungen-liste li .stufe', (nodes) => nodes.map((node) => node.textContent));
  for (let i = 1; i < levels.length; i += 1) assert.ok(order[levels[i - 1]] <= order[levels[i]], levels.join());
  await page.context().close();
});

test('the task table has German headings for its columns and rows in a grid', async () => {
  const page = await openPage(shared.base, 'tasks');
  const headings = await page.$$eval('#ansicht-tasks [role=columnheader][data-key]',
    (cells) => cells.map((cell) => cell.querySelector('.spaltentitel, button')?.textContent.trim() ?? cell.textContent.trim()));
  assert.deepEqual(headings.map((text) => text.replace(/[▲▼↑↓]/g, '').trim()), TASK_HEADINGS);
  assert.equal(await page.locator('#ansicht-tasks [role=grid]').count(), 1);
  await page.context().close();
});

test('sorting by a column orders the rows by their values, both ways', async () => {
  const page = await openPage(shared.base, 'history');
  const rows = readJson(path.join(SITE, 'data', 'verlauf.json'));
  const header = page.locator('#ansicht-history [role=columnheader][data-key="duration_seconds"]');
  const sortButton = header.locator('button').first();
  await ((await sortButton.count()) ? sortButton : header).click();
  await page.waitForFunction(() => document.querySelector(
    '#ansicht-history [role=columnheader][data-key="duration_seconds"]').getAttribute('aria-sort') === 'ascending');
  const numbers = rows.map((row) => row.duration_seconds).filter((value) => typeof value === 'number');
  numbers.sort((a, b) => a - b);
  // Durations read as h:mm:ss; the order is that of the seconds.
  const format = (seconds) => {
    const whole = Math.round(seconds);
    const two = (n) => String(n).padStart(2, '0');
    return `${Math.floor(whole / 3600)}:${two(Math.floor(whole / 60) % 60)}:${two(whole % 60)}`;
  };
  const ascending = await columnTexts(page, 'history', 'duration_seconds');
  assert.deepEqual(ascending.slice(0, 5), numbers.slice(0, 5).map(format));
  await ((await sortButton.count()) ? sortButton : header).click();
  await page.waitForFunction(() => document.querySelector(
    '#ansicht-history [role=columnheader][data-key="duration_seconds"]').getAttribute('aria-sort') === 'descending');
  const descending = await columnTexts(page, 'history', 'duration_seconds');
  assert.deepEqual(descending.slice(0, 5), numbers.slice(-5).reverse().map(format));
  await page.context().close();
});

test('the search and the source filter keep only matching rows', async () => {
  const page = await openPage(shared.base, 'schedule');
  const rows = readJson(path.join(SITE, 'data', 'zeitplan.json'));
  const sources = [...new Set(rows.map((row) => row.source))];
  const format = (n) => new Intl.NumberFormat('de-DE').format(n);
  const source = sources[sources.length - 1];
  await page.locator('#ansicht-schedule select.quellfilter').selectOption(source);
  const bySource = rows.filter((row) => row.source === source).length;
  await page.waitForFunction(([text]) => document.querySelector('#ansicht-schedule .zeilenzahl').textContent.startsWith(text),
    [format(bySource) + ' von'], { timeout: 10000 });
  for (const text of await columnTexts(page, 'schedule', 'source')) assert.equal(text, source);

  // The rarest task name of that source: the search must drop the other rows.
  const counts = new Map();
  for (const row of rows) if (row.source === source) counts.set(row.task_name, (counts.get(row.task_name) || 0) + 1);
  const name = [...counts.entries()].sort((a, b) => a[1] - b[1])[0][0];
  // Upper case where that maps back (ß would become SS), to show the search ignores case.
  const typed = name.toUpperCase().toLowerCase() === name.toLowerCase() ? name.toUpperCase() : name;
  await page.locator('#ansicht-schedule input.suche').fill(typed);
  await page.waitForFunction(([before]) => {
    const text = document.querySelector('#ansicht-schedule .zeilenzahl').textContent;
    return !text.startsWith(before);
  }, [format(bySource) + ' von'], { timeout: 10000 });
  const shown = Number((await rowCountText(page, 'schedule')).split(' ')[0].replace(/\./g, ''));
  assert.ok(shown >= counts.get(name) && shown < bySource, `${shown} rows for ${name}`);
  const texts = await page.$$eval('#ansicht-schedule [role=row].zeile:not([hidden])', (nodes) => nodes.map((node) => node.textContent));
  for (const text of texts) assert.ok(text.toLowerCase().includes(name.toLowerCase()), text);
  for (const text of await columnTexts(page, 'schedule', 'source')) assert.equal(text, source);
  await page.context().close();
});

test('the search looks into each shown cell, never across two, and follows hidden columns', async () => {
  const site = await privateSite();
  const page = await openPage(site.base, 'schedule');
  const view = '#ansicht-schedule';
  const total = await rowCountText(page, 'schedule');
  const search = async (text) => {
    const before = await rowCountText(page, 'schedule');
    await page.locator(`${view} input.suche`).fill(text);
    await page.waitForFunction(([old]) => document.querySelector('#ansicht-schedule .zeilenzahl').textContent.trim() !== old,
      [before], { timeout: 10000 }).catch(() => {});
    return rowCountText(page, 'schedule');
  };
  const rowCells = () => page.$$eval(`${view} [role=row].zeile:not([hidden])`, (rows) => rows.map((row) =>
    Array.from(row.querySelectorAll('[data-key]')).map((cell) => cell.textContent.trim().toLowerCase())));

  // The end of one cell and the start of the next, found in no single cell
  // of the first row: a search for it must not find that row.
  const [first] = await rowCells();
  let needle = '';
  for (let c = 0; c + 1 < first.length && !needle; c += 1) {
    const candidate = first[c].slice(-3) + first[c + 1].slice(0, 3);
    if (first[c].length >= 3 && first[c + 1].length >= 3 && !first.some((cell) => cell.includes(candidate))) needle = candidate;
  }
  assert.ok(needle, `no pair of cells to search across: ${first}`);
  await search(needle);
  for (const cells of await rowCells()) assert.ok(cells.some((cell) => cell.includes(needle)), `"${needle}" found across cells: ${cells}`);

  // A text only the task id holds: found while the column is shown, not once it is hidden, found again when shown.
  const toggle = async (visible) => {
    await page.locator(`${view} button.spalten-knopf`).click();
    const box = page.locator(`${view} input[type=checkbox][data-column="task_id"]`);
    await (visible ? box.check() : box.uncheck());
    await page.keyboard.press('Escape');
  };
  await search('');
  await toggle(true);
  const taskId = (await columnTexts(page, 'schedule', 'task_id'))[0];
  const found = await search(taskId.toUpperCase());
  assert.notEqual(found, total, `"${taskId}" should narrow the rows`);
  assert.ok(!found.startsWith('0 von'), `"${taskId}" should be found: ${found}`);
  await toggle(false);
  await page.waitForFunction(() => document.querySelector('#ansicht-schedule .zeilenzahl').textContent.trim().startsWith('0 von'),
    null, { timeout: 10000 });
  await toggle(true);
  await page.waitForFunction((text) => document.querySelector('#ansicht-schedule .zeilenzahl').textContent.trim() === text,
    found, { timeout: 10000 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('sorting, filters, widths, order, hidden columns and wrapping persist across a reload', async () => {
  const site = await privateSite();
  const page = await openPage(site.base, 'schedule');
  const view = '#ansicht-schedule';
  const header = (key) => page.locator(`${view} [role=columnheader][data-key="${key}"]`);
  const sortOn = async (key) => {
    const button = header(key).locator('button').first();
    await ((await button.count()) ? button : header(key)).click();
  };
  const startBox = await header('start').boundingBox();
  const edge = await header('start').locator('.spaltenrand').boundingBox();
  await page.mouse.move(edge.x + edge.width / 2, edge.y + edge.height / 2);
  await page.mouse.down();
  await page.mouse.move(edge.x + edge.width / 2 + 40, edge.y + edge.height / 2, { steps: 4 });
  await page.mouse.move(edge.x + edge.width / 2 + 90, edge.y + edge.height / 2, { steps: 4 });
  await page.mouse.up();
  const widened = Math.round((await header('start').boundingBox()).width);
  assert.ok(widened >= Math.round(startBox.width) + 80, `start width ${startBox.width} → ${widened}`);

  await sortOn('task_name');
  await sortOn('task_name');
  await page.locator(`${view} input.spaltenfilter[data-key="trigger"]`).fill('t');
  const source = readJson(path.join(SITE, 'data', 'zeitplan.json'))[0].source;
  await page.locator(`${view} select.quellfilter`).selectOption(source);

  await header('in_seconds').dragTo(header('start'));
  let keys = await headerKeys(page, 'schedule');
  assert.ok(keys.indexOf('in_seconds') < keys.indexOf('start'), `drag did not move the column: ${keys}`);

  await page.locator(`${view} button.spalten-knopf`).click();
  await page.locator(`${view} input[type=checkbox][data-column="note"]`).uncheck();
  await page.keyboard.press('Escape');
  await page.locator(`${view} input.umbruch`).uncheck();
  keys = await headerKeys(page, 'schedule');
  assert.ok(!keys.includes('note'));

  const stored = await waitForFile(path.join(site.data, 'ui-settings.json'), (settings) => {
    const state = settings.tables && settings.tables.schedule;
    return state && state.wrap === false && (state.hidden || []).includes('note') && state.sort &&
      state.order && state.order.indexOf('in_seconds') < state.order.indexOf('start');
  }, 'the schedule table state');
  const state = stored.tables.schedule;
  assert.deepEqual(state.sort, { key: 'task_name', direction: -1 });
  assert.equal(state.filters.trigger, 't');
  assert.deepEqual(state.filters.source, [source]);
  assert.equal(state.widths.start, widened);
  assert.deepEqual(readJson(path.join(site.website, 'data', 'ui-settings.json')), stored);

  await page.reload();
  await waitForView(page, 'schedule');
  assert.equal(await header('task_name').getAttribute('aria-sort'), 'descending');
  assert.equal(await page.locator(`${view} input.spaltenfilter[data-key="trigger"]`).inputValue(), 't');
  assert.equal(await page.locator(`${view} select.quellfilter`).inputValue(), source);
  assert.equal(Math.round((await header('start').boundingBox()).width), widened);
  keys = await headerKeys(page, 'schedule');
  assert.ok(!keys.includes('note'));
  assert.ok(keys.indexOf('in_seconds') < keys.indexOf('start'));
  assert.equal(await page.locator(`${view} input.umbruch`).isChecked(), false);
  for (const text of await columnTexts(page, 'schedule', 'source')) assert.equal(text, source);
  const names = await columnTexts(page, 'schedule', 'task_name');
  const collator = new Intl.Collator('de', { numeric: true, sensitivity: 'base' });
  for (let i = 1; i < names.length; i += 1) assert.ok(collator.compare(names[i - 1], names[i]) >= 0, names.join(' | '));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a view preset is saved, applied, kept over a reload and deleted', async () => {
  const site = await privateSite();
  const page = await openPage(site.base, 'tasks');
  page.on('dialog', (dialog) => dialog.accept());
  const bar = page.locator('#ansicht-tasks .vorlagen');
  const sortOn = async (key) => {
    const header = page.locator(`#ansicht-tasks [role=columnheader][data-key="${key}"]`);
    const button = header.locator('button').first();
    await ((await button.count()) ? button : header).click();
  };
  await sortOn('name');
  await bar.getByRole('button', { name: 'Speichern …' }).click();
  // The server refuses names with control characters; the page says why before sending.
  await bar.locator('input.vorlage-name').fill('Nach\tName');
  await bar.getByRole('button', { name: 'Speichern', exact: true }).click();
  assert.match(await bar.locator('.feldfehler').textContent(), /Steuerzeichen/);
  await bar.locator('input.vorlage-name').fill('  Nach Name  ');
  await bar.getByRole('button', { name: 'Speichern', exact: true }).click();
  const saved = await waitForFile(path.join(site.data, 'view-presets.json'),
    (doc) => doc.views && doc.views.tasks && doc.views.tasks['Nach Name'], 'the saved preset');
  assert.deepEqual(saved.views.tasks['Nach Name'].table.sort, { key: 'name', direction: 1 });

  await sortOn('source');
  assert.equal(await page.locator('#ansicht-tasks [data-key="source"]').first().getAttribute('aria-sort'), 'ascending');
  await page.reload();
  await waitForView(page, 'tasks');
  await bar.locator('select.vorlagen-auswahl').selectOption('Nach Name');
  await bar.getByRole('button', { name: 'Anwenden' }).click();
  await page.waitForFunction(() => document.querySelector(
    '#ansicht-tasks [role=columnheader][data-key="name"]').getAttribute('aria-sort') === 'ascending');
  await waitForFile(path.join(site.data, 'ui-settings.json'),
    (doc) => doc.tables.tasks && doc.tables.tasks.sort && doc.tables.tasks.sort.key === 'name', 'the applied preset');

  await bar.locator('select.vorlagen-auswahl').selectOption('Nach Name');
  await bar.getByRole('button', { name: 'Löschen' }).click();
  await waitForFile(path.join(site.data, 'view-presets.json'), (doc) => !doc.views.tasks, 'the deleted preset');
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#ansicht-tasks select.vorlagen-auswahl option'))
    .map((option) => option.textContent).join() === 'Keine Vorlagen');
  await page.context().close();
});

test('the three global settings take effect at once and are stored', async () => {
  const site = await privateSite();
  const page = await openPage(site.base, 'schedule');
  const rows = readJson(path.join(SITE, 'data', 'zeitplan.json'));
  const peak = Math.max(0, ...rows.map((row) => (typeof row.concurrency_count === 'number' ? row.concurrency_count : 0)));
  assert.ok(peak >= 2, 'the sample machine has overlapping runs');

  await page.click('#einstellungen-knopf');
  const limit = page.locator('#einstellung-concurrency_limit');
  await limit.fill('0');
  await limit.press('Enter');
  assert.match(await page.locator('#fehler-concurrency_limit').textContent(), /1 bis 100/);
  await screenshot(page, 'einstellungen-1280x800');
  await limit.fill('1');
  await limit.dispatchEvent('change');
  await waitForFile(path.join(site.data, 'ui-settings.json'), (doc) => doc.concurrency_limit === 1, 'limit 1');
  await page.keyboard.press('Escape');
  // With limit 1 every run that overlaps another is marked; sort so such runs are in view.
  const header = page.locator('#ansicht-schedule [role=columnheader][data-key="concurrency_count"]');
  const button = header.locator('button').first();
  await ((await button.count()) ? button : header).click();
  await ((await button.count()) ? button : header).click();
  await page.waitForFunction(() => document.querySelectorAll('#ansicht-schedule .zeile.ueber-grenze:not([hidden])').length > 0);

  await page.click('#einstellungen-knopf');
  await limit.fill(String(peak));
  await limit.dispatchEvent('change');
  await waitForFile(path.join(site.data, 'ui-settings.json'), (doc) => doc.concurrency_limit === peak, 'limit peak');
  await page.waitForFunction(() => document.querySelectorAll('#ansicht-schedule .zeile.ueber-grenze:not([hidden])').length === 0);

  await page.locator('#einstellung-future_duration_mode').selectOption('maximum');
  await page.locator('#einstellung-minimum_pixels').fill('40');
  await page.locator('#einstellung-minimum_pixels').dispatchEvent('change');
  await waitForFile(path.join(site.data, 'ui-settings.json'),
    (doc) => doc.future_duration_mode === 'maximum' && doc.minimum_pixels === 40, 'mode and pixels');
  await page.keyboard.press('Escape');
  await showView(page, 'future');
  await page.locator('#ansicht-future .zeitleiste-hinweis', { hasText: '„Maximum“' }).waitFor();
  // No bar narrower than the minimum width of 40 pixels.
  await page.waitForFunction(() => {
    const widths = Array.from(document.querySelectorAll('#ansicht-future .tag-balken'), (bar) => bar.getBoundingClientRect().width);
    return widths.length > 0 && Math.min(...widths) >= 39.5;
  });

  await page.reload();
  await waitForView(page, 'future');
  await page.click('#einstellungen-knopf');
  assert.equal(await page.locator('#einstellung-concurrency_limit').inputValue(), String(peak));
  assert.equal(await page.locator('#einstellung-future_duration_mode').inputValue(), 'maximum');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('every export of the table shown downloads with its content type', async () => {
  const page = await openPage(shared.base, 'tasks');
  for (const view of Object.keys(TABLE_VIEWS)) {
    await showView(page, view);
    const links = page.locator(`#ansicht-${view} .downloads a[data-format]`);
    const hrefs = await links.evaluateAll((nodes) => nodes.map((node) => node.getAttribute('href')));
    const exportName = TABLE_VIEWS[view];
    assert.deepEqual(hrefs, FORMATS.map((format) => `data/${exportName}.${format}`), view);
    for (const [i, format] of FORMATS.entries()) {
      const response = await page.request.get(new URL(hrefs[i], shared.base).href);
      assert.equal(response.status(), 200, hrefs[i]);
      assert.match(response.headers()['content-type'], CONTENT_TYPES[format], hrefs[i]);
      const bytes = statSync(path.join(SITE, hrefs[i])).size;
      assert.equal((await response.body()).length, bytes, hrefs[i]);
    }
  }
  // A click really downloads the file under its own name.
  await showView(page, 'tasks');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('#ansicht-tasks .downloads a[data-format="csv"]').click(),
  ]);
  assert.equal(download.suggestedFilename(), 'aufgaben.csv');
  await page.context().close();
});

test('switching the optimisation scenario switches the plan and its downloads', async (t) => {
  const scenarios = Object.keys(manifest.optimization_scenarios);
  if (scenarios.length < 2) {
    t.skip('only one scenario');
    return;
  }
  const page = await openPage(shared.base, 'optimization');
  const last = scenarios[scenarios.length - 1];
  const entry = manifest.optimization_scenarios[last];
  await page.locator('#szenario').selectOption(last);
  await page.waitForFunction(([name]) => document.querySelector('#ansicht-optimization .downloads').dataset.export === name,
    [entry.export_name]);
  const rows = readJson(path.join(SITE, 'data', entry.rows_file));
  await page.waitForFunction(([text]) => document.querySelector('#ansicht-optimization .zeilenzahl').textContent.includes(text),
    [new Intl.NumberFormat('de-DE').format(rows.length)]);
  const summary = readJson(path.join(SITE, 'data', entry.summary_file));
  const peak = await page.locator('#optimierung-summen [data-key="peak_before"] dd').textContent();
  assert.equal(peak, `${summary.totals.peak_before} → ${summary.totals.peak_after}`);
  await page.context().close();
});

// The analysis editors of one task: each stores through its route, and a
// refusal of the server shows in the form where the user typed.
test('the analysis editors store duration figures, the exclusion and the rule', async () => {
  const site = await privateSite();
  const page = await openPage(site.base, 'duration-stats');
  const stats = readJson(path.join(SITE, 'data', 'dauerstatistik.json'));
  const row = stats.find((item) => item.task_id && item.sample_count > 0) || stats[0];
  assert.ok(row, 'the sample machine has measured durations');
  const firstRow = page.locator('#ansicht-duration-stats [role=row].zeile', { hasText: row.task_name }).first();
  await firstRow.click();
  const dialog = page.locator('#analyse-dialog');
  await dialog.waitFor({ state: 'visible' });
  assert.match(await dialog.locator('h2, [id$=titel]').first().textContent(), /Analyseeinstellungen – /);
  await page.waitForSelector('#analyse-dialog[data-status="bereit"]');
  await screenshot(page, 'analyse-dialog-1280x800');

  // Durations: min above max draws warnings that must be confirmed.
  const durations = dialog.locator('form#dauer-formular');
  await durations.locator('input[name="minimum_seconds"]').fill('100');
  await durations.locator('input[name="maximum_seconds"]').fill('50');
  await durations.locator('input[name="mean_seconds"]').fill('75');
  await durations.locator('input[name="median_seconds"]').fill('75');
  await durations.locator('input[name="p90_seconds"]').fill('75');
  assert.match(await durations.textContent(), /Minimum ist größer als Maximum\./);
  await durations.getByRole('button', { name: 'Dauerwerte speichern' }).click();
  const overridesFile = path.join(site.data, 'duration-overrides.json');
  assert.equal(readJson(overridesFile).tasks[row.task_id], undefined, 'stored without confirming the warnings');
  await durations.locator('input[name="accept_warnings"]').check();
  await durations.getByRole('button', { name: 'Dauerwerte speichern' }).click();
  const overrides = await waitForFile(overridesFile, (doc) => doc.tasks[row.task_id], 'the duration override');
  const entry = overrides.tasks[row.task_id];
  assert.equal(entry.values.minimum_seconds, 100);
  assert.equal(entry.values.maximum_seconds, 50);
  assert.ok(entry.manual_fields.includes('minimum_seconds') && entry.manual_fields.includes('maximum_seconds'));
  assert.ok(entry.warnings.includes('Minimum ist größer als Maximum.'));
  // The file is written before the answer arrives; the page reports once it has the answer.
  await durations.locator('.abschnitt-status', { hasText: /nächsten Erfassung/ }).waitFor();
  assert.equal(await page.locator('#neuerfassung').isVisible(), true);

  const exclusion = dialog.locator('form#ausnahme-formular');
  await exclusion.locator('input[name="excluded"]').check();
  await exclusion.getByRole('button', { name: 'Speichern' }).click();
  await waitForFile(path.join(site.data, 'conflict-exclusions.json'), (doc) => doc.tasks[row.task_id] === true, 'the exclusion');

  const rule = dialog.locator('form#regel-formular');
  await rule.locator('[name="priority"]').selectOption('2');
  await rule.locator('input[name="earliest"]').fill('7:30');
  await rule.locator('input[name="latest"]').fill('09:00');
  await rule.getByRole('button', { name: 'Regel speichern' }).click();
  assert.match(await rule.textContent(), /Ungültige Uhrzeit: Frühester Start/);
  assert.equal(await rule.locator('input[name="earliest"]').getAttribute('aria-invalid'), 'true');
  await rule.locator('input[name="earliest"]').fill('07:30');
  await rule.getByRole('button', { name: 'Regel speichern' }).click();
  const rules = await waitForFile(path.join(site.data, 'optimization-rules.json'), (doc) => doc.tasks[row.task_id], 'the rule');
  assert.deepEqual(rules.tasks[row.task_id], {
    priority: 2, earliest: '07:30', latest: '09:00', quiet_from: '', quiet_to: '', max_shift_minutes: 120, fixed: false,
  });

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a refusal of the server shows at the form and keeps what was typed', async () => {
  const site = await privateSite();
  const page = await openPage(site.base, 'tasks');
  const task = readJson(path.join(SITE, 'data', 'aufgaben.json')).find((item) => item.task_id);
  // The data-folder copies cannot be opened: every save fails on the server
  // (500) with its German reason, and nothing the user typed is lost.
  for (const file of ['duration-overrides.json', 'conflict-exclusions.json', 'optimization-rules.json', 'ui-settings.json']) {
    rmSync(path.join(site.data, file));
    mkdirSync(path.join(site.data, file, 'gesperrt'), { recursive: true });
  }
  await page.locator('#ansicht-tasks [role=row].zeile', { hasText: task.name }).first().click();
  const dialog = page.locator('#analyse-dialog');
  await dialog.waitFor({ state: 'visible' });

  const rule = dialog.locator('form#regel-formular');
  await rule.locator('input[name="max_shift_minutes"]').fill('45');
  await rule.getByRole('button', { name: 'Regel speichern' }).click();
  await rule.locator('.abschnitt-status', { hasText: /kann nicht geöffnet werden.*nicht gespeichert/ }).waitFor();
  assert.equal(await rule.locator('input[name="max_shift_minutes"]').inputValue(), '45');

  const exclusion = dialog.locator('form#ausnahme-formular');
  await exclusion.locator('input[name="excluded"]').check();
  await exclusion.getByRole('button', { name: 'Speichern' }).click();
  await exclusion.locator('.abschnitt-status', { hasText: /kann nicht geöffnet werden.*nicht gespeichert/ }).waitFor();

  const durations = dialog.locator('form#dauer-formular');
  for (const name of ['minimum_seconds', 'maximum_seconds', 'mean_seconds', 'median_seconds', 'p90_seconds']) {
    await durations.locator(`input[name="${name}"]`).fill('60');
  }
  await durations.getByRole('button', { name: 'Dauerwerte speichern' }).click();
  await durations.locator('.abschnitt-status', { hasText: /kann nicht geöffnet werden.*nicht gespeichert/ }).waitFor();
  assert.equal(await durations.locator('input[name="p90_seconds"]').inputValue(), '60');
  await page.keyboard.press('Escape');

  // A table change that cannot be stored says so and the table keeps it.
  await showView(page, 'schedule');
  await page.locator('#ansicht-schedule input.umbruch').uncheck();
  await page.locator('#meldung.meldung-fehler').waitFor({ timeout: 10000 });
  assert.match(await page.locator('#meldung').textContent(), /nicht gespeichert/);
  assert.equal(await page.locator('#ansicht-schedule input.umbruch').isChecked(), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('tabs, rows and the dialog work from the keyboard', async () => {
  const page = await openPage(shared.base, 'tasks');
  await page.locator('#reiter-tasks').focus();
  await page.keyboard.press('ArrowRight');
  await waitForView(page, 'schedule');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'reiter-schedule');
  assert.equal(await page.locator('#reiter-schedule').getAttribute('aria-selected'), 'true');
  await page.keyboard.press('End');
  await waitForView(page, 'past');
  await page.keyboard.press('Home');
  await waitForView(page, 'tasks');

  // Enter on a row opens the task's detail panel, and from there its analysis settings.
  const row = page.locator('#ansicht-tasks [role=row].zeile').first();
  await row.focus();
  await page.keyboard.press('Enter');
  const panel = page.locator('#detail-dialog');
  await panel.waitFor({ state: 'visible' });
  await page.locator('#detail-dialog[data-status="bereit"]').waitFor();
  await panel.getByRole('button', { name: 'Analyseeinstellungen ändern …' }).click();
  const dialog = page.locator('#analyse-dialog');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await panel.isVisible(), false);
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  assert.ok(await page.evaluate(() => document.getElementById('analyse-dialog').contains(document.activeElement)));
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.closest('[role=row]') !== null), true);
  await page.context().close();
});

test('the run tables come from the compact copies and hold exactly what the exports hold', async () => {
  const page = await openPage(shared.base, 'schedule');
  const asked = [];
  page.on('request', (request) => asked.push(new URL(request.url()).pathname));
  for (const name of ['zeitplan', 'verlauf']) {
    // The name list is worked out on demand, so it is read member by member.
    const shown = await page.evaluate((exportName) => window.Planwarte.app.rows(exportName)
      .then((rows) => JSON.stringify(rows.map((row) => Object.assign({ concurrency_tasks: row.concurrency_tasks }, row)))),
    name);
    assert.deepEqual(JSON.parse(shown), readJson(path.join(SITE, 'data', name + '.json')), name);
  }
  await showView(page, 'history');
  assert.ok(!asked.includes('/data/verlauf.json'), `the page read the export: ${asked.join(', ')}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();

  // A crowded moment: the cell names the first ten and counts the rest; the
  // full list stays available. A folder without the copies falls back to the exports.
  const site = await privateSite();
  const start = Date.UTC(2026, 2, 2, 10, 0, 0) * 1000;
  const count = 13;
  const names = Array.from({ length: count }, (unused, i) => 'Lauf ' + String.fromCharCode(77 - i));
  const copy = {
    version: 1, rows: count, texts: ['2026-03-02T10:00:00', ...names],
    columns: [
      { key: 'start', texts: names.map(() => 0) },
      { key: 'task_name', texts: names.map((unused, i) => i + 1) },
      { key: 'concurrency_count', values: names.map(() => count) },
      { key: 'concurrency_at', texts: names.map(() => 0) },
    ],
    alongside: { key: 'concurrency_tasks', start: names.map(() => start), end: names.map(() => start + 6e8),
      peak: names.map(() => start), listing: names.map((unused, i) => count - 1 - i) },
  };
  writeFileSync(path.join(site.website, 'data', 'seite', 'zeitplan.json'), JSON.stringify(copy));
  rmSync(path.join(site.website, 'data', 'seite', 'verlauf.json'));
  const crowded = await openPage(site.base, 'schedule');
  const listed = [...names].reverse();
  const cell = await crowded.evaluate(() => window.Planwarte.app.rows('zeitplan').then((rows) => rows[0].concurrency_tasks));
  assert.equal(cell, listed.slice(0, 10).join('; ') + '; … und 3 weitere');
  const all = await crowded.evaluate(() => window.Planwarte.app.rows('zeitplan')
    .then((rows) => window.Planwarte.pageData.alongside(rows[5])));
  assert.deepEqual(all, listed);
  // An export's cut list (an older folder's rows) ends with its count, which is no name.
  const cut = await crowded.evaluate(() => {
    const names = window.Planwarte.pageData.alongside({ concurrency_tasks: 'Sicherung A; Sicherung B; … und 1500 weitere' });
    return { names: [...names], more: names.more };
  });
  assert.deepEqual(cut, { names: ['Sicherung A', 'Sicherung B'], more: 1500 });
  const history = await crowded.evaluate(() => window.Planwarte.app.rows('verlauf').then((rows) => rows.length));
  assert.equal(history, readJson(path.join(SITE, 'data', 'verlauf.json')).length);
  assert.deepEqual(crowded.errors, []);
  await crowded.context().close();
});

test('without data/manifest.json the page says so in German', async () => {
  const page = await openPage(emptySite.base);
  assert.equal(await page.getAttribute('body', 'data-status'), 'fehler');
  const text = await page.locator('#fehler').textContent();
  assert.match(text, /Die Berichtsdaten konnten nicht geladen werden\./);
  assert.match(text, /data\/manifest\.json/);
  assert.equal(await page.locator('#ansichten').isVisible(), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
