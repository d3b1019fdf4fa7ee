// Shared pieces of the browser tests of the report page: the report server
// as a child process, private copies of the scanned data folder, Chromium
// pages that wait until a view is built, and polling of settings files.
//
// Environment (set by run-page-test):
//   PAGE_SERVER       program that serves a folder: planwarte_serve_folder FOLDER
//   PAGE_SITE         website folder written by a scan (index.html, data/, assets/)
//   PAGE_EMPTY_SITE   folder with only the page files and no data/
//   PAGE_SCREENSHOTS  folder for screenshots (PNG); empty for none
//   CHROMIUM          browser executable (default /usr/bin/chromium)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

function requiredFolder(name) {
  const folder = process.env[name];
  if (!folder || !existsSync(folder)) throw new Error(`${name} must name an existing folder`);
  return folder;
}

export const SITE = requiredFolder('PAGE_SITE');
export const EMPTY_SITE = requiredFolder('PAGE_EMPTY_SITE');
export const SCREENSHOTS = process.env.PAGE_SCREENSHOTS || '';

export function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

// A data file of the scanned website, as the page reads it.
export function siteData(name) {
  return readJson(path.join(SITE, 'data', name));
}

// The address a server child prints once it serves ("Lokale Webseite:
// http://127.0.0.1:N/index.html"): resolves to { child, base }, or rejects
// with the end of its output when it ends first or stays silent for
// `waitMs` (and is then ended). `what` names it in those errors.
export function servedAddress(child, what, waitMs) {
  let log = '';
  child.stderr.on('data', (chunk) => { log = (log + chunk).slice(-4000); });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`${what} printed no address: ${out}${log}`));
    }, waitMs);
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
      reject(new Error(`${what} ended with ${code}: ${out}${log}`));
    });
  });
}

// Starts the report server on a port the system chooses.
export function serve(folder) {
  const child = spawn(process.env.PAGE_SERVER, [folder], { stdio: ['ignore', 'pipe', 'pipe'] });
  return servedAddress(child, 'the server', 15000);
}

function stop(server) {
  if (server && server.child.exitCode === null) {
    server.child.removeAllListeners('exit');
    server.child.kill('SIGTERM');
  }
}

// One browser, the servers and the scratch folder of a test file.
// Call start() in before() and finish() in after().
export class PageHarness {
  constructor() {
    this.browser = null;
    this.servers = [];
    this.scratch = '';
    this.pristine = '';
  }

  async start() {
    this.scratch = mkdtempSync(path.join(os.tmpdir(), 'planwarte-page-test-'));
    // The scan's data folder as it was before any test ran: sorting or
    // filtering on the page stores the table state, so no test works on the original.
    this.pristine = path.join(this.scratch, 'unberuehrt');
    cpSync(path.dirname(SITE), this.pristine, { recursive: true });
    this.browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true });
    if (SCREENSHOTS) mkdirSync(SCREENSHOTS, { recursive: true });
  }

  async finish() {
    if (this.browser) await this.browser.close();
    for (const server of this.servers) stop(server);
    if (this.scratch) rmSync(this.scratch, { recursive: true, force: true });
  }

  async serve(folder) {
    const server = await serve(folder);
    this.servers.push(server);
    return server;
  }

  // A private copy of the data folder (settings files beside the website)
  // with its own server, so stored settings can be checked on disk.
  async privateSite() {
    const data = mkdtempSync(path.join(this.scratch, 'daten-'));
    cpSync(this.pristine, data, { recursive: true });
    const website = path.join(data, path.basename(SITE));
    const server = await this.serve(website);
    return { data, website, base: server.base };
  }

  // Opens the page at one view and waits until that view is built. Script
  // errors and requests to other hosts are collected on the returned page.
  async openPage(base, view = '', viewport = { width: 1280, height: 800 }) {
    const context = await this.browser.newContext({ viewport, locale: 'de-DE', acceptDownloads: true });
    const page = await context.newPage();
    page.errors = [];
    page.foreign = [];
    page.on('pageerror', (error) => page.errors.push(String(error)));
    page.on('request', (request) => {
      const url = request.url();
      if (!url.startsWith(base) && !url.startsWith('data:')) page.foreign.push(url);
    });
    await page.goto(base + 'index.html' + (view ? '#' + view : ''));
    await page.waitForSelector('body[data-status="bereit"], body[data-status="fehler"]', { timeout: 120000 });
    if (view) await waitForView(page, view);
    return page;
  }
}

export async function waitForView(page, view) {
  await page.waitForSelector(`#ansicht-${view}[data-status="bereit"]`, { timeout: 120000 });
}

export async function showView(page, view) {
  await page.click(`#ansichten [role=tab][data-view="${view}"]`);
  await waitForView(page, view);
}

export async function screenshot(page, name) {
  if (SCREENSHOTS) await page.screenshot({ path: path.join(SCREENSHOTS, name + '.png') });
}

// Polls a settings file on disk until the check passes (saves are debounced).
export async function waitForFile(file, check, what) {
  const deadline = Date.now() + 15000;
  let last;
  while (Date.now() < deadline) {
    try {
      last = readJson(file);
      if (check(last)) return last;
    } catch (error) {
      last = String(error);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`${what}: ${path.basename(file)} is ${JSON.stringify(last)}`);
}

// The column keys of a view's table in the order of its headings.
export async function headerKeys(page, view) {
  return page.$$eval(`#ansicht-${view} [role=columnheader][data-key]`, (cells) => cells.map((cell) => cell.dataset.key));
}

// Texts of one column for the rows in the DOM, in display order (a
// virtualised table recycles its row elements, so DOM order is not display order).
export async function columnTexts(page, view, key) {
  return page.$$eval(`#ansicht-${view} [role=row].zeile:not([hidden])`, (rows, column) => rows
    .map((row) => [Number(row.getAttribute('aria-rowindex')), row.querySelector(`[data-key="${column}"]`)])
    .filter(([, cell]) => cell)
    .sort((a, b) => a[0] - b[0])
    .map(([, cell]) => cell.textContent.trim()), key);
}
