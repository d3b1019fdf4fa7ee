// The report page's tables as a reader meets them: the task first in the run
// tables, values in readable form (durations, time stamps, Windows states,
// accounts) while sorting and search follow the values, the active filters
// as chips, one tab stop per table with grid keys, the export of the view
// as shown, the notice of a cut by the run limit, the two peaks and the page
// opened from the file system.
//
// Besides support.mjs's environment: PAGE_PROGRAM and PAGE_SAMPLE_ENV for the
// scan with a small run limit (skipped without them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  PageHarness, SITE, columnTexts, headerKeys, readJson, screenshot, siteData, waitForFile, waitForView,
} from './support.mjs';

const PROGRAM = process.env.PAGE_PROGRAM || '';
const SAMPLE_ENV = process.env.PAGE_SAMPLE_ENV || '';
const harness = new PageHarness();
let shared;
const number = (n) => new Intl.NumberFormat('de-DE').format(n);

before(async () => {
  await harness.start();
  shared = await harness.privateSite();
});

after(() => harness.finish());

async function sortBy(page, view, key, direction) {
  const header = page.locator(`#ansicht-${view} [role=columnheader][data-key="${key}"]`);
  for (let n = 0; n < 2; n += 1) {
    if (await header.getAttribute('aria-sort') === direction) return;
    await header.click();
  }
  assert.equal(await header.getAttribute('aria-sort'), direction);
}

function hms(seconds) {
  const whole = Math.round(seconds);
  const two = (n) => String(n).padStart(2, '0');
  return `${Math.floor(whole / 3600)}:${two(Math.floor(whole / 60) % 60)}:${two(whole % 60)}`;
}

