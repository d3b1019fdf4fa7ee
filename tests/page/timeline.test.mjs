// The two timelines of the report page (views "future" and "past") in a real
// browser over Planwarte's own report server: where bars sit on the 24-hour
// track, their minimum width, unmeasured runs, runs above the concurrency
// limit, the tooltip, conflict bands, and the column layout stored in
// ui-settings.json. A bar's data-lauf is the index of its run in the view's
// data file, which is how the tests find the rows they check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { PageHarness, readJson, screenshot, showView, siteData, waitForFile, waitForView } from './support.mjs';

const DAY = 86400;
const WIDE = { width: 1920, height: 1080 };
const EXPORTS = { future: 'zeitplan', past: 'verlauf' };
const AREAS = { future: 'Zukunft', past: 'Vergangenheit' };

const harness = new PageHarness();
let shared;

before(async () => {
  await harness.start();
  shared = await harness.privateSite();
});

after(() => harness.finish());

function clock(text) {
  return Number(text.slice(11, 13)) * 3600 + Number(text.slice(14, 16)) * 60 + Number(text.slice(17, 19));
}

function germanStamp(text) {
  return `${text.slice(8, 10)}.${text.slice(5, 7)}.${text.slice(0, 4)} ${text.slice(11, 19)}`;
}

function plusDays(isoDate, days) {
  return new Date(Date.parse(isoDate + 'T00:00:00Z') + days * DAY * 1000).toISOString().slice(0, 10);
}

// Where a run's bar must be, in pixels of the track: at its start time of
// day, as long as its duration but cut at 24:00, never narrower than the
// minimum (then moved left so it still ends by 24:00).
function expectedBar(start, seconds, track, minimum) {
  const offset = clock(start);
  const width = seconds === null ? minimum : Math.max(minimum, (Math.min(seconds, DAY - offset) / DAY) * track);
  return { left: Math.min((offset / DAY) * track, track - width), width };
}

function pastSeconds(row) {
  if (typeof row.duration_seconds === 'number') return row.duration_seconds;
  if (row.end) return (Date.parse(row.end + 'Z') - Date.parse(row.start + 'Z')) / 1000;
  return null;
}

// Scrolls the timeline from the top until the run's bar is fully in view below the sticky header.
async function revealRun(page, view, run) {
  const found = await page.evaluate(async ({ view, run }) => {
    const scroller = document.querySelector(`#ansicht-${view} .zeitleiste-scroll`);
    const head = scroller.querySelector('.zeitleiste-kopf');
    const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    scroller.scrollTop = 0;
    await frames();
    for (;;) {
      const bar = scroller.querySelector(`.tag-balken[data-lauf="${run}"]`);
      if (bar && !bar.closest('[hidden]')) {
        const box = bar.getBoundingClientRect();
        if (box.top >= head.getBoundingClientRect().bottom && box.bottom <= scroller.getBoundingClientRect().bottom) return true;
      }
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) return false;
      scroller.scrollTop += Math.max(20, Math.floor((scroller.clientHeight - head.offsetHeight) / 2));
      await frames();
    }
  }, { view, run });
  assert.ok(found, `${view}: the bar of run ${run} never came into view`);
}

async function barBox(page, view, run) {
  return page.evaluate(({ view, run }) => {
    const bar = document.querySelector(`#ansicht-${view} .tag-balken[data-lauf="${run}"]`);
    const track = bar.parentElement.getBoundingClientRect();
    const box = bar.getBoundingClientRect();
    return {
      left: box.left - track.left, width: box.width, track: track.width, classes: bar.className,
      label: bar.getAttribute('aria-label'), row: bar.closest('.zl-zeile').textContent,
    };
  }, { view, run });
}

// Every bar in the DOM with its run index and classes.
async function renderedBars(page, view) {
  return page.$$eval(`#ansicht-${view} .zl-zeile:not([hidden]) .tag-balken`, (bars) => bars.map((bar) => ({
    run: Number(bar.dataset.lauf), over: bar.classList.contains('ueber-grenze'), width: bar.getBoundingClientRect().width,
  })));
}

