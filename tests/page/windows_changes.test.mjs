// Changing Windows tasks from the report page, end to end: the built program
// scans the sample office PC and serves its report with the real change
// service (scripts/sample-machine-env: the worker runs as a child process
// against the stand-in schtasks.exe and a task store of this test's own).
// In Chromium the user renames a task, edits its Windows settings and
// applies an optimisation proposal; the next scan of the same store shows
// the changes. A server without the change service explains itself.
//
// Besides support.mjs's environment: PAGE_PROGRAM (the built planwarte) and
// PAGE_SAMPLE_ENV (scripts/sample-machine-env); PRESET names the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PageHarness, readJson, screenshot, servedAddress, showView } from './support.mjs';

const PROGRAM = process.env.PAGE_PROGRAM || '';
const SAMPLE_ENV = process.env.PAGE_SAMPLE_ENV || '';
const harness = new PageHarness();
const running = new Set();
let scratch = '';

before(async () => {
  await harness.start();
  scratch = mkdtempSync(path.join(os.tmpdir(), 'planwarte-aenderungen-'));
});

after(async () => {
  for (const server of running) await stopServer(server);
  await harness.finish();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// `planwarte --serve` scans the sample PC into `data` (a scan always comes
// first) and serves the result with the change service; resolves when it
// prints its address.
function serveSampleMachine(data, store) {
  const child = spawn(SAMPLE_ENV, [PROGRAM, '--serve', '--output', data], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: Object.assign({}, process.env, {
      PLANWARTE_SAMPLE_TASK_STORE: store,
      XDG_DATA_HOME: path.join(scratch, 'xdg'),
    }),
  });
  return servedAddress(child, 'planwarte --serve', 120000).then((server) => {
    running.add(server);
    return server;
  });
}

function stopServer(server) {
  running.delete(server);
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) {
      resolve();
      return;
    }
    server.child.removeAllListeners('exit');
    server.child.on('exit', () => resolve());
    server.child.kill('SIGTERM');
  });
}

