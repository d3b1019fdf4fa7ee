// Optimisation view: the choice between the planner's scenarios listed in the
// manifest, the chosen plan's totals before and after, one load chart per day
// (the 288 five-minute slots before and after the plan, Z-Cron protective
// windows, the concurrency limit) and the plan rows as a table whose downloads
// follow the chosen scenario. The table keeps one layout for every scenario,
// stored as the table "optimization".
//
// Switching scenarios has to stay quick with tens of thousands of plan rows:
// loaded plans are kept, the other scenarios are fetched while the page is
// idle, the table only swaps its rows, and a day chart is drawn only when it
// scrolls into the chart strip.
'use strict';

(function (P) {
  const TABLE = 'optimization';
  const NOTHING_PLANNABLE = 'Keine berechenbaren aktiven Termine vorhanden.';

  // Totals shown as "before → after" pairs, then single figures.
  const PAIRS = [
    ['peak_before', 'peak_after', 'Spitze gleichzeitiger Läufe je 5 Min.'],
    ['overlap_minutes_before', 'overlap_minutes_after', 'Überlappung (Min.)'],
  ];
  const SINGLE = [
    ['moved_windows_occurrences', 'Verschobene Läufe'],
    ['fixed_zcron_occurrences', 'Feste Z-Cron-Läufe'],
    ['fixed_by_user_occurrences', 'Per Regel fixierte Läufe'],
    ['configured_rules', 'Optimierungsregeln'],
  ];
  // Runs left at a time their own rule forbids: shown, as a warning, only when there are any.
  const RULE_BREAKING = ['rule_breaking_occurrences', 'Läufe mit Regelverstoß'];

  // ---- day charts ------------------------------------------------------------

  const SLOTS = 288;
  const SLOT_MINUTES = 5;
  // One pixel per slot keeps every step of the curve crisp without scaling.
  const LEFT = 26;
  const TOP = 6;
  const PLOT_W = SLOTS;
  const PLOT_H = 62;
  const BOTTOM = 16;
  const WIDTH = LEFT + PLOT_W + 10;
  const HEIGHT = TOP + PLOT_H + BOTTOM;
  const SVG = 'http://www.w3.org/2000/svg';
  const WEEKDAYS = ['Sonntag', 'Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag'];

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function count(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : 0;
  }

  // The 288 values of one series; a short or damaged list reads as zeros.
  function series(list) {
    const values = new Array(SLOTS);
    for (let i = 0; i < SLOTS; i += 1) values[i] = Array.isArray(list) ? count(list[i]) : 0;
    return values;
  }

  function clock(minutes) {
    const h = Math.floor(minutes / 60);
    const m = minutes % 60;
    return (h < 10 ? '0' : '') + h + ':' + (m < 10 ? '0' : '') + m;
  }

  function slotText(slot) {
    return clock(slot * SLOT_MINUTES) + '–' + clock((slot + 1) * SLOT_MINUTES);
  }

  // Runs of consecutive protective slots as [first, end) pairs.
  function bands(mask) {
    const result = [];
    let start = -1;
    for (let i = 0; i <= SLOTS; i += 1) {
      const on = i < SLOTS && mask[i] === 1;
      if (on && start < 0) start = i;
      if (!on && start >= 0) {
        result.push([start, i]);
        start = -1;
      }
    }
    return result;
  }

  function dayTitle(date) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(date));
    if (!match) return { long: String(date), short: String(date) };
    const weekday = WEEKDAYS[new Date(Date.UTC(+match[1], +match[2] - 1, +match[3])).getUTCDay()];
    return {
      long: weekday + ', ' + match[3] + '.' + match[2] + '.' + match[1],
      short: weekday.slice(0, 2) + ' ' + match[3] + '.' + match[2] + '.',
    };
  }

  // What one day chart shows, prepared once per loaded plan.
  function prepareDay(day) {
    const before = series(day.load_before);
    const after = series(day.load_after);
    const mask = series(day.zcron_slots).map((value) => (value === 1 ? 1 : 0));
    const peakBefore = count(day.peak_before);
    const peakAfter = count(day.peak_after);
    return {
      date: String(day.date || ''),
      before,
      after,
      mask,
      bands: bands(mask),
      peakBefore,
      peakAfter,
      overlapBefore: count(day.overlap_minutes_before),
      overlapAfter: count(day.overlap_minutes_after),
      top: Math.max(peakBefore, peakAfter, Math.max(...before), Math.max(...after)),
    };
  }

  function svgNode(tag, attributes, text) {
    const node = document.createElementNS(SVG, tag);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Integer ticks from 0 up to the scale's top, at most five of them.
  function ticks(top) {
    let step = 1;
    for (const candidate of [1, 2, 5, 10, 20, 25, 50, 100, 200, 500, 1000]) {
      step = candidate;
      if (top / candidate <= 4) break;
    }
    const result = [];
    for (let value = 0; value <= top; value += step) result.push(value);
    return result;
  }

  function stepLine(values, y) {
    let path = 'M' + LEFT + ',' + y(values[0]);
    let last = values[0];
    for (let i = 1; i < SLOTS; i += 1) {
      if (values[i] !== last) {
        path += 'H' + (LEFT + i) + 'V' + y(values[i]);
        last = values[i];
      }
    }
    return path + 'H' + (LEFT + SLOTS);
  }

  function drawChart(day, limit) {
    const top = Math.max(day.top, limit, 1);
    const y = (value) => Math.round((TOP + PLOT_H - (value / top) * PLOT_H) * 10) / 10;
    const base = TOP + PLOT_H;
    const svg = svgNode('svg', {
      class: 'kurve', width: WIDTH, height: HEIGHT, viewBox: '0 0 ' + WIDTH + ' ' + HEIGHT, 'aria-hidden': 'true',
      focusable: 'false',
    });
    for (const [first, end] of day.bands) {
      svg.appendChild(svgNode('rect', {
        class: 'zcron-band', x: LEFT + first, y: TOP, width: end - first, height: PLOT_H,
        'data-von': first, 'data-bis': end,
      }));
    }
    for (let hour = 0; hour <= 24; hour += 3) {
      const x = LEFT + hour * 12;
      svg.appendChild(svgNode('line', { class: hour % 6 ? 'raster fein' : 'raster', x1: x, x2: x, y1: TOP, y2: base }));
      if (hour % 6 === 0) {
        svg.appendChild(svgNode('text', { class: 'achse x', x, y: HEIGHT - 3 }, String(hour)));
      }
    }
    for (const value of ticks(top)) {
      const at = y(value);
      if (value > 0) svg.appendChild(svgNode('line', { class: 'raster', x1: LEFT, x2: LEFT + PLOT_W, y1: at, y2: at }));
      svg.appendChild(svgNode('text', { class: 'achse y', x: LEFT - 5, y: at + 3.5 }, String(value)));
    }
    const line = stepLine(day.before, y);
    svg.appendChild(svgNode('path', { class: 'last-vorher', d: line + 'V' + base + 'H' + LEFT + 'Z' }));
    svg.appendChild(svgNode('path', { class: 'last-vorher-linie', d: line }));
    svg.appendChild(svgNode('path', { class: 'last-nachher', d: stepLine(day.after, y) }));
    svg.appendChild(svgNode('line', {
      class: 'grenzlinie', x1: LEFT, x2: LEFT + PLOT_W, y1: y(limit), y2: y(limit), 'data-grenze': limit,
    }));
    svg.appendChild(svgNode('line', { class: 'achsenlinie', x1: LEFT, x2: LEFT + PLOT_W, y1: base, y2: base }));
    const pointer = svgNode('rect', { class: 'zeiger', x: LEFT, y: TOP, width: 1, height: PLOT_H });
    pointer.style.display = 'none';
    svg.appendChild(pointer);
    return svg;
  }

  function overview(day) {
    return 'Spitze ' + P.formatNumber(day.peakBefore) + ' → ' + P.formatNumber(day.peakAfter) +
      ' · Überlappung ' + P.formatNumber(day.overlapBefore) + ' → ' + P.formatNumber(day.overlapAfter) + ' Min.';
  }

  function describe(day, title) {
    let text = 'Last am ' + title + ': Spitze vorher ' + P.formatNumber(day.peakBefore) + ', nachher ' +
      P.formatNumber(day.peakAfter) + '; Überlappung vorher ' + P.formatNumber(day.overlapBefore) +
      ' Minuten, nachher ' + P.formatNumber(day.overlapAfter) + ' Minuten; ';
    text += day.bands.length
      ? 'Z-Cron-Schutzfenster ' + day.bands.map(([a, b]) => clock(a * SLOT_MINUTES) + '–' + clock(b * SLOT_MINUTES))
        .join(', ') + '.'
      : 'keine Z-Cron-Schutzfenster.';
    return text + ' Die Pfeiltasten nennen die Werte je 5-Minuten-Abschnitt.';
  }

  // The strip of day charts: a card per day is cheap and always present (its
  // figures are in data attributes and its label), the drawing is made only
  // for cards near the visible part of the strip.
  class DayCharts {
    constructor(parent, after) {
      this.days = [];
      this.cards = [];
      this.visible = new Set();
      this.limit = 3;
      this.root = P.element('section', 'lastkurven');
      this.root.id = 'optimierung-kurven';
      this.root.setAttribute('aria-labelledby', 'optimierung-kurven-titel');
      const head = P.element('div', 'kurven-kopf');
      const title = P.element('h3', '', 'Last je Tag');
      title.id = 'optimierung-kurven-titel';
      this.legend = P.element('ul', 'kurven-legende');
      this.legend.setAttribute('aria-label', 'Legende');
      this.toggle = P.element('button', 'knopf leise klein kurven-schalter', 'Diagramme ausblenden');
      this.toggle.type = 'button';
      this.toggle.setAttribute('aria-expanded', 'true');
      this.toggle.setAttribute('aria-controls', 'optimierung-kurven-streifen');
      this.toggle.addEventListener('click', () => this.setOpen(this.strip.hidden));
      head.append(title, this.legend, this.toggle);
      this.strip = P.element('div', 'kurven-streifen');
      this.strip.id = 'optimierung-kurven-streifen';
      this.strip.setAttribute('role', 'list');
      this.note = P.element('div', 'kurven-leer');
      this.note.hidden = true;
      this.root.append(head, this.strip, this.note);
      parent.insertBefore(this.root, after.nextSibling);

      this.strip.addEventListener('pointermove', (event) => this.onPointer(event));
      this.strip.addEventListener('pointerleave', () => this.clearPointer());
      this.strip.addEventListener('keydown', (event) => this.onKey(event));
      this.strip.addEventListener('focusout', (event) => {
        const card = event.target.closest('.tageskurve');
        if (card && !card.contains(event.relatedTarget)) this.showSlot(card, -1);
      });
      this.observer = typeof IntersectionObserver === 'function'
        ? new IntersectionObserver((entries) => this.onIntersect(entries), { root: this.strip, rootMargin: '0px 400px' })
        : null;
    }

    setOpen(open) {
      this.strip.hidden = !open;
      this.toggle.textContent = open ? 'Diagramme ausblenden' : 'Diagramme einblenden';
      this.toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
    }

    renderLegend() {
      this.legend.textContent = '';
      const entries = [['vorher', 'Vorher'], ['nachher', 'Nachher (Plan)'], ['zcron', 'Z-Cron-Schutzfenster'],
        ['grenze', 'Grenze: ' + P.formatNumber(this.limit) + ' gleichzeitig']];
      for (const [kind, text] of entries) {
        const item = P.element('li', 'legende-' + kind);
        item.appendChild(P.element('span', 'legende-zeichen'));
        item.appendChild(document.createTextNode(text));
        this.legend.appendChild(item);
      }
    }

    // Shows the days of a plan; reuses the cards of the previous plan.
    show(days, limit) {
      this.days = days;
      this.limit = limit;
      this.renderLegend();
      this.root.hidden = false;
      this.note.hidden = true;
      while (this.cards.length > days.length) {
        const card = this.cards.pop();
        if (this.observer) this.observer.unobserve(card);
        this.visible.delete(card);
        card.remove();
      }
      while (this.cards.length < days.length) {
        const card = this.createCard(this.cards.length);
        this.cards.push(card);
        this.strip.appendChild(card);
        if (this.observer) this.observer.observe(card);
      }
      days.forEach((day, index) => this.fillCard(this.cards[index], day));
      if (!this.observer) {
        for (const card of this.cards) this.draw(card);
        return;
      }
      for (const card of this.visible) this.draw(card);
    }

    // The plan had nothing to compute: a German explanation instead of charts.
    showNothing(text) {
      this.show([], this.limit);
      this.strip.hidden = true;
      this.legend.textContent = '';
      this.toggle.hidden = true;
      this.note.textContent = '';
      this.note.appendChild(P.element('p', 'kurven-leer-titel', text || NOTHING_PLANNABLE));
      this.note.appendChild(P.element('p', '',
        'In der Vorschau dieser Erfassung liegt kein Lauf einer aktiven Aufgabe der Windows-Aufgabenplanung ' +
        'oder von Z-Cron. Deshalb gibt es nichts zu planen: keine Lastkurven, keine Verschiebungen, ' +
        'der Plan ist leer.'));
      this.note.appendChild(P.element('p', 'hinweis',
        'Sobald aktive Aufgaben mit künftigen Läufen erfasst sind, erscheint hier nach der nächsten Erfassung ' +
        'die Last je Tag vor und nach dem Plan.'));
      this.note.hidden = false;
    }

    resetEmpty() {
      this.toggle.hidden = false;
      if (this.strip.hidden && this.toggle.getAttribute('aria-expanded') === 'true') this.strip.hidden = false;
    }

    setLimit(limit) {
      if (limit === this.limit) return;
      this.limit = limit;
      this.renderLegend();
      for (const card of this.cards) card.dataset.gezeichnet = 'nein';
      for (const card of this.visible) this.draw(card);
    }

    createCard(index) {
      const card = P.element('figure', 'tageskurve');
      card.setAttribute('role', 'listitem');
      card.tabIndex = 0;
      card.dataset.index = String(index);
      card.dataset.gezeichnet = 'nein';
      const caption = P.element('figcaption', 'kurve-titel');
      caption.appendChild(P.element('span', 'kurve-datum'));
      caption.appendChild(P.element('span', 'kurve-spitze'));
      const canvas = P.element('div', 'kurve-flaeche');
      const value = P.element('p', 'kurve-wert');
      value.setAttribute('aria-live', 'polite');
      card.append(caption, canvas, value);
      return card;
    }

    fillCard(card, day) {
      const title = dayTitle(day.date);
      card.dataset.date = day.date;
      card.dataset.peakBefore = String(day.peakBefore);
      card.dataset.peakAfter = String(day.peakAfter);
      card.dataset.zcronSlots = String(day.mask.reduce((sum, value) => sum + value, 0));
      card.dataset.gezeichnet = 'nein';
      card.dataset.slot = '';
      card.setAttribute('aria-label', describe(day, title.long));
      card.classList.toggle('besser', day.peakAfter < day.peakBefore || day.overlapAfter < day.overlapBefore);
      card.children[0].children[0].textContent = title.short;
      card.children[0].children[1].textContent = 'Spitze ' + P.formatNumber(day.peakBefore) + ' → ' +
        P.formatNumber(day.peakAfter);
      card.children[2].textContent = overview(day);
    }

    draw(card) {
      const day = this.days[Number(card.dataset.index)];
      if (!day || card.dataset.gezeichnet === 'ja') return;
      const canvas = card.children[1];
      canvas.textContent = '';
      canvas.appendChild(drawChart(day, this.limit));
      card.dataset.gezeichnet = 'ja';
      if (card.dataset.slot !== '') this.showSlot(card, Number(card.dataset.slot));
    }

    onIntersect(entries) {
      for (const entry of entries) {
        if (entry.isIntersecting) {
          this.visible.add(entry.target);
          this.draw(entry.target);
        } else {
          this.visible.delete(entry.target);
        }
      }
    }

    // Slot -1 goes back to the day's overview.
    showSlot(card, slot) {
      const day = this.days[Number(card.dataset.index)];
      if (!day) return;
      const pointer = card.querySelector('.zeiger');
      const value = card.children[2];
      if (slot < 0) {
        card.dataset.slot = '';
        if (pointer) pointer.style.display = 'none';
        value.textContent = overview(day);
        value.classList.remove('aktiv');
        return;
      }
      card.dataset.slot = String(slot);
      if (pointer) {
        pointer.setAttribute('x', String(LEFT + slot));
        pointer.style.display = '';
      }
      value.textContent = slotText(slot) + ' · vorher ' + P.formatNumber(day.before[slot]) + ' · nachher ' +
        P.formatNumber(day.after[slot]) + (day.mask[slot] ? ' · Z-Cron-Schutzfenster' : '');
      value.classList.add('aktiv');
    }

    onPointer(event) {
      const svg = event.target.closest && event.target.closest('svg.kurve');
      if (!svg) {
        this.clearPointer();
        return;
      }
      const card = svg.closest('.tageskurve');
      const box = svg.getBoundingClientRect();
      const x = (event.clientX - box.left) * (WIDTH / box.width) - LEFT;
      if (x < 0 || x >= PLOT_W) {
        this.showSlot(card, -1);
        return;
      }
      if (this.pointed && this.pointed !== card) this.showSlot(this.pointed, -1);
      this.pointed = card;
      this.showSlot(card, Math.floor(x * SLOTS / PLOT_W));
    }

    clearPointer() {
      if (this.pointed && this.pointed !== document.activeElement) this.showSlot(this.pointed, -1);
      this.pointed = null;
    }

    onKey(event) {
      const card = event.target;
      if (!card.classList || !card.classList.contains('tageskurve')) return;
      const day = this.days[Number(card.dataset.index)];
      if (!day) return;
      const current = card.dataset.slot === '' ? -1 : Number(card.dataset.slot);
      const start = current < 0 ? day.after.indexOf(day.peakAfter) : current;
      const moves = { ArrowRight: 1, ArrowLeft: -1, PageDown: 12, PageUp: -12 };
      let slot;
      if (event.key in moves) slot = current < 0 ? Math.max(0, start) : current + moves[event.key];
      else if (event.key === 'Home') slot = 0;
      else if (event.key === 'End') slot = SLOTS - 1;
      else if (event.key === 'Escape' && current >= 0) slot = -1;
      else return;
      event.preventDefault();
      this.showSlot(card, slot < 0 ? -1 : Math.min(SLOTS - 1, slot));
    }
  }

  // ---- totals ------------------------------------------------------------------

  function figure(list, key, label, value, extraClass) {
    const item = P.element('div', 'summe' + (extraClass ? ' ' + extraClass : ''));
    item.dataset.key = key;
    item.appendChild(P.element('dt', '', label));
    item.appendChild(P.element('dd', '', value));
    list.appendChild(item);
  }

  function renderTotals(list, totals) {
    list.textContent = '';
    if (!isObject(totals)) return;
    const number = (key) => typeof totals[key] === 'number';
    for (const [before, after, label] of PAIRS) {
      if (!number(before) || !number(after)) continue;
      const change = totals[after] < totals[before] ? 'besser' : totals[after] > totals[before] ? 'schlechter' : '';
      figure(list, before, label, P.formatNumber(totals[before]) + ' → ' + P.formatNumber(totals[after]), change);
    }
    if (number('moved_windows_tasks')) {
      figure(list, 'moved_windows_tasks', 'Verschobene Aufgaben', P.formatNumber(totals.moved_windows_tasks) +
        (number('movable_windows_tasks') ? ' von ' + P.formatNumber(totals.movable_windows_tasks) : ''));
    }
    for (const [key, label] of SINGLE) {
      if (number(key)) figure(list, key, label, P.formatNumber(totals[key]));
    }
    const [breakingKey, breakingLabel] = RULE_BREAKING;
    if (number(breakingKey) && totals[breakingKey] > 0) {
      figure(list, breakingKey, breakingLabel, P.formatNumber(totals[breakingKey]), 'schlechter');
    }
  }

  // Plans of a scan without any Z-Cron task carry no Z-Cron columns.
  function planColumns(rows, summary) {
    let withZcron;
    if (rows.length) {
      withZcron = Object.prototype.hasOwnProperty.call(rows[0], 'zcron_conflict_before');
    } else {
      const assumptions = isObject(summary) && isObject(summary.assumptions) ? summary.assumptions : {};
      withZcron = Object.prototype.hasOwnProperty.call(assumptions, 'zcron_buffer_before_minutes');
    }
    return P.COLUMNS.optimierungsplan.filter(
      (key) => withZcron || (key !== 'zcron_conflict_before' && key !== 'zcron_conflict_after'));
  }

  function shifted(row) {
    return typeof row.shift_minutes === 'number' && row.shift_minutes !== 0;
  }

  // "22:30" of "2026-12-16T22:30:00".
  function timeOfDay(stamp) {
    return typeof stamp === 'string' && stamp.length >= 16 ? stamp.slice(11, 16) : String(stamp || '');
  }

  // The proposed shifts per task: for each task its moves from one time of
  // day to another with the number of runs moved, tasks in the order of
  // their first moved run.
  function shiftSummary(rows) {
    const tasks = new Map();
    for (const row of rows) {
      if (!shifted(row)) continue;
      const key = String(row.task_id || row.task_name || '');
      let task = tasks.get(key);
      if (!task) {
        task = { name: String(row.task_name || row.task_id || 'Ohne Namen'), moves: new Map(), runs: 0 };
        tasks.set(key, task);
      }
      const move = timeOfDay(row.original_start) + ' → ' + timeOfDay(row.proposed_start);
      task.moves.set(move, (task.moves.get(move) || 0) + 1);
      task.runs += 1;
    }
    return Array.from(tasks.values());
  }

  function renderShifts(box, rows) {
    box.textContent = '';
    const tasks = shiftSummary(rows);
    const runs = tasks.reduce((sum, task) => sum + task.runs, 0);
    const summary = P.element('summary', 'verschiebungen-titel', tasks.length === 0
      ? 'Dieses Szenario verschiebt keinen Lauf.'
      : 'Vorgeschlagene Verschiebungen: ' + P.plural(tasks.length, 'Aufgabe', 'Aufgaben') + ', ' + P.plural(runs, 'Lauf', 'Läufe'));
    box.appendChild(summary);
    const list = P.element('ul', 'verschiebungen-liste');
    for (const task of tasks) {
      const item = P.element('li', 'verschiebung');
      item.appendChild(P.element('strong', 'verschiebung-aufgabe', task.name));
      const moves = Array.from(task.moves, ([move, count]) => move + ', ' + P.plural(count, 'Lauf', 'Läufe'));
      item.appendChild(P.element('span', 'verschiebung-zeiten', moves.join('; ')));
      list.appendChild(item);
    }
    box.appendChild(list);
    // Folded at first: the plan table keeps its room; the line above says how much moves.
    box.open = false;
  }

  function openRule(row) {
    P.taskActions.open(row, document.activeElement);
  }

  // ---- the view ------------------------------------------------------------------

  const view = {
    manifest: null,
    section: null,
    select: null,
    table: null,
    columns: '',
    charts: null,
    cache: new Map(),
    current: '',

    async init(section, manifest) {
      this.section = section;
      this.manifest = manifest;
      const scenarios = isObject(manifest.optimization_scenarios) ? manifest.optimization_scenarios : {};
      const names = Object.keys(scenarios).filter((name) => isObject(scenarios[name]));
      const bar = section.querySelector('#optimierung-auswahl');
      bar.textContent = '';
      if (names.length === 0) {
        bar.appendChild(P.element('p', 'leer', 'Diese Erfassung enthält keine Optimierungsszenarien.'));
        return;
      }
      const label = P.element('label', '', 'Szenario');
      const select = P.element('select');
      select.id = 'szenario';
      label.htmlFor = select.id;
      for (const name of names) {
        const option = P.element('option', '', String(scenarios[name].label || name));
        option.value = name;
        select.appendChild(option);
      }
      const remembered = this.remembered();
      select.value = names.includes(remembered.szenario) ? remembered.szenario : names.includes('peak') ? 'peak' : names[0];
      select.addEventListener('change', () => this.choose(select.value));
      const toggle = P.element('label', 'schalter nur-verschobene');
      this.onlyShifted = P.element('input', 'nur-verschobene-wahl');
      this.onlyShifted.type = 'checkbox';
      this.onlyShifted.checked = remembered.nurVerschobene === true;
      this.onlyShifted.addEventListener('change', () => {
        this.remember();
        if (this.plan) this.showRows(section.querySelector('.tabellen-platz'), this.plan);
      });
      toggle.append(this.onlyShifted, document.createTextNode('nur verschobene'));
      bar.append(label, select, toggle);
      this.select = select;
      // Beside the method line, so the plan table keeps its room.
      this.shifts = P.element('details', 'verschiebungen');
      section.querySelector('#optimierung-uebersicht').appendChild(this.shifts);
      const overviewBox = section.querySelector('#optimierung-uebersicht');
      this.charts = new DayCharts(overviewBox.parentNode, overviewBox);
      const shown = await this.choose(select.value);
      if (shown) this.prefetch(names.filter((name) => name !== select.value));
    },

    // Loads the other plans one after the other once the page is idle, so a
    // later switch finds them ready.
    prefetch(names) {
      const next = () => {
        const name = names.shift();
        if (name === undefined) return;
        this.load(name).catch(() => {}).then(() => idle(next));
      };
      const idle = (action) => (typeof requestIdleCallback === 'function'
        ? requestIdleCallback(action, { timeout: 4000 }) : setTimeout(action, 200));
      idle(next);
    },

    load(name) {
      if (this.cache.has(name)) return this.cache.get(name);
      const entry = this.manifest.optimization_scenarios[name];
      const promise = Promise.all([
        P.loadJson('data/' + entry.rows_file),
        P.loadJson('data/' + entry.summary_file),
      ]).then(([rows, summary]) => {
        const plan = { rows: Array.isArray(rows) ? rows : [], summary: isObject(summary) ? summary : {} };
        plan.days = Array.isArray(plan.summary.days) ? plan.summary.days.filter(isObject).map(prepareDay) : [];
        return plan;
      });
      // A failed load may succeed later (the data folder was being rewritten).
      promise.catch(() => { if (this.cache.get(name) === promise) this.cache.delete(name); });
      this.cache.set(name, promise);
      return promise;
    },

    // Charts follow a changed concurrency limit.
    refresh() {
      if (this.charts) this.charts.setLimit(P.app.concurrencyLimit());
    },

    // Shows one scenario; resolves true once its table and charts are on the page.
    async choose(name) {
      const scenarios = this.manifest && this.manifest.optimization_scenarios;
      if (!isObject(scenarios) || !isObject(scenarios[name])) return false;
      this.current = name;
      if (this.select) this.select.value = name;
      this.remember();
      const entry = scenarios[name];
      const method = this.section.querySelector('#optimierung-verfahren');
      const totals = this.section.querySelector('#optimierung-summen');
      const box = this.section.querySelector('.tabellen-platz');
      P.app.fillDownloads(this.section.querySelector('.downloads'), entry.export_name);
      this.section.dataset.szenario = '';
      let plan;
      try {
        const pending = this.load(name);
        method.textContent = 'Der Plan wird geladen …';
        plan = await pending;
      } catch (error) {
        if (this.current !== name) return false;
        method.textContent = '';
        totals.textContent = '';
        if (this.table) this.table.destroy();
        this.table = null;
        box.textContent = '';
        box.appendChild(P.element('p', 'fehler',
          'Der Plan „' + (entry.label || name) + '“ konnte nicht geladen werden (' + error.message + ').'));
        return false;
      }
      if (this.current !== name) return false;
      const summary = plan.summary;
      const nothing = !isObject(summary.totals) || Object.keys(summary.totals).length === 0;
      method.textContent = nothing ? '' : String(summary.algorithm || '');
      renderTotals(totals, summary.totals);
      if (nothing && plan.days.length === 0) {
        this.charts.showNothing(summary.algorithm ? String(summary.algorithm) : NOTHING_PLANNABLE);
      } else {
        this.charts.resetEmpty();
        this.charts.show(plan.days, P.app.concurrencyLimit());
      }
      this.showRows(box, plan);
      this.section.dataset.szenario = name;
      return true;
    },

    // One table for every scenario: it only swaps its rows, so its layout,
    // sorting and filters stay when the scenario changes.
    showRows(box, plan) {
      const columns = planColumns(plan.rows, plan.summary);
      const rows = this.onlyShifted && this.onlyShifted.checked ? plan.rows.filter(shifted) : plan.rows;
      if (this.shifts) renderShifts(this.shifts, plan.rows);
      if (this.table && this.columns === columns.join(',')) {
        this.table.setRows(rows);
        this.plan = plan;
        return;
      }
      const state = Object.assign({}, this.table ? this.table.getState() : P.app.tableState(TABLE));
      // Runs in time order until the user sorts otherwise.
      if (!isObject(state.sort)) state.sort = { key: 'original_start', direction: 1 };
      if (this.table) this.table.destroy();
      this.columns = columns.join(',');
      this.plan = plan;
      this.table = P.app.makeTable(box, rows, {
        name: TABLE,
        columns,
        state,
        concurrencyKey: null,
        rowClass: (row) => (P.isEmpty(row.apply_action) ? '' : 'uebernehmbar') + (shifted(row) ? ' verschoben' : ''),
        onRowActivate: (row) => {
          if (!P.isEmpty(row.apply_action) && P.optimizationApply) {
            P.optimizationApply.open(row, { rows: this.plan.rows, opener: () => this.focusRow(row) });
          } else {
            openRule(row);
          }
        },
      });
      P.app.registerTable('optimization', this.table);
    },

    // The scenario and the switch "nur verschobene" as the view settings
    // keep them (`view_choices` of ui-settings.json).
    remembered() {
      const stored = P.app.viewChoice('optimization');
      return { szenario: stored.scenario, nurVerschobene: stored.only_shifted === true };
    },

    remember() {
      const choice = { scenario: this.current, only_shifted: Boolean(this.onlyShifted && this.onlyShifted.checked) };
      const before = P.app.viewChoice('optimization');
      if (before.scenario === choice.scenario && before.only_shifted === choice.only_shifted) return;
      P.app.saveViewChoice('optimization', choice);
    },

    // Gives the focus back to a row after a dialog: the table recycles its row
    // elements, so the element that was focused may show another row by now.
    focusRow(row) {
      if (!this.table) return;
      const pos = this.table.visibleRows().indexOf(row);
      if (pos >= 0) this.table.focusRow(pos);
    },
  };

  P.optimization = view;
})(window.Planwarte);
