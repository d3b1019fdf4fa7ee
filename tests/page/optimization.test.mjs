// The optimisation view in a real browser against the scanned sample machine:
// the scenario switch with its totals, day charts and rows, the charts'
// figures and Z-Cron bands against the plan's summary file, the dialog of
// rows that could be written into Windows, a plan with nothing to compute,
// and the layout at both window sizes (support.mjs names the environment).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { PageHarness, SITE, readJson, screenshot, siteData, waitForFile } from './support.mjs';

const harness = new PageHarness();
let shared;
let manifest;
const numbers = new Intl.NumberFormat('de-DE');

before(async () => {
  manifest = siteData('manifest.json');
  await harness.start();
  shared = await harness.privateSite();
});

after(() => harness.finish());

function plan(name) {
  const entry = manifest.optimization_scenarios[name];
  return { entry, rows: siteData(entry.rows_file), summary: siteData(entry.summary_file) };
}

async function waitForScenario(page, name) {
  await page.waitForSelector(`#ansicht-optimization[data-szenario="${name}"]`, { timeout: 60000 });
}

// Scrolls a day chart into the strip and waits until it is drawn.
async function drawnCard(page, date) {
  const card = page.locator(`.tageskurve[data-date="${date}"]`);
  await card.scrollIntoViewIfNeeded();
  await page.waitForSelector(`.tageskurve[data-date="${date}"][data-gezeichnet="ja"]`);
  return card;
}