async function post(base, route, body) {
  const response = await fetch(base + route.slice(1), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  return { status: response.status, answer: await response.json() };
}

// Activates the row of one task, found by the search field when `search`
// is given (the catalog's few rows are all in reach without one).
async function activateRow(page, view, index, search) {
  if (search) {
    const field = page.locator(`#ansicht-${view} input.suche`);
    await field.fill(search);
    await field.press('Enter');
  }
  const row = page.locator(`#ansicht-${view} [role=row].zeile[data-row="${index}"]:not([hidden])`);
  await row.waitFor();
  await row.click();
  return row;
}

async function statusOf(dialog, kind) {
  const status = dialog.locator(`.uebernahme-status.${kind}`);
  await status.waitFor({ timeout: 60000 });
  return status.textContent();
}

async function focusInside(page, id) {
  return page.evaluate((dialogId) => document.getElementById(dialogId).contains(document.activeElement), id);
}

const OLD_FULL = '\\Migration Dateiserver';
const NEW_NAME = 'Dateiserver-Umzug';
const NEW_FULL = '\\Dateiserver-Umzug';

test('rename, settings and an optimisation proposal change the sample PC, and the next scan shows them',
  { skip: !PROGRAM || !SAMPLE_ENV ? 'PAGE_PROGRAM or PAGE_SAMPLE_ENV not set' : false }, async () => {
    const data = path.join(scratch, 'daten');
    const store = path.join(scratch, 'aufgabenablage');
    const server = await serveSampleMachine(data, store);
    const website = path.join(data, 'website');
    const catalogBefore = readJson(path.join(website, 'data', 'windows-aufgaben-umbenennen.json'));
    const scheduleBefore = readJson(path.join(website, 'data', 'zeitplan.json'));
    const manifest = readJson(path.join(website, 'data', 'manifest.json'));
    const index = catalogBefore.findIndex((row) => row.full_name === OLD_FULL);
    assert.ok(index >= 0, 'the sample PC has the task to rename');
    const oldId = catalogBefore[index].task_id;

    const page = await harness.openPage(server.base, 'rename');
    await activateRow(page, 'rename', index);
    const rename = page.locator('#umbenennen-dialog');
    await rename.waitFor({ state: 'visible' });
    assert.equal(await rename.getAttribute('role'), 'dialog');
    assert.equal(await rename.getAttribute('aria-modal'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'umbenennen-name');
    assert.equal(await rename.locator('#umbenennen-bisher').textContent(), OLD_FULL);
    assert.equal(await rename.getByLabel('Neuer Name').inputValue(), 'Migration Dateiserver');
    const name = rename.getByLabel('Neuer Name');
    const confirmation = rename.getByLabel('Sicherheitsbestätigung');
    const expected = rename.locator('#umbenennen-soll code');

    // What to type follows the name field; a text that differs is refused by the server.
    await name.fill(NEW_NAME);
    assert.equal(await expected.textContent(), `${OLD_FULL} => ${NEW_FULL}`);
    await confirmation.fill(`${OLD_FULL} -> ${NEW_FULL}`);
    await rename.getByRole('button', { name: 'Umbenennen', exact: true }).click();
    let text = await statusOf(rename, 'fehler');
    assert.match(text, /^Die Sicherheitsbestätigung stimmt nicht mit der Umbenennung überein\./);
    assert.ok(text.includes(`Erwartet wird genau: ${OLD_FULL} => ${NEW_FULL}`), text);
    assert.equal(await confirmation.getAttribute('aria-invalid'), 'true');
    await screenshot(page, 'umbenennen-bestaetigung-falsch-1280x800');

    // Names that are taken: in the same folder Windows has the target already;
    // in another folder a live task carries it. Both offer the server's suggestion.
    const clashes = [
      { name: 'Teams-Cache leeren', message: 'Windows meldet bereits eine Aufgabe am neuen Zielpfad.' },
      { name: 'Scheduled', message: 'Der Name wird bereits in einem anderen Windows-Aufgabenordner verwendet.' },
    ];
    for (const clash of clashes) {
      await name.fill(clash.name);
      await confirmation.fill(await expected.textContent());
      await rename.getByRole('button', { name: 'Umbenennen', exact: true }).click();
      text = await statusOf(rename, 'fehler');
      assert.ok(text.startsWith(clash.message), `${clash.name}: ${text}`);
      const offer = rename.getByRole('button', { name: `Vorschlag übernehmen: ${clash.name} (2)` });
      await offer.waitFor();
      if (clash.name === 'Scheduled') await screenshot(page, 'umbenennen-vorschlag-1280x800');
      await offer.click();
      assert.equal(await name.inputValue(), `${clash.name} (2)`);
      assert.equal(await expected.textContent(), `${OLD_FULL} => \\${clash.name} (2)`);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'umbenennen-bestaetigung');
    }

    // The rename itself: the row in the table takes the new name and id.
    await name.fill(NEW_NAME);
    await confirmation.fill(`${OLD_FULL} => ${NEW_FULL}`);
    await rename.getByRole('button', { name: 'Umbenennen', exact: true }).click();
    text = await statusOf(rename, 'erfolg');
    assert.ok(text.includes(`Vorher: ${OLD_FULL}`) && /Sicherung: .*task-renames/.test(text), text);
    assert.equal(await rename.locator('#umbenennen-bisher').textContent(), NEW_FULL);
    assert.equal(await focusInside(page, 'umbenennen-dialog'), true, 'the focus stays in the dialog');
    await screenshot(page, 'umbenennen-erfolg-1280x800');
    const renamedRow = page.locator(`#ansicht-rename [role=row].zeile[data-row="${index}"]`);
    assert.equal(await renamedRow.locator('[data-key="name"]').textContent(), NEW_NAME);
    assert.equal(await renamedRow.locator('[data-key="full_name"]').textContent(), NEW_FULL);
    const newId = 'windows:\\dateiserver-umzug';
    assert.equal(await renamedRow.locator('[data-key="task_id"]').textContent(), newId);
    assert.equal(await page.locator('#neuerfassung').isVisible(), true);

    // On to the Windows settings of the renamed task.
    await rename.getByRole('button', { name: 'Windows-Einstellungen …' }).click();
    const editor = page.locator('#wae-dialog');
    await editor.waitFor({ state: 'visible' });
    assert.equal(await rename.isVisible(), false);
    await editor.locator('.wae-formular:not([hidden])').waitFor();
    await page.waitForFunction(() => document.activeElement === document.querySelector('#wae-dialog textarea'));
    assert.ok((await editor.locator('#wae-untertitel').textContent()).startsWith(NEW_FULL));
    assert.equal(await editor.locator('#wae-bestaetigung-soll code').textContent(), NEW_FULL);
    const description = editor.getByLabel('Beschreibung');
    const before = await description.inputValue();
    assert.ok(await editor.getByLabel('Wiederholungsintervall').count() >= 1);
    assert.equal(await editor.getByLabel('Ausführung bei Bedarf zulassen').isChecked(), true);
    await description.fill('Umzug am Freitag');
    await editor.getByLabel('Priorität').fill('6');
    await editor.locator('.dialog-inhalt').evaluate((body) => { body.scrollTop = 0; });
    await screenshot(page, 'windows-einstellungen-1280x800');
    const sent = page.waitForRequest((request) => request.url().endsWith('/api/windows-task-settings') &&
      JSON.parse(request.postData()).action === 'apply');
    await editor.getByLabel('Sicherheitsbestätigung').fill(NEW_FULL);
    await editor.getByRole('button', { name: 'In Windows übernehmen' }).click();
    const body = JSON.parse((await sent).postData());
    assert.deepEqual(body.changes, { description: 'Umzug am Freitag', settings: { priority: 6 } });
    assert.equal(body.mode, 'structured');
    assert.match(body.token, /^[0-9a-f]{64}$/);
    text = await statusOf(editor, 'erfolg');
    assert.ok(text.startsWith('Die Windows-Aufgabe wurde geändert und abschließend geprüft.'), text);
    assert.match(text, /Sicherung: .*task-settings/);
    assert.notEqual(before, 'Umzug am Freitag');
    assert.equal(await description.inputValue(), 'Umzug am Freitag');
    assert.equal(await editor.getByLabel('Priorität').inputValue(), '6');
    assert.equal(await renamedRow.locator('[data-key="description"]').textContent(), 'Umzug am Freitag');

    // Nothing changed since: the server says so, and why nothing happens.
    await editor.getByLabel('Sicherheitsbestätigung').fill(NEW_FULL);
    await editor.getByRole('button', { name: 'In Windows übernehmen' }).click();
    text = await statusOf(editor, 'hinweis');
    assert.ok(text.startsWith('Es wurden keine Änderungen an der Windows-Aufgabe vorgenommen.'), text);

    // Values the server refuses: its German message, the field marked, nothing changed.
    const refusals = [
      { label: 'Wiederholungsintervall', value: 'PT59S',
        message: 'Wiederholungsintervall muss mindestens 60 und höchstens 2678400 Sekunden betragen.' },
      { label: 'Beginn', value: '2026-05-01T07:30',
        message: 'Triggerbeginn muss Datum und Uhrzeit einschließlich Sekunden als JJJJ-MM-TTTHH:MM:SS enthalten.' },
      { label: 'Maximale Ausführungszeit', value: 'P1W',
        message: 'Maximale Ausführungszeit ist keine gültige ISO-Dauer.' },
    ];
    for (const refusal of refusals) {
      const input = editor.getByLabel(refusal.label, { exact: true }).first();
      const kept = await input.inputValue();
      await input.fill(refusal.value);
      await editor.getByLabel('Sicherheitsbestätigung').fill(NEW_FULL);
      await editor.getByRole('button', { name: 'In Windows übernehmen' }).click();
      text = await statusOf(editor, 'fehler');
      assert.ok(text.startsWith(refusal.message), `${refusal.label}: ${text}`);
      assert.equal(await input.getAttribute('aria-invalid'), 'true', refusal.label);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-invalid')), 'true');
      await input.fill(kept);
    }

    // Someone else changes the task between the editor's read and its apply.
    const read = await post(server.base, '/api/windows-task-settings', { task_id: newId, action: 'read' });
    assert.equal(read.status, 200);
    const outside = await post(server.base, '/api/windows-task-settings', {
      task_id: newId, action: 'apply', mode: 'structured', token: read.answer.token,
      changes: { description: 'Von außen geändert' }, confirmation: NEW_FULL,
    });
    assert.equal(outside.status, 200, JSON.stringify(outside.answer));
    await description.fill('Umzug am Montag');
    await editor.getByLabel('Sicherheitsbestätigung').fill(NEW_FULL);
    await editor.getByRole('button', { name: 'In Windows übernehmen' }).click();
    text = await statusOf(editor, 'fehler');
    assert.ok(text.startsWith('Die Aufgabe wurde seit dem Öffnen des Editors verändert. Bitte neu einlesen und die ' +
      'Änderungen erneut prüfen.'), text);
    assert.match(text, /nachdem dieser Editor sie gelesen hat/);
    await screenshot(page, 'windows-einstellungen-veraltet-1280x800');
    await editor.locator('[data-aktion="veraltet-neu-einlesen"]').click();
    await editor.locator('.wae-formular:not([hidden])').waitFor();
    await page.waitForFunction(() => document.querySelector('#wae-dialog textarea:not(.xml-text)').value ===
      'Von außen geändert');

    // The XML of the task, as Windows holds it now.
    await editor.getByLabel('XML', { exact: true }).check();
    const xml = await editor.locator('#wae-xml-text').inputValue();
    assert.ok(xml.includes('<Description>Von außen geändert</Description>') && xml.includes(`<URI>${NEW_FULL}</URI>`),
      xml.slice(0, 400));
    assert.equal(await editor.locator('.wae-formular').isVisible(), false);
    await screenshot(page, 'windows-einstellungen-xml-1280x800');
    const xmlSent = page.waitForRequest((request) => request.url().endsWith('/api/windows-task-settings') &&
      JSON.parse(request.postData()).action === 'apply');
    await editor.locator('#wae-xml-text').fill(xml.replace('<Description>Von außen geändert</Description>',
      '<Description>Per XML geändert</Description>'));
    await editor.getByLabel('Sicherheitsbestätigung').fill(NEW_FULL);
    await editor.getByRole('button', { name: 'In Windows übernehmen' }).click();
    const xmlBody = JSON.parse((await xmlSent).postData());
    assert.equal(xmlBody.mode, 'xml');
    assert.equal(xmlBody.changes, undefined);
    text = await statusOf(editor, 'erfolg');
    assert.ok(text.startsWith('Die Windows-Aufgabe wurde geändert und abschließend geprüft.'), text);
    assert.ok((await editor.locator('#wae-xml-text').inputValue()).includes('<Description>Per XML geändert</Description>'));
    assert.equal(await renamedRow.locator('[data-key="description"]').textContent(), 'Per XML geändert');
    assert.equal(await focusInside(page, 'wae-dialog'), true, 'the focus stays in the editor');

    // Escape closes the editor; the focus goes back to the task's row.
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.closest('[role=row]').dataset.row), String(index));

    // An optimisation proposal of another task, at least an hour ahead.
    await showView(page, 'optimization');
    const scenario = Object.keys(manifest.optimization_scenarios)[0];
    await page.locator('#szenario').selectOption(scenario);
    await page.waitForSelector(`#ansicht-optimization[data-szenario="${scenario}"]`);
    const planRows = readJson(path.join(website, 'data', manifest.optimization_scenarios[scenario].rows_file));
    const soon = new Date(Date.now() + 3600 * 1000);
    const local = (date) => new Date(date.getTime() - date.getTimezoneOffset() * 60000).toISOString().slice(0, 19);
    const planIndex = planRows.findIndex((row) => row.apply_action === 'In Windows übernehmen …' &&
      row.task_id !== oldId && row.proposed_start > local(soon) && row.original_start > local(soon));
    assert.ok(planIndex >= 0, 'the plan shifts a Windows task later today or on a coming day');
    const proposal = planRows[planIndex];
    const at = (rows, start) => rows.some((row) => row.task_id === proposal.task_id && row.start === start);
    assert.equal(at(scheduleBefore, proposal.proposed_start), false, 'no run at the proposed start before');
    await activateRow(page, 'optimization', planIndex, proposal.task_name);
    const apply = page.locator('#uebernahme-dialog');
    await apply.getByRole('button', { name: 'In Windows übernehmen' }).click();
    text = await statusOf(apply, 'erfolg');
    assert.match(text, /Sicherung: .*task-settings/);
    await screenshot(page, 'optimierung-uebernahme-erfolg-1280x800');
    assert.equal(await focusInside(page, 'uebernahme-dialog'), true, 'the focus stays in the dialog');
    await page.keyboard.press('Escape');
    await apply.waitFor({ state: 'hidden' });
    assert.deepEqual(page.errors, []);
    await page.context().close();
    await stopServer(server);

    // The next scan of the same task store shows all of it.
    const again = await serveSampleMachine(data, store);
    try {
      const catalog = readJson(path.join(website, 'data', 'windows-aufgaben-umbenennen.json'));
      assert.equal(catalog.some((row) => row.full_name === OLD_FULL), false);
      const renamed = catalog.find((row) => row.full_name === NEW_FULL);
      assert.ok(renamed, 'the renamed task is in the new catalog');
      assert.equal(renamed.task_id, newId);
      assert.equal(renamed.description, 'Per XML geändert');
      const schedule = readJson(path.join(website, 'data', 'zeitplan.json'));
      assert.equal(at(schedule, proposal.proposed_start), true, `a run of ${proposal.task_name} at the proposed start`);
      assert.equal(at(schedule, proposal.original_start), false, 'no run at the original start any more');
      const view = await harness.openPage(again.base, 'rename');
      const field = view.locator('#ansicht-rename input.suche');
      await field.fill(NEW_NAME);
      await field.press('Enter');
      await view.locator('#ansicht-rename [role=row].zeile:not([hidden]) [data-key="full_name"]', { hasText: NEW_FULL })
        .waitFor();
      assert.deepEqual(view.errors, []);
      await view.context().close();
    } finally {
      await stopServer(again);
    }
  });

