// Speed of the two timelines of the report page (views "future" and "past")
// in Debian's Chromium (headless, 1920×1080) on a large report, such as the
// synthetic machine's (25,000 future runs, 100,000 past runs):
//
//   first bar   from the start of the navigation to index.html#VIEW until the
//               first lane's bar (.tag-balken) is in the document, and until
//               the frame after it has been painted; the time at which the
//               page had parsed the view's data file is shown beside it
//   scroll      the timeline's scroll area moved down by 2,000 px (about 75
//               lanes) at once, until the next frame has been painted with
//               the lanes of the new position (requestAnimationFrame, then a
//               message-channel task); at the end of the lanes it starts
//               again from the top
//
// Every round opens a fresh browser context (empty cache). Usage:
//
//   build/release/bench/planwarte_report_bench /tmp/synth
//   cp resources/web/* /tmp/synth/website/
//   PAGE_SERVER=build/release/tools/planwarte_serve_folder TIMELINE_SITE=/tmp/synth/website \
//     node bench/page/timeline_bench.mjs
//
// Environment: PAGE_SERVER (planwarte_serve_folder), TIMELINE_SITE (the
// website folder), CHROMIUM (default /usr/bin/chromium), TIMELINE_ROUNDS
// (default 3), TIMELINE_SCROLLS (scroll steps per round, default 10).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from './chromium_pipe.mjs';

const SERVER = required('PAGE_SERVER');
const SITE = required('TIMELINE_SITE');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const ROUNDS = Number(process.env.TIMELINE_ROUNDS || 3);
const SCROLLS = Number(process.env.TIMELINE_SCROLLS || 10);
const SCROLL_PX = 2000;
const VIEWS = ['future', 'past'];
const TIMEOUT_MS = 120000;

function required(name) {
  const value = process.env[name];
  if (!value || !existsSync(value)) throw new Error(`${name} muss auf eine vorhandene Datei oder einen Ordner zeigen.`);
  return value;
}

function serve(folder) {
  const child = spawn(SERVER, [folder], { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /Lokale Webseite: (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (match) resolve({ child, base: match[1] });
    });
    child.on('exit', (code) => reject(new Error(`planwarte_serve_folder endete mit ${code}: ${out}`)));
  });
}

// Runs in the page before its scripts: notes when the first bar of the view
// appears and when the frame after it is painted; offers the scroll step.
function probe(view) {
  const afterPaint = () => new Promise((resolve) => {
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    });
  });
  const state = { parsed: {} };
  const originalJson = Response.prototype.json;
  Response.prototype.json = function () {
    const address = this.url;
    return originalJson.call(this).then((value) => {
      state.parsed[address.replace(/^.*\//, '')] = performance.now();
      return value;
    });
  };
  state.firstBar = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!document.querySelector('#ansicht-' + view + ' .tag-balken')) return;
      observer.disconnect();
      const inserted = performance.now();
      afterPaint().then((painted) => resolve({ inserted, painted }));
    });
    observer.observe(document, { childList: true, subtree: true });
  });
  // One scroll step: the bars shown afterwards must belong to the new position.
  state.scroll = async (px) => {
    const scroller = document.querySelector('#ansicht-' + view + ' .zeitleiste-scroll');
    if (scroller.scrollTop + px > scroller.scrollHeight - scroller.clientHeight) {
      scroller.scrollTop = 0;
      await afterPaint();
    }
    const before = scroller.scrollTop;
    const start = performance.now();
    scroller.scrollTop = before + px;
    const painted = await afterPaint();
    const view0 = scroller.getBoundingClientRect();
    const bars = Array.from(scroller.querySelectorAll('.tag-balken')).filter((bar) => {
      const rect = bar.getBoundingClientRect();
      return bar.offsetParent !== null && rect.top >= view0.top && rect.bottom <= view0.bottom;
    });
    return { ms: painted - start, moved: scroller.scrollTop - before, barsInView: bars.length };
  };
  window.__zeitleisteMessung = state;
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const fmt = (ms) => `${Math.round(ms)} ms`;

async function main() {
  const server = await serve(SITE);
  const browser = await launch(CHROMIUM);
  const results = {};
  try {
    console.log(`${os.cpus().length} Kerne, Last ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}, ${browser.version}`);
    for (const view of VIEWS) {
      const rounds = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        const tab = await browser.newTab(`(${probe})(${JSON.stringify(view)})`, 1920, 1080);
        await tab.goto(server.base + 'index.html#' + view, TIMEOUT_MS);
        const first = await tab.evaluate(() => window.__zeitleisteMessung.firstBar);
        const parsed = await tab.evaluate(() => window.__zeitleisteMessung.parsed);
        // Let the page settle (idle work, the status flags) before scrolling.
        await tab.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1000)));
        const scrolls = [];
        for (let step = 0; step < SCROLLS; step += 1) {
          scrolls.push(await tab.evaluate((px) => window.__zeitleisteMessung.scroll(px), SCROLL_PX));
          await tab.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
        }
        if (tab.problems.length) throw new Error(tab.problems.join('\n'));
        if (scrolls.some((step) => step.moved !== SCROLL_PX || step.barsInView === 0)) {
          throw new Error(`${view}: Bildlauf ohne Balken im Sichtbereich: ${JSON.stringify(scrolls)}`);
        }
        const dataFile = view === 'future' ? 'zeitplan.json' : 'verlauf.json';
        rounds.push({ first, parsed: parsed[dataFile], scrolls: scrolls.map((step) => step.ms) });
        await tab.close();
      }
      results[view] = rounds;
      const inserted = rounds.map((r) => r.first.inserted);
      const painted = rounds.map((r) => r.first.painted);
      const parsed = rounds.map((r) => r.parsed);
      const scrolls = rounds.flatMap((r) => r.scrolls);
      console.log(`${view}: erster Balken im DOM Median ${fmt(median(inserted))} (min ${fmt(Math.min(...inserted))}, ` +
        `max ${fmt(Math.max(...inserted))}), gezeichnet ${fmt(median(painted))}; Daten geparst nach ` +
        `${fmt(median(parsed))}, Zeitleiste danach ${fmt(median(inserted) - median(parsed))}`);
      console.log(`${view}: Bildlauf um ${SCROLL_PX} px bis zum nächsten Bild: Median ${fmt(median(scrolls))}, ` +
        `max ${fmt(Math.max(...scrolls))} (${scrolls.length} Schritte)`);
    }
  } finally {
    await browser.close();
    server.child.removeAllListeners('exit');
    server.child.kill('SIGTERM');
  }
  if (process.env.TIMELINE_JSON) console.log(JSON.stringify(results));
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
