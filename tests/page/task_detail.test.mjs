// The task detail panel and the changes that wait for the next scan, in a
// real browser over Planwarte's own report server: reached from a row by the
// keyboard alone, its facts checked against the data files (triggers,
// action, next runs, past runs with the failed ones marked, duration
// figures, analysis settings), and a saved analysis change still marked
// "ausstehend" in a fresh browser on another port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PageHarness, screenshot, showView, siteData, waitForView } from './support.mjs';

const harness = new PageHarness();
let shared;

before(async () => {
  await harness.start();
  shared = await harness.privateSite();
});

after(() => harness.finish());

const number = (value) => new Intl.NumberFormat('de-DE').format(value);

function failed(row) {
  return row.result === 'Fehlgeschlagen' || (row.result_code !== '' && row.result_code !== '0');
}

// Opens the panel as the tables do: a bubbling planwarte:row-open event.
async function openFromRow(page, table, row) {
  await page.evaluate(({ table, row }) => {
    document.getElementById('inhalt').dispatchEvent(new CustomEvent('planwarte:row-open', { bubbles: true, detail: { table, row } }));
  }, { table, row });
  await page.locator('#detail-dialog[data-status="bereit"]').waitFor();
}

test('keyboard only: reach the first row of Verlauf, open its detail, close it', async () => {
  const page = await harness.openPage(shared.base, 'tasks');
  const active = () => page.evaluate(() => {
    const node = document.activeElement;
    const row = node.closest('.zeile');
    return { id: node.id, row: row ? row.dataset.row : undefined, history: Boolean(node.closest('#ansicht-history')), zeile: Boolean(row) };
  });
  let presses = 0;
  while ((await active()).id !== 'reiter-tasks') {
    await page.keyboard.press('Tab');
    presses += 1;
    assert.ok(presses < 40, 'the tabs cannot be reached with Tab');
  }
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await waitForView(page, 'history');
  assert.equal((await active()).id, 'reiter-history');
  presses = 0;
  for (;;) {
    const now = await active();
    if (now.history && now.zeile) break;
    await page.keyboard.press('Tab');
    presses += 1;
    assert.ok(presses < 120, 'no row of Verlauf reached with Tab');
  }
  const first = await page.evaluate(() => {
    const table = window.Planwarte.app.tables.history;
    return { shown: table.visibleRows()[0], focused: table.rows[Number(document.activeElement.closest('.zeile').dataset.row)] };
  });
  assert.deepEqual(first.focused, first.shown, 'Tab lands on the first row');
  const rowIndex = (await active()).row;
  await page.keyboard.press('Enter');
  const panel = page.locator('#detail-dialog');
  await page.locator('#detail-dialog[data-status="bereit"]').waitFor();
  assert.equal(await panel.getAttribute('data-task-id'), first.shown.task_id);
  assert.equal(await panel.getAttribute('aria-modal'), 'true');
  assert.equal(await page.locator('#detail-titel').textContent(), first.shown.task_name);
  assert.ok(await page.evaluate(() => document.getElementById('detail-dialog').contains(document.activeElement)));
  // Tab stays inside the panel.
  for (let n = 0; n < 4; n += 1) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.getElementById('detail-dialog').contains(document.activeElement)));
  }
  await screenshot(page, 'detail-verlauf-1280x800');
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'hidden' });
  assert.equal((await active()).row, rowIndex, 'the focus is back on the row');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the panel shows triggers, action, next runs, past runs with failures marked and the duration figures', async () => {
  const tasks = siteData('aufgaben.json');
  const future = siteData('zeitplan.json');
  const past = siteData('verlauf.json');
  const stats = siteData('dauerstatistik.json');
  // The task with the most failed runs, and one with none at all.
  const failures = new Map();
  for (const run of past) if (failed(run)) failures.set(run.task_id, (failures.get(run.task_id) || 0) + 1);
  const worst = Array.from(failures).sort((a, b) => b[1] - a[1])[0][0];
  const clean = tasks.find((task) => past.some((run) => run.task_id === task.task_id) && !failures.has(task.task_id)).task_id;
  const page = await harness.openPage(shared.base, 'tasks', { width: 1920, height: 1080 });
  for (const taskId of [worst, clean]) {
    const task = tasks.find((item) => item.task_id === taskId);
    await openFromRow(page, 'tasks', task);
    const panel = page.locator('#detail-dialog');
    const part = (name) => panel.locator(`.detail-abschnitt[data-teil="${name}"]`);
    const about = await part('aufgabe').textContent();
    for (const key of ['schedule', 'action', 'trigger_type']) {
      if (task[key] !== '') assert.ok(about.includes(String(task[key])), `${taskId}: ${key} "${task[key]}" missing in ${about}`);
    }
    const next = future.filter((run) => run.task_id === taskId);
    if (next.length > 0) {
      assert.match(await part('naechste').textContent(), new RegExp(`${number(next.length)} künftige? Läufe?`));
      assert.equal(await part('naechste').locator('tbody tr').count(), Math.min(10, next.length));
    }
    const runs = past.filter((run) => run.task_id === taskId);
    const failedCount = runs.filter(failed).length;
    const summary = await part('vergangene').locator('p').first().textContent();
    assert.ok(summary.startsWith(`${number(runs.length)} Läuf`), summary);
    assert.ok(summary.includes(failedCount ? `davon ${number(failedCount)} fehlgeschlagen` : 'keiner fehlgeschlagen'), summary);
    const shown = runs.slice(0, 25);
    assert.equal(await part('vergangene').locator('tbody tr').count(), shown.length);
    assert.equal(await part('vergangene').locator('tbody tr.fehlgeschlagen').count(), shown.filter(failed).length,
      `${taskId}: failed runs marked`);
    const stat = stats.find((row) => row.task_id === taskId);
    const figures = await part('dauer').textContent();
    if (stat) {
      assert.ok(figures.includes('Mittelwert') && figures.includes('P90'), figures);
      assert.ok(figures.includes(number(stat.sample_count)), `${taskId}: sample count in ${figures}`);
    }
    assert.match(await part('analyse').textContent(), /Konfliktprüfung(Geprüft|Ausgenommen)/);
    await screenshot(page, `detail-${taskId === worst ? 'fehler' : 'sauber'}-1920x1080`);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'hidden' });
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a saved analysis change stays marked as pending until the next scan, also in another browser on another port', async () => {
  const site = await harness.privateSite();
  const task = siteData('aufgaben.json').find((row) => row.conflict_check !== 'Ausgenommen');
  let page = await harness.openPage(site.base, 'tasks');
  await openFromRow(page, 'tasks', task);
  let panel = page.locator('#detail-dialog');
  assert.equal(await panel.locator('.ausstehend').count(), 0);
  await panel.getByRole('button', { name: 'Analyseeinstellungen ändern …' }).click();
  await page.locator('#analyse-dialog[data-status="bereit"]').waitFor();
  await page.locator('#ausnahme-excluded').check();
  await page.locator('#ausnahme-formular button[type=submit]').click();
  await page.locator('#ausnahme-formular .abschnitt-status', { hasText: /gespeichert/i }).waitFor();
  let banner = page.locator('#neuerfassung');
  await banner.waitFor({ state: 'visible' });
  assert.match(await banner.textContent(), /^Ausstehend bis zur nächsten Erfassung: gespeicherte Änderungen für 1 Aufgabe/);
  await page.keyboard.press('Escape');
  assert.deepEqual(page.errors, []);
  await page.context().close();

  // The server tells which saved changes the report lacks: a fresh browser
  // (no local storage) on another port sees the same note.
  const secondServer = await harness.serve(site.website);
  page = await harness.openPage(secondServer.base, 'tasks');
  assert.equal(await page.evaluate(() => window.localStorage.length), 0);
  banner = page.locator('#neuerfassung');
  panel = page.locator('#detail-dialog');
  await banner.waitFor({ state: 'visible' });
  const text = await banner.textContent();
  assert.ok(text.includes('Ausstehend bis zur nächsten Erfassung') && text.includes(task.name) && text.includes('Konfliktprüfung'), text);
  await openFromRow(page, 'tasks', task);
  assert.equal(await panel.locator('.ausstehend').textContent(), 'Geänderte Einstellungen – ausstehend bis zur nächsten Erfassung.');
  assert.match(await panel.locator('.detail-abschnitt[data-teil="analyse"]').textContent(), /KonfliktprüfungAusgenommen/);
  // Another task has nothing pending.
  const other = siteData('aufgaben.json').find((row) => row.task_id !== task.task_id);
  await page.keyboard.press('Escape');
  await openFromRow(page, 'tasks', other);
  assert.equal(await panel.locator('.ausstehend').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
