// The two timelines of the report page (views "future" and "past") in a real
// browser over Planwarte's own report server: one lane per task with its
// runs drawn where they belong in the chosen range, the load lane above
// them, the filter by task and source, the range (buttons, Von/Bis, dragging
// over the load lane), the keyboard on the lanes, the jump from a conflict
// window, the switches kept in ui-settings.json for every browser and port, the column layout stored in
// ui-settings.json, and a machine with a thousand tasks. A bar's data-lauf
// is the index of its run in the view's data file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { PageHarness, readJson, screenshot, showView, siteData, waitForFile, waitForView } from './support.mjs';

const DAY = 86400;
const WIDE = { width: 1920, height: 1080 };
const EXPORTS = { future: 'zeitplan', past: 'verlauf' };
const collator = new Intl.Collator('de', { numeric: true, sensitivity: 'base' });

const harness = new PageHarness();

// The switches a test sets are kept with the site's view settings, for every
// browser: so each test starts from its own copy of the data folder, with
// the switches as a scan leaves them.
before(() => harness.start());

after(() => harness.finish());

// Seconds of a local "YYYY-MM-DDTHH:MM:SS" text on the page's own time line.
function seconds(text) {
  return Date.parse(text + 'Z') / 1000;
}

function isoDate(secondsValue) {
  return new Date(secondsValue * 1000).toISOString().slice(0, 10);
}

// Length of a run as the timeline draws it: the chosen figure (mean) for
// future runs, the measured time (or end minus start) for past runs; null when unknown.
function runSeconds(view, row) {
  if (view === 'future') return typeof row.average_duration_seconds === 'number' ? row.average_duration_seconds : null;
  if (typeof row.duration_seconds === 'number') return row.duration_seconds;
  if (row.end) {
    const length = seconds(row.end) - seconds(row.start);
    return length >= 0 ? length : null;
  }
  return null;
}

// The most runs active at one moment; a run without a known length counts
// for its first second, and a run that ends when another starts does not overlap it.
function peakOf(view, rows) {
  const events = [];
  for (const row of rows) {
    const start = seconds(row.start);
    if (Number.isNaN(start)) continue;
    const length = runSeconds(view, row);
    events.push([start, 1], [start + (length !== null && length >= 1 ? length : 1), -1]);
  }
  events.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let count = 0;
  let peak = 0;
  for (const [, step] of events) {
    count += step;
    peak = Math.max(peak, count);
  }
  return peak;
}

function laneNames(rows) {
  const names = new Map();
  for (const row of rows) {
    if (Number.isNaN(seconds(row.start))) continue;
    const key = String(row.task_id || row.task_name || '');
    if (!names.has(key)) names.set(key, String(row.task_name || row.task_id || 'Ohne Namen'));
  }
  return names;
}

// Keys of the lanes with a run active somewhere in [from, to): as long as
// the timeline draws it, a run without a length for its first second.
function lanesWithRunsIn(view, rows, from, to) {
  const keys = new Set();
  for (const row of rows) {
    const start = seconds(row.start);
    if (Number.isNaN(start) || start >= to) continue;
    const length = runSeconds(view, row);
    if (start + (length !== null && length >= 1 ? length : 1) > from) keys.add(String(row.task_id || row.task_name || ''));
  }
  return keys;
}

// The lanes the timeline shows now, by key, with its range.
async function shownLanes(page, view) {
  return page.evaluate((v) => {
    const timeline = window.Planwarte.timeline.views.get(v);
    return { from: timeline.from, to: timeline.to, keys: Array.from(timeline.visible, (i) => timeline.lanes[i].key) };
  }, view);
}

async function setRange(page, view, from, to) {
  const text = (value) => new Date(value * 1000).toISOString().slice(0, 16);
  await page.locator(`#ansicht-${view} .zl-von`).fill(text(from));
  await page.locator(`#ansicht-${view} .zl-bis`).fill(text(to));
  await page.locator(`#ansicht-${view} .zl-bis`).dispatchEvent('change');
}

async function filterTask(page, view, text) {
  await page.locator(`#ansicht-${view} .zl-aufgabe`).fill(text);
  await page.waitForFunction(({ view, text }) => {
    const rows = Array.from(document.querySelectorAll(`#ansicht-${view} .zl-zeile.spur:not([hidden]) .lauf-name`));
    return rows.length > 0 && rows.every((name) => name.textContent.toLowerCase().includes(text.toLowerCase()));
  }, { view, text });
}