function hhmm(minutes) {
  return `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
}

test('each scenario brings its own rows, totals, downloads and day charts', async () => {
  const page = await harness.openPage(shared.base, 'optimization', { width: 1920, height: 1080 });
  const names = Object.keys(manifest.optimization_scenarios);
  // Away from the first scenario and back again: the cached plan must show as freshly as a loaded one.
  for (const name of [...names.slice(1), names[0]]) {
    const { entry, rows, summary } = plan(name);
    await page.locator('#szenario').selectOption(name);
    await waitForScenario(page, name);
    assert.equal(await page.locator('#ansicht-optimization .downloads').getAttribute('data-export'), entry.export_name);
    assert.match(await page.locator('#ansicht-optimization .zeilenzahl').textContent(),
      new RegExp(`von ${numbers.format(rows.length).replace('.', '\\.')} Zeilen`));
    const totals = summary.totals;
    const shown = Object.fromEntries(await page.$$eval('#optimierung-summen .summe',
      (items) => items.map((item) => [item.dataset.key, item.querySelector('dd').textContent])));
    assert.deepEqual(shown, {
      peak_before: `${totals.peak_before} → ${totals.peak_after}`,
      overlap_minutes_before: `${numbers.format(totals.overlap_minutes_before)} → ${numbers.format(totals.overlap_minutes_after)}`,
      moved_windows_tasks: `${totals.moved_windows_tasks} von ${totals.movable_windows_tasks}`,
      moved_windows_occurrences: numbers.format(totals.moved_windows_occurrences),
      fixed_zcron_occurrences: numbers.format(totals.fixed_zcron_occurrences),
      fixed_by_user_occurrences: numbers.format(totals.fixed_by_user_occurrences),
      configured_rules: numbers.format(totals.configured_rules),
      ...(totals.rule_breaking_occurrences > 0
        ? { rule_breaking_occurrences: numbers.format(totals.rule_breaking_occurrences) } : {}),
    }, name);
    assert.equal(await page.locator('#optimierung-verfahren').textContent(), summary.algorithm);
    const cards = await page.$$eval('.tageskurve', (items) => items.map((item) => ({
      date: item.dataset.date, before: Number(item.dataset.peakBefore), after: Number(item.dataset.peakAfter),
      label: item.getAttribute('aria-label'),
    })));
    assert.deepEqual(cards.map(({ date, before, after }) => ({ date, before, after })),
      summary.days.map((day) => ({ date: day.date, before: day.peak_before, after: day.peak_after })), name);
    for (const [index, card] of cards.entries()) {
      const day = summary.days[index];
      assert.match(card.label, new RegExp(`Spitze vorher ${day.peak_before}, nachher ${day.peak_after}; ` +
        `Überlappung vorher ${numbers.format(day.overlap_minutes_before)} Minuten, nachher ` +
        `${numbers.format(day.overlap_minutes_after)} Minuten`));
    }
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a day chart shows the slot loads and the Z-Cron protective slots of the summary file', async () => {
  // The scenario whose plan changes the load the most, so before and after differ somewhere.
  const names = Object.keys(manifest.optimization_scenarios);
  const changes = (name) => plan(name).summary.days
    .reduce((sum, day) => sum + day.load_before.filter((value, slot) => value !== day.load_after[slot]).length, 0);
  const name = names.reduce((best, candidate) => (changes(candidate) > changes(best) ? candidate : best));
  const { summary } = plan(name);
  assert.ok(summary.days.some((day) => day.zcron_slots.includes(1)), 'the sample machine has Z-Cron runs in the forecast');
  const page = await harness.openPage(shared.base, 'optimization', { width: 1280, height: 800 });
  await page.locator('#szenario').selectOption(name);
  await waitForScenario(page, name);
  const limit = readJson(path.join(SITE, 'data', 'ui-settings.json')).concurrency_limit || 3;

  for (const day of summary.days) {
    const card = await drawnCard(page, day.date);
    const marked = new Set();
    for (const band of await card.locator('rect.zcron-band').all()) {
      const from = Number(await band.getAttribute('data-von'));
      const to = Number(await band.getAttribute('data-bis'));
      for (let slot = from; slot < to; slot += 1) marked.add(slot);
    }
    const expected = day.zcron_slots.flatMap((value, slot) => (value === 1 ? [slot] : []));
    assert.deepEqual([...marked].sort((a, b) => a - b), expected, `Z-Cron slots of ${day.date}`);
    assert.equal(Number(await card.locator('.grenzlinie').getAttribute('data-grenze')), limit);
  }

  // Pointing at a slot names its time and both loads; a changed slot if there is one.
  const day = summary.days.find((item) => item.load_before.some((value, slot) => value !== item.load_after[slot])) ||
    summary.days.find((item) => item.peak_before > 0);
  let slot = day.load_before.findIndex((value, index) => value !== day.load_after[index]);
  if (slot < 0) slot = day.load_before.indexOf(day.peak_before);
  const card = await drawnCard(page, day.date);
  const chart = await card.locator('svg.kurve').boundingBox();
  // The plot starts after the y axis labels; one slot is one pixel wide.
  const left = Number(await card.locator('.achsenlinie').getAttribute('x1'));
  await page.mouse.move(chart.x + left + slot + 0.5, chart.y + 30);
  const slotText = (n) => `${hhmm(n * 5)}–${hhmm(n * 5 + 5)} · vorher ${day.load_before[n]} · nachher ${day.load_after[n]}` +
    (day.zcron_slots[n] ? ' · Z-Cron-Schutzfenster' : '');
  assert.equal(await card.locator('.kurve-wert').textContent(), slotText(slot));
  assert.equal(Number(await card.locator('.zeiger').getAttribute('x')), left + slot);

  // The keyboard reaches every slot too: the last one ends at 24:00, a protective slot says so.
  await page.mouse.move(0, 0);
  await card.focus();
  await page.keyboard.press('End');
  assert.equal(await card.locator('.kurve-wert').textContent(), slotText(287));
  const zcronDay = summary.days.find((item) => item.zcron_slots.includes(1));
  const zcronCard = await drawnCard(page, zcronDay.date);
  await zcronCard.focus();
  await page.keyboard.press('Home');
  const protectedSlot = zcronDay.zcron_slots.indexOf(1);
  for (let n = 0; n < protectedSlot; n += 1) await page.keyboard.press('ArrowRight');
  assert.equal(await zcronCard.locator('.kurve-wert').textContent(),
    `${hhmm(protectedSlot * 5)}–${hhmm(protectedSlot * 5 + 5)} · vorher ${zcronDay.load_before[protectedSlot]} · ` +
    `nachher ${zcronDay.load_after[protectedSlot]} · Z-Cron-Schutzfenster`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a row to be written into Windows sends its proposal, shows the server\'s answer and gives the focus back', async () => {
  const site = await harness.privateSite();
  const page = await harness.openPage(site.base, 'optimization');
  const { rows } = plan(manifest.optimization_scenarios.peak ? 'peak' : Object.keys(manifest.optimization_scenarios)[0]);
  const index = rows.findIndex((row) => row.apply_action === 'In Windows übernehmen …');
  assert.ok(index >= 0, 'the sample plan shifts a Windows task with a known trigger');
  const row = rows[index];
  // Narrow the table to that task's runs, then activate the row itself.
  // Enter applies the search at once instead of after the typing pause.
  await page.locator('#ansicht-optimization input.suche').fill(row.task_name);
  await page.locator('#ansicht-optimization input.suche').press('Enter');
  const target = page.locator(`#ansicht-optimization [role=row].zeile[data-row="${index}"]:not([hidden])`);
  await target.waitFor();
  assert.match(await target.getAttribute('class'), /uebernehmbar/);
  await target.click();
  const dialog = page.locator('#uebernahme-dialog');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await dialog.getAttribute('role'), 'dialog');
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  assert.equal(await dialog.locator('#uebernahme-titel').textContent(), `In Windows übernehmen – ${row.task_name}`);
  const text = await dialog.textContent();
  assert.match(text, /alle späteren Läufe mit/);
  const date = (iso) => `${iso.slice(8, 10)}.${iso.slice(5, 7)}.${iso.slice(0, 4)} ${iso.slice(11)}`;
  assert.ok(text.includes(date(row.original_start)) && text.includes(date(row.proposed_start)), text);
  const shifted = rows.filter((item) => item.task_id === row.task_id && item.status === 'Verschoben').length;
  assert.ok(text.includes(`${numbers.format(shifted)} ${shifted === 1 ? 'Lauf' : 'Läufe'} dieser Aufgabe`), text);
  await screenshot(page, 'optimierung-uebernahme-1280x800');

  // The proposal goes to the change route with the plan row's own texts. This
  // server has no way to change tasks; its German refusal shows in the
  // dialog and the button can be used again.
  const sent = page.waitForRequest((request) => request.url().endsWith('/api/windows-task-optimization'));
  await dialog.getByRole('button', { name: 'In Windows übernehmen' }).click();
  const body = JSON.parse((await sent).postData());
  assert.deepEqual(body, {
    task_id: row.task_id,
    scenario: row.scenario,
    original_start: row.original_start,
    proposed_start: row.proposed_start,
    trigger_index: row.trigger_index,
    confirmation: `${row.task_id} | ${row.original_start} => ${row.proposed_start}`,
  });
  const status = dialog.locator('.uebernahme-status.fehler');
  await status.waitFor();
  assert.match(await status.textContent(), /Das Ändern von Windows-Aufgaben ist in dieser Ausgabe noch nicht verfügbar/);
  assert.equal(await dialog.getByRole('button', { name: 'In Windows übernehmen' }).isEnabled(), true);
  await screenshot(page, 'optimierung-uebernahme-abgelehnt-1280x800');

  // Tab stays inside the dialog; Escape closes it and the row has the focus again.
  for (let n = 0; n < 4; n += 1) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('uebernahme-dialog').contains(document.activeElement)), true);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.closest('[role=row]').dataset.row), String(index));

  // From the dialog on to the task's analysis settings; closing those returns to the row as well.
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'visible' });
  await dialog.getByRole('button', { name: 'Analyseeinstellungen …' }).click();
  await page.locator('#analyse-dialog').waitFor({ state: 'visible' });
  assert.equal(await dialog.isVisible(), false);
  assert.equal(await page.locator('#analyse-dialog').getAttribute('data-task-id'), row.task_id);
  await page.keyboard.press('Escape');
  await page.locator('#analyse-dialog').waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.closest('[role=row]').dataset.row), String(index));

  // A row without the action keeps opening the analysis settings directly.
  const plain = rows.findIndex((item) => item.apply_action === '' && item.task_id);
  await page.locator('#ansicht-optimization input.suche').fill(rows[plain].task_name);
  await page.locator('#ansicht-optimization input.suche').press('Enter');
  const plainRow = page.locator(`#ansicht-optimization [role=row].zeile[data-row="${plain}"]:not([hidden])`);
  await plainRow.click();
  await page.locator('#analyse-dialog').waitFor({ state: 'visible' });
  assert.equal(await dialog.isVisible(), false);
  assert.equal(await page.locator('#analyse-dialog').getAttribute('data-task-id'), rows[plain].task_id);
  await page.keyboard.press('Escape');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a plan with nothing to compute explains why instead of showing charts', async () => {
  const site = await harness.privateSite();
  const reduced = {
    read_only: true,
    scenario: 'peak',
    scenario_label: 'Spitze minimieren',
    algorithm: 'Keine berechenbaren aktiven Termine vorhanden.',
    assumptions: { writes_scheduler: false, individual_apply_supported: true },
    totals: {},
    days: [],
  };
  for (const [name, entry] of Object.entries(manifest.optimization_scenarios)) {
    writeFileSync(path.join(site.website, 'data', entry.summary_file),
      JSON.stringify(Object.assign({}, reduced, { scenario: name, scenario_label: entry.label })));
    writeFileSync(path.join(site.website, 'data', entry.rows_file), '[]');
  }
  const page = await harness.openPage(site.base, 'optimization');
  await waitForScenario(page, 'peak');
  const note = page.locator('#optimierung-kurven .kurven-leer');
  assert.equal(await note.isVisible(), true);
  const text = await note.textContent();
  assert.match(text, /^Keine berechenbaren aktiven Termine vorhanden\./);
  assert.match(text, /kein Lauf einer aktiven Aufgabe der Windows-Aufgabenplanung oder von Z-Cron/);
  assert.equal(await page.locator('.tageskurve').count(), 0);
  assert.equal(await page.locator('#optimierung-kurven .kurven-streifen').isVisible(), false);
  assert.equal(await page.locator('#optimierung-summen .summe').count(), 0);
  assert.equal((await page.locator('#ansicht-optimization .zeilenzahl').textContent()).trim(), '0 von 0 Zeilen');
  await screenshot(page, 'optimierung-leer-1280x800');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the charts leave the plan table room at both window sizes and can be folded away', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 1920, height: 1080 }]) {
    const page = await harness.openPage(shared.base, 'optimization', viewport);
    await page.waitForSelector('.tageskurve[data-gezeichnet="ja"]');
    await screenshot(page, `optimierung-${viewport.width}x${viewport.height}`);
    const table = await page.locator('#ansicht-optimization .tabellen-platz').boundingBox();
    const strip = await page.locator('#optimierung-kurven .kurven-streifen').boundingBox();
    assert.ok(strip.y + strip.height <= table.y, 'the charts stand above the table');
    assert.ok(table.height >= 290, `table only ${table.height}px high at ${viewport.width}x${viewport.height}`);
    assert.ok(table.y + table.height <= viewport.height, 'the table ends inside the window');
    // Only the charts near the strip's visible part are drawn.
    const drawn = await page.locator('.tageskurve[data-gezeichnet="ja"]').count();
    const visible = Math.ceil(strip.width / 336) + 3;
    assert.ok(drawn > 0 && drawn <= visible, `${drawn} charts drawn for a strip of ${strip.width}px`);

    const toggle = page.locator('#optimierung-kurven .kurven-schalter');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('#optimierung-kurven .kurven-streifen').isVisible(), false);
    const taller = await page.locator('#ansicht-optimization .tabellen-platz').boundingBox();
    assert.ok(taller.height > table.height + 100, 'the table takes the room of the folded charts');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

