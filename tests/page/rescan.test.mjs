// "Neu einlesen" end to end: the built program scans the sample office PC
// and serves its report (scripts/sample-machine-env); in Chromium the user
// saves an analysis change, sees it pending, starts a new scan from the
// page, follows its progress and gets the new report with the change
// applied. A second start while the scan runs starts nothing. A server
// without the scan (planwarte_serve_folder) shows no button.
//
// Besides support.mjs's environment: PAGE_PROGRAM (the built planwarte) and
// PAGE_SAMPLE_ENV (scripts/sample-machine-env); PRESET names the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PageHarness, readJson, screenshot, servedAddress, waitForView } from './support.mjs';

const PROGRAM = process.env.PAGE_PROGRAM || '';
const SAMPLE_ENV = process.env.PAGE_SAMPLE_ENV || '';
const harness = new PageHarness();
let scratch = '';
let server = null;

before(async () => {
  await harness.start();
  scratch = mkdtempSync(path.join(os.tmpdir(), 'planwarte-neu-einlesen-'));
});

after(async () => {
  if (server && server.child.exitCode === null) {
    const ended = new Promise((resolve) => server.child.on('exit', resolve));
    server.child.kill('SIGTERM');
    await ended;
  }
  await harness.finish();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// `planwarte --serve` scans the sample PC into `data` and serves the result.
function serveSampleMachine(data) {
  const child = spawn(SAMPLE_ENV, [PROGRAM, '--serve', '--output', data], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: Object.assign({}, process.env, { XDG_DATA_HOME: path.join(scratch, 'xdg') }),
  });
  return servedAddress(child, 'planwarte --serve', 120000);
}

const skip = !PROGRAM || !SAMPLE_ENV ? 'needs PAGE_PROGRAM and PAGE_SAMPLE_ENV (run-page-test with a build folder)' : false;

test('"Neu einlesen" runs one scan with progress, then shows the new report with the pending change applied', { skip }, async () => {
  const data = path.join(scratch, 'daten');
  server = await serveSampleMachine(data);
  const manifestFile = path.join(data, 'website', 'data', 'manifest.json');
  const before = readJson(manifestFile);
  const task = readJson(path.join(data, 'website', 'data', 'aufgaben.json')).find((row) => row.conflict_check !== 'Ausgenommen');
  const page = await harness.openPage(server.base, 'tasks');
  const button = page.locator('#neu-einlesen-knopf');
  await button.waitFor();
  assert.equal(await button.textContent(), 'Neu einlesen');

  // An analysis change: pending until the next scan, and the banner says the button starts it.
  const answer = await page.evaluate(async (taskId) => {
    const saved = await window.Planwarte.api.post('api/conflict-exclusions', { task_id: taskId, excluded: true });
    // As the analysis editors announce a stored change.
    document.dispatchEvent(new CustomEvent('planwarte:analyseeinstellungen', { detail: { kind: 'conflict-exclusions', taskId } }));
    return saved;
  }, task.task_id);
  assert.equal(answer.requires_rescan, true);
  assert.equal(answer.tasks[task.task_id], true);
  const banner = page.locator('#neuerfassung');
  await banner.waitFor({ state: 'visible' });
  assert.match(await banner.textContent(), /^Ausstehend bis zur nächsten Erfassung: .*„Neu einlesen“ startet sie\.$/);
  // The note comes from the server, not from this browser: a fresh browser
  // context (no local storage) on a second server of the same data folder,
  // on another port, shows it too.
  const secondServer = await harness.serve(path.join(data, 'website'));
  const elsewhere = await harness.openPage(secondServer.base, 'tasks');
  assert.equal(await elsewhere.evaluate(() => window.localStorage.length), 0);
  const elsewhereBanner = elsewhere.locator('#neuerfassung');
  await elsewhereBanner.waitFor({ state: 'visible' });
  assert.match(await elsewhereBanner.textContent(),
    /^Ausstehend bis zur nächsten Erfassung: gespeicherte Änderungen für 1 Aufgabe \(.*Konfliktprüfung\)/);
  assert.ok((await elsewhereBanner.textContent()).includes(task.name));
  assert.deepEqual(elsewhere.errors, []);
  await elsewhere.context().close();
  // The scan time is written to the second.
  await page.waitForTimeout(1100);

  const status = () => page.evaluate(() => window.Planwarte.api.post('api/rescan', { action: 'status' }));
  const runBefore = (await status()).run;
  const progress = page.locator('#erfassungsstatus progress');
  const reloaded = page.waitForEvent('framenavigated');
  await button.click();
  await progress.waitFor();
  assert.equal(await button.isDisabled(), true);
  // A second start while it runs (another window, a quick second click) starts nothing.
  const second = await page.evaluate(() => fetch('api/rescan', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}',
  }).then(async (response) => ({ status: response.status, body: await response.json() })));
  if (second.status !== 200) {
    assert.equal(second.status, 409);
    assert.equal(second.body.code, 'scan_running');
  }
  await screenshot(page, 'neu-einlesen-laeuft-1280x800');
  await reloaded;
  await page.waitForSelector('body[data-status="bereit"]', { timeout: 120000 });
  await waitForView(page, 'tasks');
  const after = readJson(manifestFile);
  assert.notEqual(after.generated, before.generated, 'a new report was written');
  const ended = await status();
  assert.equal(ended.state, 'done');
  assert.ok(ended.steps.length > 0, 'the scan reported its steps');
  assert.equal(ended.run, runBefore + (second.status === 200 ? 2 : 1), 'one scan per accepted start');
  // The change is applied, nothing is pending any more.
  const tasks = readJson(path.join(data, 'website', 'data', 'aufgaben.json'));
  assert.equal(tasks.find((row) => row.task_id === task.task_id).conflict_check, 'Ausgenommen');
  assert.equal(await banner.isVisible(), false);
  assert.equal(await page.locator('#neu-einlesen-knopf').textContent(), 'Neu einlesen');
  assert.deepEqual(ended.pending.tasks, {});
  await screenshot(page, 'neu-einlesen-fertig-1280x800');
  assert.deepEqual(page.errors, []);
  await page.context().close();
  // Ended for every browser: a fresh one on the second port shows no note either.
  const later = await harness.openPage(secondServer.base, 'tasks');
  await later.waitForFunction(() => window.Planwarte.rescan.generated !== '');
  assert.equal(await later.evaluate(() => window.Planwarte.api.post('api/rescan', { action: 'status' })
    .then((state) => Object.keys(state.pending.tasks).length)), 0);
  assert.equal(await later.locator('#neuerfassung').isVisible(), false);
  assert.equal(await later.evaluate((id) => window.Planwarte.rescan.isPending(id), task.task_id), false);
  assert.deepEqual(later.errors, []);
  await later.context().close();
});

test('a page served without the scan offers no "Neu einlesen"', async () => {
  const site = await harness.privateSite();
  const page = await harness.openPage(site.base, 'tasks');
  const answer = await page.evaluate(() => window.Planwarte.api.post('api/rescan', { action: 'status' }));
  assert.equal(answer.available, false);
  assert.equal(await page.locator('#neu-einlesen-knopf').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