// The focusable bar of a task's lane, its place in the track and the colour
// of the lane's canvas at a few points (x in track pixels, alpha 0 = nothing drawn).
async function laneOf(page, view, taskId, probes = []) {
  return page.evaluate(({ view, taskId, probes }) => {
    const row = Array.from(document.querySelectorAll(`#ansicht-${view} .zl-zeile.spur:not([hidden])`))
      .find((item) => item.dataset.aufgabe === taskId);
    if (!row) return null;
    const bar = row.querySelector('.tag-balken');
    const canvas = row.querySelector('canvas');
    const track = canvas.parentElement.getBoundingClientRect();
    const box = bar.getBoundingClientRect();
    const ratio = canvas.width / track.width;
    const context = canvas.getContext('2d');
    const pixels = probes.map((x) => Array.from(context.getImageData(Math.round(x * ratio), Math.round(12 * ratio), 1, 1).data));
    return {
      run: Number(bar.dataset.lauf), left: box.left - track.left, width: box.width, track: track.width,
      classes: bar.className, label: bar.getAttribute('aria-label'), text: row.textContent, over: row.classList.contains('ueber-grenze'),
      pixels,
    };
  }, { view, taskId, probes });
}

test('one lane per task in name order; a run is drawn at its time in the chosen range, as long as it lasts', async () => {
  const page = await harness.openPage((await harness.privateSite()).base, 'future', WIDE);
  for (const view of ['future', 'past']) {
    await showView(page, view);
    const rows = siteData(EXPORTS[view] + '.json');
    const names = laneNames(rows);
    assert.match(await page.locator(`#ansicht-${view} .zeitleiste-zahl`).textContent(),
      new RegExp(`^${names.size} Aufgaben · ${new Intl.NumberFormat('de-DE').format(rows.length)} Läufe`));
    const shown = await page.$$eval(`#ansicht-${view} .zl-zeile.spur:not([hidden])`,
      (items) => items.sort((a, b) => a.offsetTop - b.offsetTop).map((item) => item.querySelector('.lauf-name').textContent));
    const sorted = Array.from(names.values()).sort(collator.compare);
    assert.deepEqual(shown.slice(0, 8), sorted.slice(0, 8), `${view}: lanes in name order`);

    // The longest run and an unmeasured one. A lane shows the run its bar
    // stands for: the task's first run of the day in the future timeline,
    // its latest one in the past timeline (where the newest run matters).
    const measured = rows.map((row, index) => [index, runSeconds(view, row)]).filter(([, length]) => length !== null);
    const longest = measured.reduce((best, item) => (item[1] > best[1] ? item : best))[0];
    const unmeasured = rows.findIndex((row) => runSeconds(view, row) === null);
    for (const pick of [longest, unmeasured]) {
      if (pick < 0) continue;
      const row = rows[pick];
      const day = Math.floor(seconds(row.start) / DAY) * DAY;
      const sameDay = rows.map((item, index) => [item, index])
        .filter(([item]) => item.task_id === row.task_id && seconds(item.start) >= day && seconds(item.start) < day + DAY)
        .sort((a, b) => seconds(a[0].start) - seconds(b[0].start));
      const [first, run] = view === 'past' ? sameDay[sameDay.length - 1] : sameDay[0];
      await filterTask(page, view, String(first.task_name));
      await setRange(page, view, day, day + DAY);
      const length = runSeconds(view, first);
      // Probe the middle of the bar and a moment of that day without any run of the task.
      const busy = (t) => sameDay.some(([item]) => {
        const s = seconds(item.start);
        return t >= s - 1800 && t <= s + Math.max(runSeconds(view, item) || 0, 1) + 1800;
      });
      let idle = -1;
      for (let t = day + 600; t < day + DAY - 600; t += 600) if (!busy(t)) { idle = t; break; }
      const lane = await laneOf(page, view, row.task_id, []);
      assert.ok(lane, `${view}: the lane of ${row.task_name}`);
      const left = ((seconds(first.start) - day) / DAY) * lane.track;
      const width = length === null ? 5 : Math.max(5, (length / DAY) * lane.track);
      const probes = [left + Math.min(width, 6) / 2].concat(idle >= 0 ? [((idle - day) / DAY) * lane.track] : []);
      const drawn = await laneOf(page, view, row.task_id, probes);
      assert.equal(drawn.run, run, `${view}: the lane's bar is its ${view === 'past' ? 'latest' : 'first'} run of the day`);
      assert.ok(Math.abs(drawn.left - left) <= 1, `${view}: left ${drawn.left}, expected ${left}`);
      assert.ok(Math.abs(drawn.width - Math.min(width, lane.track - left)) <= 1.5 || Math.abs(drawn.width - width) <= 1.5,
        `${view}: width ${drawn.width}, expected ${width}`);
      assert.ok(drawn.pixels[0][3] > 0, `${view}: nothing drawn at the run of ${row.task_name}`);
      if (probes.length > 1) assert.equal(drawn.pixels[1][3], 0, `${view}: something drawn where ${row.task_name} does not run`);
      if (length === null) {
        assert.match(drawn.classes, /\bohne-messung\b/);
        assert.match(drawn.label, /ohne Messung/);
      }
      assert.ok(drawn.text.includes(first.start.slice(11, 19)), `${view}: the lane names the start: ${drawn.text}`);
    }
    await page.locator(`#ansicht-${view} .zl-aufgabe`).fill('');
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the load lane shows the most runs at once and follows the filter by task and source', async () => {
  const page = await harness.openPage((await harness.privateSite()).base, 'past', WIDE);
  for (const view of ['past', 'future']) {
    await showView(page, view);
    const rows = siteData(EXPORTS[view] + '.json');
    const load = page.locator(`#ansicht-${view} canvas.last-leinwand`);
    const peak = async () => Number(await load.getAttribute('data-spitze'));
    assert.equal(await peak(), peakOf(view, rows), `${view}: peak of all runs`);
    assert.match(await load.getAttribute('aria-label'), new RegExp(`^Lastspur: Höchstens ${peakOf(view, rows)} Läufe? gleichzeitig`));

    // Lanes with a run above the limit (3) are marked, the others are not.
    const marked = await page.$$eval(`#ansicht-${view} .zl-zeile.spur:not([hidden])`,
      (items) => items.map((item) => [item.dataset.aufgabe, item.classList.contains('ueber-grenze')]));
    for (const [taskId, over] of marked) {
      const expected = rows.some((row) => row.task_id === taskId && typeof row.concurrency_count === 'number' && row.concurrency_count > 3);
      assert.equal(over, expected, `${view}: mark of ${taskId}`);
    }

    const sources = Array.from(new Set(rows.map((row) => row.source))).filter(Boolean);
    for (const source of sources) {
      await page.locator(`#ansicht-${view} .zl-quelle`).selectOption(source);
      const own = rows.filter((row) => row.source === source);
      await page.waitForFunction(({ view, count }) => document.querySelector(`#ansicht-${view} .zeitleiste-zahl`).textContent
        .startsWith(count + ' Aufgabe'), { view, count: laneNames(own).size });
      assert.equal(await peak(), peakOf(view, own), `${view}: peak of ${source}`);
      const shownSources = await page.$$eval(`#ansicht-${view} .zl-zeile.spur:not([hidden]) .quell-text`, (items) => items.map((item) => item.textContent));
      assert.ok(shownSources.length > 0 && shownSources.every((text) => text === source), `${view}: only ${source}`);
    }
    await page.locator(`#ansicht-${view} .zl-quelle`).selectOption('');
    const word = view === 'past' ? 'sicherung' : 'update';
    await filterTask(page, view, word);
    const matching = rows.filter((row) => String(row.task_name).toLowerCase().includes(word));
    assert.ok(matching.length > 0);
    assert.equal(await peak(), peakOf(view, matching), `${view}: peak of the tasks with "${word}"`);
    await page.locator(`#ansicht-${view} .zl-aufgabe`).fill('nichts-passt-hierzu');
    await page.locator(`#ansicht-${view} .zeitleiste-leer`, { hasText: 'Keine Aufgabe passt zum Filter.' }).waitFor();
    assert.equal(await peak(), 0);
    await page.locator(`#ansicht-${view} .zl-aufgabe`).fill('');
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the range follows the buttons, Von and Bis, and a drag over the load lane; a wrong range is refused in German', async () => {
  const page = await harness.openPage((await harness.privateSite()).base, 'future', WIDE);
  const range = async () => page.evaluate(() => {
    const section = document.getElementById('ansicht-future');
    const value = (name) => Date.parse(section.querySelector(name).value + ':00Z') / 1000;
    return { from: value('.zl-von'), to: value('.zl-bis') };
  });
  const button = (text) => page.locator('#ansicht-future .zl-zoom button', { hasText: text });
  await button('1 Tag').click();
  let current = await range();
  assert.equal(current.to - current.from, DAY);
  assert.equal(await button('1 Tag').getAttribute('aria-pressed'), 'true');
  const marks = await page.$$eval('#ansicht-future .zeitmarke', (items) => items.map((item) => item.textContent));
  assert.ok(marks.length >= 6 && marks.some((text) => /^\d\d:\d\d$/.test(text)), `hour marks: ${marks.join(' ')}`);
  await button('▶').click();
  const later = await range();
  assert.ok(Math.abs(later.from - current.from - 0.8 * DAY) <= 60, 'a step later moves by most of the range');
  await button('◀').click();
  current = await range();
  const shownRange = () => page.evaluate(() => {
    const view = window.Planwarte.timeline.views.get('future');
    return { from: view.from, to: view.to };
  });
  const before = await shownRange();
  assert.deepEqual(before, current, 'the range is in whole minutes, as the fields show it');

  // Bis before Von: refused, the range stays.
  await page.locator('#ansicht-future .zl-bis').fill(new Date((current.from - 3600) * 1000).toISOString().slice(0, 16));
  await page.locator('#ansicht-future .zl-bis').dispatchEvent('change');
  const error = page.locator('#ansicht-future .zl-fehler');
  await error.waitFor();
  assert.equal(await error.textContent(), '„Bis“ muss nach „Von“ liegen.');
  assert.deepEqual(await shownRange(), before);

  // Dragging over the second quarter of the load lane shows that quarter.
  await button('Alles').click();
  const all = await page.evaluate(() => {
    const view = window.Planwarte.timeline.views.get('future');
    return { from: view.from, to: view.to };
  });
  const box = await page.locator('#ansicht-future canvas.last-leinwand').boundingBox();
  await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2, { steps: 3 });
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 3 });
  await page.mouse.up();
  const zoomed = await page.evaluate(() => {
    const view = window.Planwarte.timeline.views.get('future');
    return { from: view.from, to: view.to };
  });
  const span = all.to - all.from;
  const tolerance = span / box.width * 2 + 1;
  assert.ok(Math.abs(zoomed.from - (all.from + span * 0.25)) <= tolerance, `drag start ${zoomed.from}`);
  assert.ok(Math.abs(zoomed.to - (all.from + span * 0.5)) <= tolerance, `drag end ${zoomed.to}`);
  await screenshot(page, 'zeitleiste-future-gezoomt-1920x1080');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('on the lanes the keyboard moves between runs and lanes, shows the run and opens its task with Enter', async () => {
  const rows = siteData('verlauf.json');
  const page = await harness.openPage((await harness.privateSite()).base, 'past', WIDE);
  await page.locator('#ansicht-past .zeitleiste-scroll').focus();
  await page.keyboard.press('ArrowDown');
  const focused = () => page.evaluate(() => {
    const bar = document.activeElement;
    return bar && bar.classList.contains('tag-balken')
      ? { run: Number(bar.dataset.lauf), lane: bar.closest('.zl-zeile').dataset.aufgabe } : null;
  });
  const first = await focused();
  assert.ok(first, 'ArrowDown on the timeline focuses the first lane');
  const tip = page.locator('#ansicht-past .zeitleiste-tipp');
  await tip.waitFor({ state: 'visible' });
  const row = rows[first.run];
  const text = await tip.textContent();
  assert.ok(text.includes(row.task_name) && text.includes(row.start.slice(11, 19)), `tooltip: ${text}`);

  // The lane's other runs in time order.
  const own = rows.map((item, index) => [item, index]).filter(([item]) => item.task_id === first.lane)
    .sort((a, b) => seconds(a[0].start) - seconds(b[0].start) || a[1] - b[1]).map(([, index]) => index);
  const at = own.indexOf(first.run);
  await page.keyboard.press(at > 0 ? 'ArrowLeft' : 'ArrowRight');
  const sideways = await focused();
  assert.equal(sideways.lane, first.lane);
  assert.equal(sideways.run, own[at > 0 ? at - 1 : at + 1]);
  await page.keyboard.press('ArrowDown');
  const below = await focused();
  assert.ok(below && below.lane !== first.lane, 'ArrowDown goes to the next lane');

  await page.keyboard.press('Enter');
  const dialog = page.locator('#detail-dialog');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await dialog.getAttribute('data-task-id'), rows[below.run].task_id);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.deepEqual(await focused(), below, 'the focus is back on the bar');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a conflict window opened in the table shows its moment in its timeline', async () => {
  const windows = siteData('konfliktzeitraeume.json');
  const page = await harness.openPage((await harness.privateSite()).base, 'conflicts', WIDE);
  for (const area of ['Vergangenheit', 'Zukunft']) {
    const index = windows.findIndex((item) => item.area === area && item.peak_count >= 2);
    if (index < 0) continue;
    const conflict = windows[index];
    const view = area === 'Zukunft' ? 'future' : 'past';
    await showView(page, 'conflicts');
    // The table sorts as stored; find the row of this window by its data index.
    await page.evaluate((i) => {
      const table = window.Planwarte.app.tables.conflicts;
      table.focusRow(table.visibleRows().indexOf(table.rows[i]));
    }, index);
    await page.keyboard.press('Enter');
    await waitForView(page, view);
    await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('tag-balken'));
    assert.equal(await page.evaluate(() => location.hash), '#' + view);
    const shown = await page.evaluate((v) => {
      const timeline = window.Planwarte.timeline.views.get(v);
      return { from: timeline.from, to: timeline.to, run: Number(document.activeElement.dataset.lauf) };
    }, view);
    assert.ok(shown.from <= seconds(conflict.start) && shown.to >= seconds(conflict.end), `${view}: the range holds the window`);
    const run = siteData(EXPORTS[view] + '.json')[shown.run];
    const peak = seconds(conflict.peak_at);
    const length = runSeconds(view, run);
    assert.ok(seconds(run.start) <= peak && seconds(run.start) + Math.max(length || 0, 1) > peak,
      `${view}: the focused run ${run.task_name} ${run.start} is active at ${conflict.peak_at}`);
    // Only the tasks that run around that moment are left.
    assert.equal(await page.locator(`#ansicht-${view} .nur-belegte`).isChecked(), true);
    const lanes = await shownLanes(page, view);
    assert.deepEqual(new Set(lanes.keys), lanesWithRunsIn(view, siteData(EXPORTS[view] + '.json'), lanes.from, lanes.to));
    await screenshot(page, `zeitleiste-${view}-konflikt-1920x1080`);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('"Nur Aufgaben mit Läufen im Zeitraum" leaves the lanes with a run in the range and follows the range', async () => {
  const site = await harness.privateSite();
  const page = await harness.openPage(site.base, 'past', WIDE);
  const rows = siteData('verlauf.json');
  const all = laneNames(rows).size;
  // An hour around the latest run, and then one earlier.
  const latest = Math.max(...rows.map((row) => seconds(row.start)).filter((value) => !Number.isNaN(value)));
  const from = Math.floor(latest / 3600) * 3600 - 1800;
  await setRange(page, 'past', from, from + 3600);
  assert.equal((await shownLanes(page, 'past')).keys.length, all, 'without the switch every lane stays');
  // A lane without a run in the range names its nearest run, dimmed.
  const dimmed = await page.locator('#ansicht-past .zl-zeile.spur:not([hidden]) .zl-date.ausserhalb').count();
  assert.ok(dimmed > 0, 'lanes without a run in the hour are marked');

  // A run that began before the range and lasts into it stands for its lane, not dimmed.
  const long = rows.filter((row) => (runSeconds('past', row) || 0) >= 1200)
    .sort((a, b) => runSeconds('past', b) - runSeconds('past', a))[0];
  assert.ok(long, 'the sample machine has a run of at least 20 minutes');
  const inside = Math.ceil((seconds(long.start) + 300) / 60) * 60;
  await setRange(page, 'past', inside, inside + 300);
  const lane = await page.evaluate((key) => {
    const row = Array.from(document.querySelectorAll('#ansicht-past .zl-zeile.spur:not([hidden])'))
      .find((item) => item.dataset.aufgabe === key);
    return row && { start: row.querySelector('.zl-start').textContent, dimmed: row.querySelector('.zl-start').classList.contains('ausserhalb') };
  }, String(long.task_id || long.task_name));
  assert.deepEqual(lane, { start: long.start.slice(11, 19), dimmed: false });
  await setRange(page, 'past', from, from + 3600);

  await page.locator('#ansicht-past .nur-belegte').check();
  for (const step of [null, '◀', '◀']) {
    if (step) await page.locator('#ansicht-past .zl-zoom button', { hasText: step }).click();
    const lanes = await shownLanes(page, 'past');
    const expected = lanesWithRunsIn('past', rows, lanes.from, lanes.to);
    assert.deepEqual(new Set(lanes.keys), expected, `lanes of ${isoDate(lanes.from)} ${lanes.from % DAY}`);
    const count = await page.locator('#ansicht-past .zeitleiste-zahl').textContent();
    if (expected.size > 0) {
      assert.match(count, /^\d+ Aufgaben? mit [\d.]+ L(a|ä)ufe? im Zeitraum \(gefiltert von \d+\)$/);
      assert.equal(await page.locator('#ansicht-past .zl-zeile.spur:not([hidden]) .zl-date.ausserhalb').count(), 0);
    } else {
      assert.equal(await page.locator('#ansicht-past .zeitleiste-leer').textContent(), 'Keine Läufe in diesem Zeitraum.');
    }
  }
  await screenshot(page, 'zeitleiste-past-nur-belegte-1920x1080');
  const stored = await waitForFile(path.join(site.data, 'ui-settings.json'),
    (settings) => settings.view_choices && settings.view_choices.past && settings.view_choices.past.only_in_range === true,
    'the switch of the past timeline');
  assert.equal(stored.view_choices.past.only_in_range, true);

  await page.locator('#ansicht-past .nur-belegte').uncheck();
  assert.equal((await shownLanes(page, 'past')).keys.length, all);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the timeline switches are kept with the view settings and come back in a fresh browser on another port', async () => {
  const site = await harness.privateSite();
  const first = await harness.openPage(site.base, 'past');
  await first.locator('#ansicht-past .konflikte-einblenden').check();
  await first.locator('#ansicht-past .zl-quelle').selectOption('Windows-Aufgabenplanung');
  await first.locator('#ansicht-past .zl-zoom button', { hasText: '6 Std.' }).click();
  await first.locator('#ansicht-past .zl-aufgabe').fill('Sicherung');
  const stored = await waitForFile(path.join(site.data, 'ui-settings.json'),
    (settings) => settings.view_choices && settings.view_choices.past && settings.view_choices.past.task === 'Sicherung',
    'the switches of the past timeline');
  assert.deepEqual(stored.view_choices.past,
    { conflicts: true, source: 'Windows-Aufgabenplanung', task: 'Sicherung', span_seconds: 21600, only_in_range: false });
  assert.equal(stored.view_choices.future, undefined);
  assert.deepEqual(first.errors, []);
  await first.context().close();

  // A new browser context has no local storage; a second server has another port.
  const other = await harness.serve(site.website);
  assert.notEqual(other.base, site.base);
  const page = await harness.openPage(other.base, 'past');
  assert.equal(await page.evaluate(() => window.localStorage.length), 0);
  assert.equal(await page.locator('#ansicht-past .konflikte-einblenden').isChecked(), true);
  assert.equal(await page.locator('#ansicht-past .zl-quelle').inputValue(), 'Windows-Aufgabenplanung');
  assert.equal(await page.locator('#ansicht-past .zl-aufgabe').inputValue(), 'Sicherung');
  assert.equal(await page.locator('#ansicht-past .zl-zoom button', { hasText: '6 Std.' }).getAttribute('aria-pressed'), 'true');
  assert.match(await page.locator('#ansicht-past .zeitleiste-legende').textContent(), /Konfliktzeitraum/);
  // The future timeline keeps its own switches.
  await showView(page, 'future');
  assert.equal(await page.locator('#ansicht-future .konflikte-einblenden').isChecked(), false);
  assert.equal(await page.locator('#ansicht-future .zl-quelle').inputValue(), '');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('column widths and hidden columns are stored and come back after a reload', async () => {
  const site = await harness.privateSite();
  const page = await harness.openPage(site.base, 'future');
  const head = (key) => page.locator(`#ansicht-future .zl-kopfzelle[data-column="${key}"]`);
  const before = (await head('info').boundingBox()).width;
  const handle = await head('info').locator('.spaltenrand').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2 + 40, handle.y + 10, { steps: 4 });
  await page.mouse.move(handle.x + handle.width / 2 + 80, handle.y + 10, { steps: 4 });
  await page.mouse.up();
  const width = Math.round(before + 80);
  assert.ok(Math.abs((await head('info').boundingBox()).width - width) <= 1);

  await page.click('#ansicht-future .spalten-knopf');
  const box = (key) => page.locator(`#ansicht-future .spaltenmenue input[data-column="${key}"]`);
  for (const key of ['date', 'start', 'source', 'info']) await box(key).uncheck();
  // The last visible column cannot be hidden.
  assert.equal(await box('track').isChecked(), true);
  assert.equal(await box('track').isDisabled(), true);
  await box('info').check();
  await page.keyboard.press('Escape');
  const rowColumns = () => page.$eval('#ansicht-future .zl-zeile.spur:not([hidden])',
    (row) => Array.from(row.children, (cell) => cell.className.replace(/.*zl-/, '')));
  assert.deepEqual(await rowColumns(), ['info', 'track']);
  const expected = { columnWidths: { info: width }, hiddenColumns: ['date', 'start', 'source'] };
  const stored = await waitForFile(path.join(site.data, 'ui-settings.json'),
    (doc) => JSON.stringify(doc.timelines.future) === JSON.stringify(expected), 'timeline state');
  assert.deepEqual(readJson(path.join(site.website, 'data', 'ui-settings.json')).timelines, stored.timelines);

  await page.reload();
  await waitForView(page, 'future');
  assert.deepEqual(await page.$$eval('#ansicht-future .zl-kopfzelle', (cells) => cells.map((cell) => cell.dataset.column)),
    ['info', 'track']);
  assert.ok(Math.abs((await head('info').boundingBox()).width - width) <= 1);
  assert.deepEqual(await page.evaluate(() => window.Planwarte.timeline.getState('future')), expected);
  assert.deepEqual(await rowColumns(), ['info', 'track']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a column change the server cannot store is reported in German and stays on the page', async () => {
  const site = await harness.privateSite();
  const page = await harness.openPage(site.base, 'past');
  // A folder in place of the settings file: the server cannot write it.
  const settings = path.join(site.data, 'ui-settings.json');
  rmSync(settings);
  mkdirSync(settings);
  await page.click('#ansicht-past .spalten-knopf');
  await page.locator('#ansicht-past .spaltenmenue input[data-column="source"]').uncheck();
  const notice = page.locator('#meldung.meldung-fehler');
  await notice.waitFor();
  assert.match(await notice.textContent(), /Spalteneinstellungen der Zeitleiste konnten nicht gespeichert werden/);
  assert.equal(await page.locator('#ansicht-past .zl-kopfzelle[data-column="source"]').count(), 0);
  assert.deepEqual(await page.evaluate(() => window.Planwarte.timeline.getState('past').hiddenColumns), ['source']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('both timelines fill the window at both sizes with a time scale in order', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, WIDE]) {
    const page = await harness.openPage((await harness.privateSite()).base, 'future', viewport);
    for (const view of ['future', 'past']) {
      await showView(page, view);
      const layout = await page.evaluate((v) => {
        const section = document.getElementById('ansicht-' + v);
        const scroller = section.querySelector('.zeitleiste-scroll').getBoundingClientRect();
        const scale = section.querySelector('.zeitskala').getBoundingClientRect();
        const marks = Array.from(section.querySelectorAll('.zeitmarke'), (label) => {
          const box = label.getBoundingClientRect();
          return { time: Number(label.dataset.zeit), middle: box.left + box.width / 2 };
        });
        const timeline = window.Planwarte.timeline.views.get(v);
        return {
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          bottomGap: window.innerHeight - scroller.bottom,
          scale: { left: scale.left, width: scale.width },
          marks, from: timeline.from, to: timeline.to,
          rows: section.querySelectorAll('.zl-zeile:not([hidden])').length,
        };
      }, view);
      assert.ok(layout.overflow <= 0, `${view}: wider than the window`);
      assert.ok(layout.bottomGap >= 0 && layout.bottomGap < 40, `${view}: the scroll area ends ${layout.bottomGap}px above the bottom`);
      assert.ok(layout.marks.length >= 3, `${view}: only ${layout.marks.length} time marks`);
      for (const mark of layout.marks) {
        const want = layout.scale.left + ((mark.time - layout.from) / (layout.to - layout.from)) * layout.scale.width;
        assert.ok(Math.abs(mark.middle - want) <= 1, `${view}: mark at ${mark.middle}, expected ${want}`);
      }
      assert.ok(layout.scale.width >= 360, `${view}: track only ${layout.scale.width}px wide`);
      assert.ok(layout.rows > 5 && layout.rows < 100, `${view}: ${layout.rows} lanes in the DOM`);
      await screenshot(page, `zeitleiste-${view}-${viewport.width}x${viewport.height}`);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('a machine with a thousand tasks: lanes, load lane and scrolling stay whole', async () => {
  const site = await harness.privateSite();
  // A thousand tasks, each running every six hours for a week, half an hour
  // long, starting a minute apart: 28,000 future runs.
  const first = seconds(siteData('zeitplan.json')[0].start.slice(0, 10) + 'T00:00:00');
  const rows = [];
  for (let run = 0; run < 28; run += 1) {
    for (let task = 0; task < 1000; task += 1) {
      const start = first + run * 6 * 3600 + task * 60;
      rows.push({
        start: new Date(start * 1000).toISOString().slice(0, 19), in_seconds: 0, minimum_duration_seconds: 1800,
        maximum_duration_seconds: 1800, average_duration_seconds: 1800, median_duration_seconds: 1800, p90_duration_seconds: 1800,
        concurrency_count: 30, concurrency_at: '', concurrency_tasks: '', conflict_check: 'Geprüft',
        source: task % 2 ? 'Windows-Aufgabenplanung' : 'Z-Cron', task_name: `Aufgabe ${String(task + 1).padStart(4, '0')}`,
        trigger: 'Täglich', action: 'x.exe', note: '', task_id: `last:${task}`, trigger_index: 0, trigger_id: '', trigger_boundary: '',
      });
    }
  }
  rows.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
  writeFileSync(path.join(site.website, 'data', 'zeitplan.json'), JSON.stringify(rows));
  rmSync(path.join(site.website, 'data', 'seite', 'zeitplan.json'));
  const page = await harness.openPage(site.base, 'future', WIDE);
  assert.match(await page.locator('#ansicht-future .zeitleiste-zahl').textContent(), /^1\.000 Aufgaben · 28\.000 Läufe/);
  assert.equal(Number(await page.locator('#ansicht-future canvas.last-leinwand').getAttribute('data-spitze')), peakOf('future', rows));
  const inDom = await page.$$eval('#ansicht-future .zl-zeile', (items) => items.length);
  assert.ok(inDom < 100, `${inDom} lanes in the DOM`);
  await page.evaluate(() => {
    const scroller = document.querySelector('#ansicht-future .zeitleiste-scroll');
    scroller.scrollTop = scroller.scrollHeight;
  });
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#ansicht-future .zl-zeile.spur:not([hidden]) .lauf-name'))
    .some((name) => name.textContent === 'Aufgabe 1000'));
  await page.locator('#ansicht-future .zl-quelle').selectOption('Z-Cron');
  assert.match(await page.locator('#ansicht-future .zeitleiste-zahl').textContent(), /^500 Aufgaben · 14\.000 Läufe/);
  assert.equal(Number(await page.locator('#ansicht-future canvas.last-leinwand').getAttribute('data-spitze')),
    peakOf('future', rows.filter((row) => row.source === 'Z-Cron')));
  await screenshot(page, 'zeitleiste-future-1000-aufgaben-1920x1080');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