// "22:30" of a plan's start time.
function clockOf(stamp) {
  return stamp.slice(11, 16);
}

test('proposed shifts per task, "nur verschobene", rows in time order with the shifted ones marked', async () => {
  const site = await harness.privateSite();
  const names = Object.keys(manifest.optimization_scenarios);
  const name = names.find((item) => plan(item).rows.some((row) => row.shift_minutes !== 0));
  assert.ok(name, 'a scenario of the sample machine shifts runs');
  const { rows } = plan(name);
  const page = await harness.openPage(site.base, 'optimization', { width: 1920, height: 1080 });
  await page.locator('#szenario').selectOption(name);
  await waitForScenario(page, name);

  // The summary: per task its moves with the number of runs, as "22:30 → 23:15, 7 Läufe".
  const expected = new Map();
  for (const row of rows) {
    if (row.shift_minutes === 0) continue;
    if (!expected.has(row.task_name)) expected.set(row.task_name, new Map());
    const move = `${clockOf(row.original_start)} → ${clockOf(row.proposed_start)}`;
    expected.get(row.task_name).set(move, (expected.get(row.task_name).get(move) || 0) + 1);
  }
  const shifted = rows.filter((row) => row.shift_minutes !== 0);
  assert.equal(await page.locator('.verschiebungen-titel').textContent(),
    `Vorgeschlagene Verschiebungen: ${expected.size} ${expected.size === 1 ? 'Aufgabe' : 'Aufgaben'}, ${numbers.format(shifted.length)} Läufe`);
  const items = await page.$$eval('.verschiebung', (list) => list.map((item) => [
    item.querySelector('.verschiebung-aufgabe').textContent, item.querySelector('.verschiebung-zeiten').textContent]));
  assert.deepEqual(new Set(items.map(([task]) => task)), new Set(expected.keys()));
  for (const [task, moves] of items) {
    const want = Array.from(expected.get(task), ([move, count]) => `${move}, ${count} ${count === 1 ? 'Lauf' : 'Läufe'}`).join('; ');
    assert.equal(moves, want, task);
  }

  // Rows in time order; the shifted rows are marked.
  const tableRows = () => page.evaluate(() => {
    const table = window.Planwarte.app.tables.optimization;
    const rendered = Array.from(document.querySelectorAll('#ansicht-optimization .zeile:not([hidden])'), (element) => ({
      shift: table.rows[Number(element.dataset.row)].shift_minutes, marked: element.classList.contains('verschoben'),
    }));
    return { starts: table.visibleRows().map((row) => row.original_start), rendered };
  });
  let shown = await tableRows();
  assert.deepEqual(shown.starts, rows.map((row) => row.original_start).sort());
  assert.equal(await page.locator('#ansicht-optimization [data-key="original_start"][aria-sort]').first().getAttribute('aria-sort'), 'ascending');
  assert.ok(shown.rendered.length > 0);
  for (const row of shown.rendered) assert.equal(row.marked, row.shift !== 0, `shift ${row.shift}`);

  await page.locator('.verschiebungen-titel').click();
  assert.equal(await page.locator('.verschiebungen').evaluate((box) => box.open), true);
  await page.locator('.nur-verschobene-wahl').check();
  await page.waitForFunction((count) => window.Planwarte.app.tables.optimization.visibleRows().length === count, shifted.length);
  shown = await tableRows();
  assert.ok(shown.rendered.every((row) => row.shift !== 0 && row.marked));
  await screenshot(page, 'optimierung-nur-verschobene-1920x1080');

  // Scenario and switch are kept with the view settings, not in the browser:
  // they come back in a fresh browser (no local storage) on another port.
  const stored = await waitForFile(path.join(site.data, 'ui-settings.json'),
    (settings) => settings.view_choices && settings.view_choices.optimization &&
      settings.view_choices.optimization.only_shifted === true, 'the optimisation choice');
  assert.deepEqual(stored.view_choices.optimization, { scenario: name, only_shifted: true });
  assert.deepEqual(page.errors, []);
  await page.context().close();
  const other = await harness.serve(site.website);
  assert.notEqual(other.base, site.base);
  const fresh = await harness.openPage(other.base, 'optimization', { width: 1920, height: 1080 });
  assert.equal(await fresh.evaluate(() => window.localStorage.length), 0);
  await waitForScenario(fresh, name);
  assert.equal(await fresh.locator('#szenario').inputValue(), name);
  assert.equal(await fresh.locator('.nur-verschobene-wahl').isChecked(), true);
  assert.equal(await fresh.evaluate(() => window.Planwarte.app.tables.optimization.visibleRows().length), shifted.length);
  // Switched off again, it stays off.
  await fresh.locator('.nur-verschobene-wahl').uncheck();
  await waitForFile(path.join(site.data, 'ui-settings.json'),
    (settings) => settings.view_choices.optimization.only_shifted === false, 'the switch turned off');
  await fresh.reload();
  await waitForScenario(fresh, name);
  assert.equal(await fresh.locator('.nur-verschobene-wahl').isChecked(), false);
  assert.equal(await fresh.evaluate(() => window.Planwarte.app.tables.optimization.visibleRows().length), rows.length);
  assert.deepEqual(fresh.errors, []);
  await fresh.context().close();
});