test('the run tables name the task first, the exports keep their column order', async () => {
  const site = await harness.privateSite();
  // A stored order the user chose stays; the old default order, which every
  // table change used to store, gives way to the new default.
  const settingsFile = path.join(site.data, 'ui-settings.json');
  const settings = readJson(settingsFile);
  const exportOrder = readFileSync(path.join(SITE, 'data', 'verlauf.csv'), 'utf8').slice(1).split('\r\n')[0].split(';');
  const chosen = ['sample_count', 'task_name', 'source'];
  settings.tables = {
    history: { order: exportOrder, hidden: [], widths: {}, wrap: true, natural: true, filters: {} },
    'duration-stats': { order: chosen, hidden: [], widths: {}, wrap: true, natural: true, filters: {} },
  };
  for (const file of [settingsFile, path.join(site.website, 'data', 'ui-settings.json')]) {
    writeFileSync(file, JSON.stringify(settings, null, 2) + '\n');
  }
  const page = await harness.openPage(site.base, 'schedule');
  for (const view of ['schedule', 'history', 'optimization']) {
    if (view !== 'schedule') {
      await page.click(`#ansichten [role=tab][data-view="${view}"]`);
      await waitForView(page, view);
    }
    assert.equal((await headerKeys(page, view))[0], 'task_name', view);
    // The name is on screen without scrolling sideways.
    const box = await page.locator(`#ansicht-${view} [role=row].zeile:not([hidden]) [data-key="task_name"]`).first().boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= 1280, `${view}: task name at ${JSON.stringify(box)}`);
  }
  await page.click('#ansichten [role=tab][data-view="duration-stats"]');
  await waitForView(page, 'duration-stats');
  assert.deepEqual((await headerKeys(page, 'duration-stats')).slice(0, 3), chosen);
  // The export files keep their own column order and bytes.
  for (const name of ['zeitplan', 'verlauf', 'optimierungsplan-spitze']) {
    const file = path.join('data', name + '.csv');
    assert.deepEqual(readFileSync(path.join(site.website, file)), readFileSync(path.join(SITE, file)), name);
    const response = await page.request.get(new URL(file, site.base).href);
    assert.deepEqual(await response.body(), readFileSync(path.join(SITE, file)), name);
  }
  assert.equal(exportOrder[0], 'start');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('values read as values, and sorting and search still follow them', async () => {
  // The formatting rules, case by case.
  const page = await harness.openPage(shared.base, 'rename');
  const cases = [
    ['in_seconds', 750, '0:12:30'],
    ['in_seconds', 266400, '74:00:00'],
    ['duration_seconds', 4.689999, '0:00:05'],
    ['duration_seconds', 0, '0:00:00'],
    ['p90_seconds', 1303.6, '0:21:44'],
    ['estimated_duration_seconds', 3600, '1:00:00'],
    ['shift_minutes', -35, '-35'],
    ['calls_per_day', 1440, '1.440'],
    ['created', '2022-10-10T19:05:44.7781230', '10.10.2022 19:05:44'],
    ['created', '2023-02-07T09:31:12', '07.02.2023 09:31:12'],
    ['created', '2023-02-07T09:31:12.5000000+01:00', 'lokal'],
    ['last_run', '2026-12-15T14:00:00', '15.12.2026 14:00:00'],
    ['trigger_boundary', '2022-08-30T10:12:00', '2022-08-30T10:12:00'],
    ['status', 'Ready', 'Bereit'],
    ['status', 'Disabled', 'Deaktiviert'],
    ['status', 'Running', 'Wird ausgeführt'],
    ['status', 'Verschoben', 'Verschoben'],
    ['owner', 'S-1-5-18', 'SYSTEM'],
    ['owner', 'S-1-5-19', 'LOKALER DIENST'],
    ['owner', 'S-1-5-20', 'NETZWERKDIENST'],
    ['owner', 'S-1-5-32-545', 'Benutzer'],
    ['owner', 'S-1-5-21-3623811015-3361044348-30300820-1013', 'S-1-5-21-3623811015-3361044348-30300820-1013'],
    // Windows result codes in hex as its tools show them; a program's own exit codes stay decimal.
    ['result_code', '2147942405', '0x80070005'],
    ['result_code', '-2147024891', '0x80070005'],
    ['result_code', '267011', '0x41303'],
    ['result_code', '0', '0'],
    ['result_code', '2', '2'],
    ['result_code', '65535', '65535'],
    ['result_code', '4294967296', '4294967296'],
    ['result_code', '0x80070002', '0x80070002'],
  ];
  // A time with an offset is the same moment on the local clock (the test's time zone is the browser's).
  const local = new Date('2023-02-07T09:31:12.5+01:00');
  const two = (n) => String(n).padStart(2, '0');
  const expectedLocal = `${two(local.getDate())}.${two(local.getMonth() + 1)}.${local.getFullYear()} ` +
    `${two(local.getHours())}:${two(local.getMinutes())}:${two(local.getSeconds())}`;
  const shown = await page.evaluate((list) => list.map(([key, value]) => window.Planwarte.formatValue(key, value)), cases);
  assert.deepEqual(shown, cases.map((item) => (item[2] === 'lokal' ? expectedLocal : item[2])));
  const messages = [
    ['Windows-Aufgabenverlauf aktiv; 1757 Laufdatensätze gelesen.', 'Windows-Aufgabenverlauf aktiv; 1.757 Laufdatensätze gelesen.'],
    ['31234 zukünftige Aufrufe berechnet; die Webseite zeigt aus Leistungsgründen die ersten 25000.',
      '31.234 zukünftige Aufrufe berechnet; die Webseite zeigt aus Leistungsgründen die ersten 25000.'],
    ['Lauf am 15.12.2026 10:00 mit Fehler 0x80070002 in C:\\Daten\\2024 beendet.',
      'Lauf am 15.12.2026 10:00 mit Fehler 0x80070002 in C:\\Daten\\2024 beendet.'],
    ['5 Aufträge und 12 protokollierte Starts gelesen.', '5 Aufträge und 12 protokollierte Starts gelesen.'],
  ];
  assert.deepEqual(await page.evaluate((list) => list.map(([text]) => window.Planwarte.formatMessage(text)), messages),
    messages.map((item) => item[1]));

  // The catalog: German states, accounts by name, registration dates to the second.
  const catalog = siteData('windows-aufgaben-umbenennen.json');
  const statuses = await columnTexts(page, 'rename', 'status');
  assert.ok(statuses.includes('Bereit') && !statuses.includes('Ready'), statuses.join());
  const owners = await columnTexts(page, 'rename', 'owner');
  assert.ok(owners.includes('SYSTEM') && !owners.includes('S-1-5-18'), owners.join());
  const created = await columnTexts(page, 'rename', 'created');
  for (const text of created) assert.match(text, /^(\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2})?$/);
  // Sorting by the registration date follows time, not the shown day-first text.
  await sortBy(page, 'rename', 'created', 'ascending');
  const byTime = catalog.map((row) => row.created).filter(Boolean).sort();
  const german = (iso) => `${iso.slice(8, 10)}.${iso.slice(5, 7)}.${iso.slice(0, 4)} ${iso.slice(11, 19)}`;
  assert.deepEqual((await columnTexts(page, 'rename', 'created')).slice(0, 5), byTime.slice(0, 5).map(german));
  // The search finds what is shown.
  await page.locator('#ansicht-rename input.suche').fill('Deaktiviert');
  await page.locator('#ansicht-rename input.suche').press('Enter');
  const disabled = catalog.filter((row) => row.status === 'Disabled').length;
  assert.ok(disabled > 0, 'the sample machine has disabled tasks');
  await page.waitForFunction(([text]) => document.querySelector('#ansicht-rename .zeilenzahl').textContent.startsWith(text),
    [number(disabled) + ' von']);

  // Coming runs: "Beginnt in" as h:mm:ss, sorted by the seconds.
  await page.click('#ansichten [role=tab][data-view="schedule"]');
  await waitForView(page, 'schedule');
  const heading = page.locator('#ansicht-schedule [role=columnheader][data-key="in_seconds"] .kopf-text');
  assert.equal(await heading.textContent(), 'Beginnt in');
  assert.equal(await page.locator('#ansicht-schedule [role=columnheader][data-key="p90_duration_seconds"] .kopf-text')
    .textContent(), 'Dauer P90');
  await sortBy(page, 'schedule', 'in_seconds', 'descending');
  const seconds = siteData('zeitplan.json').map((row) => row.in_seconds).filter((value) => typeof value === 'number');
  seconds.sort((a, b) => b - a);
  assert.deepEqual((await columnTexts(page, 'schedule', 'in_seconds')).slice(0, 6), seconds.slice(0, 6).map(hms));
  // The longest wait is more than a day: as text "9:…" would sort before "10:…".
  assert.ok(seconds[0] >= 36000, `longest wait ${seconds[0]}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the header\'s peak and the optimisation peak say what they count', async () => {
  const manifest = siteData('manifest.json');
  const page = await harness.openPage(shared.base, 'optimization');
  const figure = page.locator('#kennzahlen [data-key="peak_conflict_count"]');
  assert.equal(await figure.locator('dt').textContent(), 'Spitze gleichzeitig');
  assert.match(await figure.getAttribute('title'), /sekundengenau.*je 5-Minuten-Abschnitt/);
  assert.match(await figure.locator('dd').textContent(),
    new RegExp(`^${manifest.counts.peak_conflict_count}Läufesekundengenau, vergangen und künftig$`));
  // The unit stays in view at the smallest window size as well.
  assert.equal(await figure.locator('.kennzahl-einheit').isVisible(), true);
  const entry = manifest.optimization_scenarios.peak;
  const summary = siteData(entry.summary_file);
  const plan = page.locator('#optimierung-summen [data-key="peak_before"]');
  assert.equal(await plan.locator('dt').textContent(), 'Spitze gleichzeitiger Läufe je 5 Min.');
  assert.equal(await plan.locator('dd').textContent(), `${summary.totals.peak_before} → ${summary.totals.peak_after}`);
  // The marking counts runs as well, like both peaks.
  assert.match(await page.locator('#ansicht-schedule .grenzhinweis').textContent(), /^Markiert: mehr als \d+ (Lauf|Läufe) gleichzeitig\./);
  await page.context().close();
});

test('a cut by the run limit is noticed, with the preview days the kept runs reach', {
  skip: !PROGRAM || !SAMPLE_ENV ? 'PAGE_PROGRAM or PAGE_SAMPLE_ENV not set' : false,
}, async () => {
  const data = mkdtempSync(path.join(harness.scratch, 'grenze-'));
  const limit = 40;
  execFileSync(SAMPLE_ENV, [PROGRAM, '--scan', '--output', data, '--max-occurrences', String(limit)], {
    stdio: 'ignore', env: Object.assign({}, process.env, { XDG_DATA_HOME: path.join(data, 'xdg') }),
  });
  const website = path.join(data, 'website');
  const manifest = readJson(path.join(website, 'data', 'manifest.json'));
  const message = manifest.messages.find((item) => item.source === 'Zeitplan');
  assert.ok(message, 'the scan reports the cut');
  const total = Number(/^(\d+) /.exec(message.message)[1]);
  assert.ok(total > limit);
  const rows = readJson(path.join(website, 'data', 'zeitplan.json'));
  assert.equal(rows.length, limit);
  const last = rows.map((row) => row.start).sort().pop();
  // The preview the kept runs cover, in tenths of a day.
  const days = Math.floor((new Date(last) - new Date(manifest.generated)) / 8640000) / 10;
  assert.ok(days < manifest.future_days, `${days} of ${manifest.future_days} days`);

  const server = await harness.serve(website);
  const page = await harness.openPage(server.base, 'schedule');
  const notice = page.locator('#laufgrenze');
  await notice.getByText(/Sie reichen bis/).waitFor();
  assert.equal(await notice.isVisible(), true);
  const text = await notice.textContent();
  assert.ok(text.includes(`${number(total)} künftige Läufe berechnet, davon die ersten ${number(limit)} behalten`), text);
  assert.ok(text.includes(`bis ${last.slice(8, 10)}.${last.slice(5, 7)}.${last.slice(0, 4)} ${last.slice(11)}`), text);
  assert.equal(await page.locator('#stand .vorschautage').textContent(),
    `Vorschau ${number(days)} von ${manifest.future_days} Tagen (Laufgrenze)`);
  assert.ok(text.includes(`also ${number(days)} von ${manifest.future_days} Tagen Vorschau`), text);
  await screenshot(page, 'laufgrenze-1280x800');
  await page.context().close();

  // Without a cut there is no notice and the preview is the scan's.
  const full = await harness.openPage(shared.base, 'tasks');
  assert.equal(await full.locator('#laufgrenze').count(), 0);
  assert.equal(await full.locator('#stand .vorschautage').textContent(), `${siteData('manifest.json').future_days} Tage Vorschau`);
  await full.context().close();
});

test('active filters show as chips above the table, also for hidden columns, and a chip removes its filter', async () => {
  const site = await harness.privateSite();
  const page = await harness.openPage(site.base, 'history');
  const view = '#ansicht-history';
  const rows = siteData('verlauf.json');
  const failed = rows.filter((row) => row.result === 'Fehlgeschlagen').length;
  assert.ok(failed > 0 && failed < rows.length, 'the sample machine has failed runs');
  await page.locator(`${view} input.spaltenfilter[data-key="result"]`).fill('Fehlgeschlagen');
  await page.locator(`${view} input.spaltenfilter[data-key="result"]`).press('Enter');
  await page.waitForFunction(([text]) => document.querySelector('#ansicht-history .zeilenzahl').textContent.startsWith(text),
    [number(failed) + ' von']);
  await page.locator(`${view} input.suche`).fill('a');
  await page.locator(`${view} input.suche`).press('Enter');
  // The column of the filter is hidden: its filter still acts and shows.
  await page.locator(`${view} button.spalten-knopf`).click();
  await page.locator(`${view} input[type=checkbox][data-column="result"]`).uncheck();
  await page.keyboard.press('Escape');
  const chips = page.locator(`${view} .filterchips button.filterchip`);
  assert.deepEqual(await chips.allTextContents(),
    ['Suche: „a“×', 'Ergebnis enthält „Fehlgeschlagen“ (Spalte ausgeblendet)×']);
  await screenshot(page, 'filterchips-1280x800');

  await chips.filter({ hasText: 'Ergebnis' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#ansicht-history .filterchips button.filterchip').length === 1);
  await waitForFile(path.join(site.data, 'ui-settings.json'),
    (doc) => doc.tables && doc.tables.history && !('result' in (doc.tables.history.filters || {})) &&
      (doc.tables.history.hidden || []).includes('result'), 'the removed filter');
  await chips.first().focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#ansicht-history .filterchips').hidden);
  // The focus does not get lost with the last chip.
  assert.equal(await page.evaluate(() => document.activeElement.matches('#ansicht-history input.suche')), true);
  assert.equal((await page.locator(`${view} .zeilenzahl`).textContent()).trim(),
    `${number(rows.length)} von ${number(rows.length)} Zeilen`);
  assert.equal(await page.locator(`${view} input.suche`).inputValue(), '');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a table is one tab stop; arrow keys move through headings, filters and cells; Enter opens the row', async () => {
  const page = await harness.openPage(shared.base, 'schedule');
  const view = '#ansicht-schedule';
  const rows = siteData('zeitplan.json');
  const stops = await page.$$eval(`${view} [role=grid] *`, (nodes) => nodes.filter((node) => node.tabIndex >= 0 &&
    !node.closest('[hidden]') && node.offsetParent !== null).map((node) => node.className));
  assert.deepEqual(stops, ['zelle']);
  // From the search field to the first row in a few presses.
  await page.locator(`${view} input.suche`).focus();
  let presses = 0;
  while (presses < 10 && !(await page.evaluate(() => document.activeElement.matches('[role=gridcell]')))) {
    await page.keyboard.press('Tab');
    presses += 1;
  }
  assert.ok(presses <= 8, `${presses} presses to the rows`);
  const place = () => page.evaluate(() => {
    const node = document.activeElement;
    const row = node.closest('[role=row]');
    return { key: node.dataset.key || '', row: row ? row.getAttribute('aria-rowindex') : '', role: node.getAttribute('role') || node.tagName };
  });
  assert.deepEqual(await place(), { key: 'task_name', row: '3', role: 'gridcell' });
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await place(), { key: 'start', row: '3', role: 'gridcell' });
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await place(), { key: 'start', row: '4', role: 'gridcell' });
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.matches('input.spaltenfilter[data-key="start"]')), true);
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[role=columnheader][data-key="start"]')), true);
  // Still one tab stop, now on the heading.
  assert.equal(await page.$$eval(`${view} [role=grid] [tabindex="0"]`, (nodes) => nodes.length), 1);
  await page.keyboard.press('End');
  const keys = await headerKeys(page, 'schedule');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), keys[keys.length - 1]);
  // The last column is scrolled into view.
  const box = await page.locator(`${view} [role=columnheader][data-key="${keys[keys.length - 1]}"]`).boundingBox();
  assert.ok(box.x + box.width <= 1280 + 1, `last heading at ${box.x}`);
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await place(), { key: 'task_name', row: '3', role: 'gridcell' });
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await place(), { key: 'task_name', row: '4', role: 'gridcell' });

  // Enter: the page hears which row the user opened; a listener that takes
  // it over keeps the row's own dialog closed.
  await page.evaluate(() => {
    window.geoeffnet = [];
    document.addEventListener('planwarte:row-open', (event) => {
      window.geoeffnet.push({ table: event.detail.table, name: event.detail.row.task_name, start: event.detail.row.start,
        from: event.target.dataset.table });
      event.preventDefault();
    });
  });
  await page.keyboard.press('Enter');
  const second = await page.evaluate(() => window.Planwarte.app.tables.schedule.visibleRows()[1]);
  assert.deepEqual(await page.evaluate(() => window.geoeffnet),
    [{ table: 'schedule', name: second.task_name, start: second.start, from: 'schedule' }]);
  assert.equal(await page.locator('#analyse-dialog').isVisible(), false);
  // The page's own listener opened the task's detail panel as well.
  await page.locator('#detail-dialog[data-status="bereit"]').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('#detail-dialog').waitFor({ state: 'hidden' });
  // A double click on a row of a table whose rows open nothing else.
  await page.click('#ansichten [role=tab][data-view="conflicts"]');
  await waitForView(page, 'conflicts');
  await page.locator('#ansicht-conflicts [role=row].zeile[aria-rowindex="5"] [data-key="tasks"]').dblclick();
  const third = await page.evaluate(() => window.Planwarte.app.tables.conflicts.visibleRows()[2]);
  const opened = await page.evaluate(() => window.geoeffnet);
  assert.equal(opened.length, 2);
  assert.deepEqual(opened[1], { table: 'conflicts', name: undefined, start: third.start, from: 'conflicts' });
  assert.ok(rows.length > 3);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('"Export der aktuellen Ansicht" writes the rows and columns as shown, as CSV like the program\'s', async () => {
  const site = await harness.privateSite();
  const page = await harness.openPage(site.base, 'history');
  const view = '#ansicht-history';
  const rows = siteData('verlauf.json');
  const source = 'Windows-Aufgabenplanung';
  await page.locator(`${view} select.quellfilter`).selectOption(source);
  await sortBy(page, view.slice(9), 'duration_seconds', 'descending');
  await page.locator(`${view} button.spalten-knopf`).click();
  await page.locator(`${view} input[type=checkbox][data-column="details"]`).uncheck();
  await page.keyboard.press('Escape');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Export der aktuellen Ansicht' }).first().click(),
  ]);
  assert.equal(download.suggestedFilename(), 'verlauf-ansicht.csv');
  const bytes = readFileSync(await download.path());
  const product = readFileSync(path.join(SITE, 'data', 'verlauf.csv'));
  // The program's CSV: byte order mark, semicolons, CRLF.
  assert.deepEqual(bytes.subarray(0, 3), product.subarray(0, 3));
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const text = bytes.toString('utf8').slice(1);
  assert.ok(text.endsWith('\r\n') && !/[^\r]\n/.test(text), 'CRLF line ends');
  const lines = text.slice(0, -2).split('\r\n');
  const keys = await headerKeys(page, 'history');
  const labels = await page.$$eval(`${view} [role=columnheader] .kopf-text`, (nodes) => nodes.map((node) => node.textContent));
  assert.equal(lines[0], labels.join(';'));
  assert.ok(!keys.includes('details') && labels.includes('Aufgabe') && labels[0] === 'Aufgabe');
  const kept = rows.filter((row) => row.source === source);
  assert.equal(lines.length - 1, kept.length);
  // Sorted by the seconds, shown as h:mm:ss.
  const longest = kept.map((row) => row.duration_seconds).filter((value) => typeof value === 'number').sort((a, b) => b - a);
  const durationAt = keys.indexOf('duration_seconds');
  assert.deepEqual(lines.slice(1, 6).map((line) => line.split(';')[durationAt]), longest.slice(0, 5).map(hms));
  // Each line as the table shows it; the name lists hold semicolons and are quoted.
  const field = (cell) => (/[;"\r\n]/.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell);
  const shownRows = await page.$$eval(`${view} [role=row].zeile:not([hidden])`, (nodes) => nodes
    .sort((a, b) => Number(a.getAttribute('aria-rowindex')) - Number(b.getAttribute('aria-rowindex')))
    .slice(0, 3).map((row) => Array.from(row.querySelectorAll('[role=gridcell]'), (cell) => cell.title)));
  assert.deepEqual(lines.slice(1, 4), shownRows.map((cells) => cells.map(field).join(';')));
  assert.ok(lines.slice(1).some((line) => line.includes('"')), 'a quoted name list');
  // Fields with the separator, a quote or a line break are quoted as the program does.
  const csv = await page.evaluate(() => window.Planwarte.csvText(['A;B', 'C'], [['x"y', 'a\nb'], [''], ['1', '']]));
  assert.equal(csv, '\uFEFF"A;B";C\r\n"x""y";"a\nb"\r\n""\r\n1;\r\n');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('opened from the file system the page offers the downloads and explains itself without console errors', async () => {
  const context = await harness.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'de-DE' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text()); });
  page.on('requestfailed', (request) => problems.push('failed: ' + request.url()));
  await page.goto('file://' + path.join(SITE, 'index.html'));
  await page.waitForSelector('body[data-status="datei"]');
  const text = await page.locator('#fehler').textContent();
  assert.match(text, /Der Bericht ist als Datei geöffnet\./);
  assert.match(text, /planwarte --serve --open/);
  const hrefs = await page.$$eval('#fehler a.download', (links) => links.map((link) => link.getAttribute('href')));
  for (const name of ['aufgaben', 'zeitplan', 'verlauf', 'dauerstatistik', 'konfliktzeitraeume', 'optimierungsplan-spitze',
    'windows-aufgaben-umbenennen']) {
    for (const format of ['json', 'csv', 'txt', 'xml', 'ods', 'xls']) {
      assert.ok(hrefs.includes(`data/${name}.${format}`), `${name}.${format}`);
    }
  }
  // The links lead to the files beside the page.
  for (const href of hrefs.filter((item) => !item.includes('zcron'))) {
    assert.ok(readFileSync(path.join(SITE, href)).length > 0, href);
  }
  await screenshot(page, 'als-datei-1280x800');
  assert.deepEqual(problems, []);
  await context.close();
});