// Changes one of the global view settings through the settings dialog and
// waits until it is stored and applied.
async function changeSetting(page, site, key, value) {
  await page.click('#einstellungen-knopf');
  const input = page.locator('#einstellung-' + key);
  if (key === 'future_duration_mode') {
    await input.selectOption(value);
  } else {
    await input.fill(String(value));
    await input.dispatchEvent('change');
  }
  await page.locator('#einstellungen-status', { hasText: 'Gespeichert.' }).waitFor();
  await waitForFile(path.join(site.data, 'ui-settings.json'), (doc) => doc[key] === value, key);
  await page.keyboard.press('Escape');
}

// A past run from 23:30 to 00:30 on the newest history day, placed where the
// newest-first history file keeps it.
function addMidnightRun(site) {
  const file = path.join(site.website, 'data', 'verlauf.json');
  const rows = readJson(file);
  const newest = rows[0].start.slice(0, 10);
  const start = `${plusDays(newest, -1)}T23:30:00`;
  const run = Object.assign({}, rows[0], {
    start, end: `${newest}T00:30:00`, duration_seconds: 3600, task_name: 'Nachtlauf über Mitternacht',
    concurrency_count: 1, concurrency_at: start, concurrency_tasks: 'Nachtlauf über Mitternacht',
  });
  const at = rows.findIndex((row) => row.start < start);
  rows.splice(at < 0 ? rows.length : at, 0, run);
  writeFileSync(file, JSON.stringify(rows));
  // Without its compact copy the page reads the export changed here.
  rmSync(path.join(site.website, 'data', 'seite', 'verlauf.json'));
  return rows.indexOf(run);
}