test('without the change service the dialogs explain it, keep the focus inside and give it back', async () => {
  const site = await harness.privateSite();
  const catalog = readJson(path.join(site.website, 'data', 'windows-aufgaben-umbenennen.json'));
  const index = catalog.findIndex((row) => row.full_name === OLD_FULL);
  const page = await harness.openPage(site.base, 'rename');
  await activateRow(page, 'rename', index);
  const rename = page.locator('#umbenennen-dialog');
  await rename.waitFor({ state: 'visible' });
  await screenshot(page, 'umbenennen-1280x800');
  await rename.getByLabel('Neuer Name').fill(NEW_NAME);
  await rename.getByLabel('Sicherheitsbestätigung').fill(`${OLD_FULL} => ${NEW_FULL}`);
  await rename.getByRole('button', { name: 'Umbenennen', exact: true }).click();
  const served = /nur ändern, wenn Planwarte selbst die Seite ausliefert/;
  let text = await statusOf(rename, 'fehler');
  assert.match(text, /Das Ändern von Windows-Aufgaben ist in dieser Ausgabe noch nicht verfügbar\./);
  assert.match(text, served);
  for (let n = 0; n < 8; n += 1) {
    await page.keyboard.press('Tab');
    assert.equal(await focusInside(page, 'umbenennen-dialog'), true);
  }

  await rename.getByRole('button', { name: 'Windows-Einstellungen …' }).click();
  const editor = page.locator('#wae-dialog');
  await editor.waitFor({ state: 'visible' });
  text = await statusOf(editor, 'fehler');
  assert.match(text, served);
  assert.equal(await editor.getByRole('button', { name: 'In Windows übernehmen' }).isDisabled(), true);
  assert.equal(await editor.locator('.wae-formular').isVisible(), false);
  await screenshot(page, 'windows-einstellungen-ohne-dienst-1280x800');
  for (let n = 0; n < 5; n += 1) {
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusInside(page, 'wae-dialog'), true);
  }
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.closest('[role=row]').dataset.row), String(index));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