test('bars sit at their start time, as long as their duration, and day rows count the runs', async () => {
  const site = await harness.privateSite();
  const midnightRun = addMidnightRun(site);
  const future = readJson(path.join(site.website, 'data', 'zeitplan.json'));
  const past = readJson(path.join(site.website, 'data', 'verlauf.json'));
  const longest = (rows, seconds) => rows.reduce((best, row, index) =>
    (seconds(row) !== null && (best < 0 || seconds(row) > seconds(rows[best])) ? index : best), -1);
  const mean = (row) => (typeof row.average_duration_seconds === 'number' ? row.average_duration_seconds : null);
  const cases = [
    { view: 'future', rows: future, run: longest(future, mean), seconds: mean, why: 'longest mean duration' },
    { view: 'future', rows: future, run: 0, seconds: mean, why: 'first future run' },
    { view: 'past', rows: past, run: longest(past, pastSeconds), seconds: pastSeconds, why: 'longest past run' },
    { view: 'past', rows: past, run: midnightRun, seconds: pastSeconds, why: 'run past midnight' },
  ];
  const page = await harness.openPage(site.base, 'future', WIDE);
  const boxes = [];
  for (const item of cases) {
    await showView(page, item.view);
    await revealRun(page, item.view, item.run);
    const box = await barBox(page, item.view, item.run);
    boxes.push(box);
    const row = item.rows[item.run];
    const want = expectedBar(row.start, item.seconds(row), box.track, 5);
    assert.ok(Math.abs(box.left - want.left) <= 1, `${item.why}: left ${box.left}, expected ${want.left}`);
    assert.ok(Math.abs(box.width - want.width) <= 1, `${item.why}: width ${box.width}, expected ${want.width}`);
    assert.ok(box.row.includes(row.task_name) && box.row.includes(row.start.slice(11, 19)), `${item.why}: ${box.row}`);
  }
  // The long runs are drawn to scale, not at the minimum width.
  assert.ok(boxes[0].width > 20 && boxes[2].width > 20, `long runs: ${boxes[0].width}px, ${boxes[2].width}px`);
  const midnight = boxes[3];
  assert.ok(Math.abs(midnight.left + midnight.width - midnight.track) <= 1, 'the run past midnight ends at 24:00');

  // Day rows: future days in order from the scan on, past days newest first.
  for (const [view, rows] of [['future', future], ['past', past]]) {
    await page.evaluate((v) => { document.querySelector(`#ansicht-${v} .zeitleiste-scroll`).scrollTop = 0; }, view);
    const days = rows.map((row) => row.start.slice(0, 10)).sort();
    const first = view === 'future' ? days[0] : days[days.length - 1];
    const header = page.locator(`#ansicht-${view} .tag[data-day="${first}"]`);
    const count = rows.filter((row) => row.start.startsWith(first)).length;
    assert.equal(await header.locator('.tag-anzahl').textContent(),
      `${new Intl.NumberFormat('de-DE').format(count)} ${count === 1 ? 'Lauf' : 'Läufe'}`);
    const top = await page.$$eval(`#ansicht-${view} .tag:not([hidden])`,
      (rowsShown) => rowsShown.sort((a, b) => a.offsetTop - b.offsetTop)[0].dataset.day);
    assert.equal(top, first, `${view}: first day row`);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('short and unmeasured runs keep the minimum width; unmeasured ones are marked and labelled', async () => {
  const site = await harness.privateSite();
  const page = await harness.openPage(site.base, 'future');
  await changeSetting(page, site, 'minimum_pixels', 12);
  const cases = [
    { view: 'future', run: siteData('zeitplan.json').findIndex((row) => row.average_duration_seconds === '') },
    { view: 'past', run: siteData('verlauf.json').findIndex((row) => row.duration_seconds === '' && row.end === '') },
  ];
  for (const { view, run } of cases) {
    assert.ok(run >= 0, `${view}: the sample machine has an unmeasured run`);
    await showView(page, view);
    await page.locator(`#ansicht-${view} .zeitleiste-hinweis`, { hasText: 'Mindestbreite 12 px' }).waitFor();
    await revealRun(page, view, run);
    const box = await barBox(page, view, run);
    assert.ok(Math.abs(box.width - 12) <= 0.5, `${view}: unmeasured marker is ${box.width}px wide`);
    assert.match(box.classes, /\bohne-messung\b/);
    assert.match(box.label, /ohne Messung/);
    assert.match(box.row, /ohne Messung/);
    const measured = (await renderedBars(page, view)).filter((bar) => bar.run !== run);
    assert.ok(measured.length > 0 && measured.every((bar) => bar.width >= 11.5), `${view}: a bar below 12px`);
  }
  await screenshot(page, 'zeitleiste-ohne-messung');

  // The duration figure of future bars follows the setting.
  const future = siteData('zeitplan.json');
  const run = future.reduce((best, row, index) => (typeof row.maximum_duration_seconds === 'number' &&
    (best < 0 || row.maximum_duration_seconds > future[best].maximum_duration_seconds) ? index : best), -1);
  await changeSetting(page, site, 'future_duration_mode', 'maximum');
  await showView(page, 'future');
  await page.locator('#ansicht-future .zeitleiste-hinweis', { hasText: '„Maximum“' }).waitFor();
  await revealRun(page, 'future', run);
  const box = await barBox(page, 'future', run);
  const want = expectedBar(future[run].start, future[run].maximum_duration_seconds, box.track, 12);
  assert.ok(Math.abs(box.width - want.width) <= 1, `maximum: width ${box.width}, expected ${want.width}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('bars of runs above the concurrency limit are highlighted, following the limit', async () => {
  const site = await harness.privateSite();
  const rows = siteData('verlauf.json');
  const page = await harness.openPage(site.base, 'past');
  for (const limit of [1, 2]) {
    await changeSetting(page, site, 'concurrency_limit', limit);
    const run = rows.findIndex((row) => row.concurrency_count === limit + 1);
    assert.ok(run >= 0, `a past run with ${limit + 1} tasks at once`);
    await revealRun(page, 'past', run);
    const bars = await renderedBars(page, 'past');
    assert.ok(bars.some((bar) => bar.over), `limit ${limit}: nothing highlighted`);
    assert.ok(bars.some((bar) => !bar.over), `limit ${limit}: everything highlighted`);
    for (const bar of bars) {
      const count = rows[bar.run].concurrency_count;
      assert.equal(bar.over, typeof count === 'number' && count > limit, `limit ${limit}, run ${bar.run} (${count})`);
    }
    assert.match(await page.locator('#ansicht-past .zeitleiste-legende').textContent(),
      new RegExp(`mehr als ${limit} Aufgaben? gleichzeitig`));
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the tooltip of a bar names the run, its times and the tasks running at the same moment', async () => {
  const rows = siteData('verlauf.json');
  const run = rows.findIndex((row) => typeof row.concurrency_count === 'number' && row.concurrency_count >= 3 &&
    typeof row.duration_seconds === 'number');
  assert.ok(run >= 0);
  const row = rows[run];
  const page = await harness.openPage(shared.base, 'past', WIDE);
  await revealRun(page, 'past', run);
  const bar = page.locator(`#ansicht-past .tag-balken[data-lauf="${run}"]`);
  const tip = page.locator('#ansicht-past .zeitleiste-tipp');
  await bar.hover();
  await tip.waitFor({ state: 'visible' });
  assert.equal(await tip.getAttribute('role'), 'tooltip');
  const text = await tip.textContent();
  for (const part of [row.task_name, germanStamp(row.start), germanStamp(row.end),
    `${row.concurrency_count} Aufgaben um ${row.concurrency_at.slice(11, 19)}`,
    ...row.concurrency_tasks.split(';').map((name) => name.trim())]) {
    assert.ok(text.includes(part), `tooltip lacks "${part}": ${text}`);
  }
  await screenshot(page, 'zeitleiste-tipp-1920x1080');
  await page.mouse.move(5, 5);
  await tip.waitFor({ state: 'hidden' });

  // From the keyboard: focus shows it, the arrow keys move to the next run, Escape hides it.
  await bar.focus();
  await tip.waitFor({ state: 'visible' });
  assert.equal(await bar.getAttribute('aria-describedby'), await tip.getAttribute('id'));
  await page.keyboard.press('ArrowDown');
  const next = await page.evaluate(() => document.activeElement.dataset.lauf);
  assert.ok(next !== undefined && next !== String(run), 'ArrowDown moves to another run');
  assert.ok((await tip.textContent()).includes(rows[Number(next)].task_name));
  await page.keyboard.press('Escape');
  await tip.waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('conflict windows of the timeline\'s own area are shaded on their days, cut at midnight', async () => {
  const site = await harness.privateSite();
  const file = path.join(site.website, 'data', 'konfliktzeitraeume.json');
  const windows = readJson(file);
  const newestPast = siteData('verlauf.json')[0].start.slice(0, 10);
  const firstFuture = siteData('zeitplan.json')[0].start.slice(0, 10);
  const extra = (area, start, end) => ({
    area, start, end, peak_count: 2, peak_at: start, duration_seconds: (Date.parse(end) - Date.parse(start)) / 1000,
    run_count: 2, sources: '', tasks: '', peak_tasks: '', task_items: [],
  });
  // A future window on the newest past day must not show in the past timeline, and a
  // past window from 23:00 the day before shows from 0:00 on that day.
  windows.push(extra('Zukunft', `${newestPast}T03:00:00`, `${newestPast}T04:00:00`));
  windows.push(extra('Vergangenheit', `${plusDays(newestPast, -1)}T23:00:00`, `${newestPast}T01:30:00`));
  writeFileSync(file, JSON.stringify(windows));

  const page = await harness.openPage(site.base, 'future', WIDE);
  for (const [view, day] of [['future', firstFuture], ['past', newestPast]]) {
    await showView(page, view);
    await page.evaluate((v) => { document.querySelector(`#ansicht-${v} .zeitleiste-scroll`).scrollTop = 0; }, view);
    assert.equal(await page.locator(`#ansicht-${view} .konfliktband`).count(), 0, 'no bands before the box is ticked');
    await page.locator(`#ansicht-${view} .konflikte-einblenden`).check();
    const layer = page.locator(`#ansicht-${view} .konfliktschicht[data-day="${day}"]`);
    await layer.waitFor({ state: 'attached' });
    const bands = await layer.locator('.konfliktband').evaluateAll((items) => items.map((band) => {
      const track = band.parentElement.getBoundingClientRect();
      const box = band.getBoundingClientRect();
      return { left: box.left - track.left, width: box.width, track: track.width };
    }));
    const expected = windows.filter((item) => item.area === AREAS[view] &&
      item.start.slice(0, 10) <= day && item.end.slice(0, 10) >= day).map((item) => {
      const from = item.start.slice(0, 10) < day ? 0 : clock(item.start);
      const to = item.end.slice(0, 10) > day ? DAY : clock(item.end);
      return { from, to };
    }).sort((a, b) => a.from - b.from);
    assert.ok(expected.length > 0, `${view}: windows on ${day}`);
    bands.sort((a, b) => a.left - b.left);
    assert.equal(bands.length, expected.length, `${view}: bands on ${day}`);
    expected.forEach((item, index) => {
      const band = bands[index];
      assert.ok(Math.abs(band.left - (item.from / DAY) * band.track) <= 1, `${view}: band ${index} at ${band.left}`);
      const width = Math.max(2, ((item.to - item.from) / DAY) * band.track);
      assert.ok(Math.abs(band.width - width) <= 1, `${view}: band ${index} is ${band.width}px, expected ${width}`);
    });
    await screenshot(page, `zeitleiste-${view}-konflikte-1920x1080`);
    await page.locator(`#ansicht-${view} .konflikte-einblenden`).uncheck();
    assert.equal(await page.locator(`#ansicht-${view} .konfliktband`).count(), 0, 'bands hidden again');
  }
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
  const rowColumns = () => page.$eval('#ansicht-future .zl-zeile.lauf:not([hidden])',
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

test('both timelines fill the window at both sizes with a complete hour scale', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, WIDE]) {
    const page = await harness.openPage(shared.base, 'future', viewport);
    for (const view of ['future', 'past']) {
      await showView(page, view);
      const layout = await page.evaluate((v) => {
        const section = document.getElementById('ansicht-' + v);
        const scroller = section.querySelector('.zeitleiste-scroll').getBoundingClientRect();
        const scale = section.querySelector('.zl-kopfzelle .spur-innen').getBoundingClientRect();
        const hours = Array.from(section.querySelectorAll('.stunde'), (label) => {
          const box = label.getBoundingClientRect();
          return { text: label.textContent, middle: box.left + box.width / 2 };
        });
        return {
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          bottomGap: window.innerHeight - scroller.bottom,
          scale: { left: scale.left, width: scale.width },
          hours,
          rows: section.querySelectorAll('.zl-zeile:not([hidden])').length,
        };
      }, view);
      assert.ok(layout.overflow <= 0, `${view}: wider than the window`);
      assert.ok(layout.bottomGap >= 0 && layout.bottomGap < 40, `${view}: the scroll area ends ${layout.bottomGap}px above the bottom`);
      assert.deepEqual(layout.hours.map((hour) => hour.text), Array.from({ length: 25 }, (_, h) => String(h)));
      layout.hours.forEach((hour, h) => {
        const want = layout.scale.left + (h / 24) * layout.scale.width;
        assert.ok(Math.abs(hour.middle - want) <= 1, `${view}: label ${h} at ${hour.middle}, expected ${want}`);
      });
      assert.ok(layout.scale.width >= 360, `${view}: track only ${layout.scale.width}px wide`);
      // Only the rows in view are built.
      assert.ok(layout.rows > 10 && layout.rows < 100, `${view}: ${layout.rows} rows in the DOM`);
      await screenshot(page, `zeitleiste-${view}-${viewport.width}x${viewport.height}`);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});
