// Timelines of future and past runs: every run is a bar on a 24-hour track,
// in rows grouped by day (a header row per day with its run count and peak
// concurrency). Future bars take the duration figure chosen in the view
// settings, past bars the measured run time. A machine can have a hundred
// thousand runs, so only the rows in view are in the document; they are
// recycled while scrolling, and every row has the same height so that any
// row can be placed without measuring.
'use strict';

(function (P) {
  const COLUMNS = ['date', 'info', 'start', 'track', 'source'];
  const COLUMN_LABELS = {
    date: 'Datum', info: 'Aufgabe und Dauer', start: 'Start', track: 'Tagesverlauf (0–24 Uhr)', source: 'Quelle',
  };
  // The track takes the room the other columns leave unless the user gave it a width.
  const DEFAULT_WIDTHS = { date: 128, info: 280, start: 84, source: 224 };
  const TRACK_MIN_WIDTH = 360;
  const MIN_WIDTH = 40;
  const MAX_WIDTH = 2000;
  const KEY_STEP = 10;
  // Must match .zl-zeile in timeline.css.
  const ROW_HEIGHT = 26;
  const OVERSCAN = 8;
  const SAVE_DELAY_MS = 400;
  const DAY_SECONDS = 86400;
  const MAX_TOOLTIP_TASKS = 12;
  const WEEKDAYS = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'];
  const WEEKDAY_NAMES = ['Sonntag', 'Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag'];
  const MODE_KEYS = {
    minimum: 'minimum_duration_seconds',
    maximum: 'maximum_duration_seconds',
    mean: 'average_duration_seconds',
    median: 'median_duration_seconds',
    p90: 'p90_duration_seconds',
  };
  const MODE_LABELS = { minimum: 'Minimum', maximum: 'Maximum', mean: 'Mittelwert', median: 'Median', p90: 'P90' };
  const EXPORTS = { future: 'zeitplan', past: 'verlauf' };
  const AREAS = { future: 'Zukunft', past: 'Vergangenheit' };
  const SOURCES = [
    ['Windows-Aufgabenplanung', 'quelle-windows'],
    ['Z-Cron', 'quelle-zcron'],
    ['SyncBackFree', 'quelle-syncback'],
    ['Windows-Autostart', 'quelle-autostart'],
  ];
  const SOURCE_CLASSES = new Map(SOURCES);
  const OTHER_SOURCE = 'quelle-andere';

  let uniqueId = 0;

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // The timeline state as the server stores it: widths of known columns only,
  // clamped to whole pixels; hidden columns without repeats, never all five.
  function normalizeState(value) {
    const state = { columnWidths: {}, hiddenColumns: [] };
    if (!isObject(value)) return state;
    if (isObject(value.columnWidths)) {
      for (const [key, width] of Object.entries(value.columnWidths)) {
        const clamped = COLUMNS.includes(key) ? P.clampWidth(width) : null;
        if (clamped !== null) state.columnWidths[key] = clamped;
      }
    }
    if (Array.isArray(value.hiddenColumns)) {
      for (const key of value.hiddenColumns) {
        if (COLUMNS.includes(key) && !state.hiddenColumns.includes(key)) state.hiddenColumns.push(key);
      }
      if (state.hiddenColumns.length === COLUMNS.length) state.hiddenColumns.pop();
    }
    return state;
  }

  // ---- dates and durations ---------------------------------------------------

  // Days since 1970-01-01 of a calendar date (proleptic Gregorian).
  function daysFromCivil(year, month, day) {
    const y = month <= 2 ? year - 1 : year;
    const era = Math.floor(y / 400);
    const yoe = y - era * 400;
    const doy = Math.floor((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5) + day - 1;
    return era * 146097 + yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy - 719468;
  }

  function digits(text, from, count) {
    let value = 0;
    for (let i = from; i < from + count; i += 1) {
      const digit = text.charCodeAt(i) - 48;
      if (digit < 0 || digit > 9) return -1;
      value = value * 10 + digit;
    }
    return value;
  }

  // Seconds since 1970 of a local "YYYY-MM-DDTHH:MM:SS" text, or NaN. The
  // string is read by hand: this runs for every run of a large history.
  function stampSeconds(text) {
    if (typeof text !== 'string' || text.length < 19 || text.charCodeAt(10) !== 84) return NaN;
    const year = digits(text, 0, 4);
    const month = digits(text, 5, 2);
    const day = digits(text, 8, 2);
    const hour = digits(text, 11, 2);
    const minute = digits(text, 14, 2);
    const second = digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) return NaN;
    return daysFromCivil(year, month, day) * DAY_SECONDS + hour * 3600 + minute * 60 + second;
  }

  function dayDate(day) {
    return new Date(day * DAY_SECONDS * 1000);
  }

  function pad(number) {
    return number < 10 ? '0' + number : String(number);
  }

  function dateText(day) {
    const date = dayDate(day);
    return pad(date.getUTCDate()) + '.' + pad(date.getUTCMonth() + 1) + '.' + date.getUTCFullYear();
  }

  function clockText(seconds) {
    const rest = ((Math.floor(seconds) % DAY_SECONDS) + DAY_SECONDS) % DAY_SECONDS;
    return pad(Math.floor(rest / 3600)) + ':' + pad(Math.floor((rest % 3600) / 60)) + ':' + pad(rest % 60);
  }

  function stampText(seconds) {
    return dateText(Math.floor(seconds / DAY_SECONDS)) + ' ' + clockText(seconds);
  }

  // "0,4 s", "35 s", "5 Min. 3 s", "2 Std. 5 Min."
  function durationText(seconds) {
    if (seconds < 10) return P.formatNumber(Math.round(seconds * 10) / 10) + ' s';
    const total = Math.round(seconds);
    if (total < 60) return total + ' s';
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    if (hours > 0) return P.formatNumber(hours) + ' Std. ' + minutes + ' Min.';
    return minutes + ' Min. ' + (total % 60) + ' s';
  }

  function percent(value) {
    return (Math.round(value * 1e6) / 1e6) + '%';
  }

  function sourceClass(source) {
    return SOURCE_CLASSES.get(source) || OTHER_SOURCE;
  }

  // ---- one timeline ------------------------------------------------------------

  class TimelineView {
    constructor(name, box, rows) {
      this.name = name;
      this.past = name === 'past';
      this.box = box;
      this.rows = rows;
      this.id = 'zeitleiste-' + name + '-' + (uniqueId += 1);
      this.widths = {};
      this.hidden = new Set();
      this.shown = new Map();
      this.pool = { lauf: [], tag: [] };
      this.layers = new Map();
      this.bands = null;
      this.bandsWanted = false;
      this.tipBar = null;
      this.timers = new Map();
      this.prepare();
      this.computeDurations();
      this.build();
      this.setState(timeline.storedState(name));
    }

    // Start times, day groups and the list of rendered entries: a day header
    // entry is stored as -(day group + 1), a run as its index in `rows`.
    prepare() {
      const rows = this.rows;
      const count = rows.length;
      const starts = new Float64Array(count);
      let valid = 0;
      for (let i = 0; i < count; i += 1) {
        starts[i] = stampSeconds(rows[i].start);
        if (starts[i] === starts[i]) valid += 1;
      }
      // Scans write runs in time order (history newest first); sort only otherwise.
      const order = new Uint32Array(valid);
      let ascending = true;
      let descending = true;
      let fill = 0;
      for (let i = 0; i < count; i += 1) {
        if (starts[i] !== starts[i]) continue;
        if (fill > 0) {
          const previous = starts[order[fill - 1]];
          if (starts[i] < previous) ascending = false;
          if (starts[i] > previous) descending = false;
        }
        order[fill] = i;
        fill += 1;
      }
      if (!ascending) {
        if (descending) order.reverse();
        else order.sort((a, b) => starts[a] - starts[b] || a - b);
      }
      // Equal start times keep the file's order, also when the file was newest first.
      if (descending && !ascending) {
        let from = 0;
        for (let i = 1; i <= order.length; i += 1) {
          if (i === order.length || starts[order[i]] !== starts[order[from]]) {
            if (i - from > 1) order.subarray(from, i).reverse();
            from = i;
          }
        }
      }

      const groups = [];
      const byDay = new Map();
      for (let k = 0; k < order.length; k += 1) {
        const run = order[k];
        const day = Math.floor(starts[run] / DAY_SECONDS);
        let group = byDay.get(day);
        if (!group) {
          group = { day, from: k, count: 0, peak: 0, unmeasured: 0, header: 0 };
          byDay.set(day, group);
          groups.push(group);
        }
        group.count += 1;
        const concurrency = rows[run].concurrency_count;
        if (typeof concurrency === 'number' && concurrency > group.peak) group.peak = concurrency;
      }
      // Days without runs inside the range stay visible as such.
      const days = [];
      if (groups.length > 0) {
        for (let day = groups[0].day; day <= groups[groups.length - 1].day; day += 1) {
          days.push(byDay.get(day) || { day, from: 0, count: 0, peak: 0, unmeasured: 0, header: 0 });
        }
      }
      // Recent history is what one looks for first.
      if (this.past) days.reverse();

      const entries = new Int32Array(days.length + order.length);
      const positions = new Int32Array(count).fill(-1);
      const dayOfRun = new Int32Array(count).fill(-1);
      let at = 0;
      days.forEach((group, index) => {
        group.header = at;
        group.label = WEEKDAYS[dayDate(group.day).getUTCDay()] + ' ' + dateText(group.day);
        entries[at] = -(index + 1);
        at += 1;
        for (let k = group.from; k < group.from + group.count; k += 1) {
          const run = order[k];
          entries[at] = run;
          positions[run] = at;
          dayOfRun[run] = index;
          at += 1;
        }
      });
      this.starts = starts;
      this.days = days;
      this.entries = entries;
      this.positions = positions;
      this.dayOfRun = dayOfRun;
      this.runCount = order.length;
    }

    // Duration of every run in seconds (NaN when not known), by the current
    // duration figure for future runs and as measured for past ones.
    computeDurations() {
      const rows = this.rows;
      const durations = new Float64Array(rows.length);
      const mode = MODE_KEYS[P.app.settings.future_duration_mode] ? P.app.settings.future_duration_mode : 'mean';
      const key = MODE_KEYS[mode];
      for (let i = 0; i < rows.length; i += 1) {
        const row = rows[i];
        let seconds = NaN;
        if (this.past) {
          if (typeof row.duration_seconds === 'number') {
            seconds = row.duration_seconds;
          } else {
            const end = stampSeconds(row.end);
            if (end >= this.starts[i]) seconds = end - this.starts[i];
          }
        } else if (typeof row[key] === 'number') {
          seconds = row[key];
        }
        durations[i] = Number.isFinite(seconds) && seconds >= 0 ? seconds : NaN;
      }
      for (const group of this.days) {
        group.unmeasured = 0;
        for (let k = group.header + 1; k <= group.header + group.count; k += 1) {
          if (durations[this.entries[k]] !== durations[this.entries[k]]) group.unmeasured += 1;
        }
      }
      this.mode = mode;
      this.durations = durations;
    }

    // ---- skeleton ------------------------------------------------------------

    build() {
      const box = this.box;
      box.textContent = '';
      box.classList.add('zeitleiste-platz-gefuellt');

      this.note = P.element('p', 'zeitleiste-hinweis');
      box.appendChild(this.note);

      const tools = P.element('div', 'zeitleiste-werkzeuge');
      this.legend = P.element('ul', 'zeitleiste-legende');
      this.legend.setAttribute('aria-label', 'Legende');
      tools.appendChild(this.legend);

      const toggle = P.element('label', 'schalter konflikt-schalter');
      this.bandsBox = P.element('input', 'konflikte-einblenden');
      this.bandsBox.type = 'checkbox';
      this.bandsBox.addEventListener('change', () => this.showBands(this.bandsBox.checked));
      toggle.appendChild(this.bandsBox);
      toggle.appendChild(document.createTextNode('Konfliktzeiträume einblenden'));
      tools.appendChild(toggle);

      this.columnsButton = P.element('button', 'knopf leise spalten-knopf', 'Spalten …');
      this.columnsButton.type = 'button';
      this.columnsButton.setAttribute('aria-haspopup', 'dialog');
      this.columnsButton.setAttribute('aria-expanded', 'false');
      this.columnsButton.addEventListener('click', () => this.toggleColumnsMenu());
      tools.appendChild(this.columnsButton);

      const days = this.days.length;
      tools.appendChild(P.element('span', 'zeitleiste-zahl',
        P.plural(this.runCount, 'Lauf', 'Läufe') + ' an ' + P.plural(days, 'Tag', 'Tagen')));
      box.appendChild(tools);

      const root = P.element('div', 'zeitleiste');
      root.id = this.id;
      this.root = root;
      this.scroller = P.element('div', 'zeitleiste-scroll');
      this.scroller.setAttribute('role', 'region');
      this.scroller.setAttribute('aria-label', this.past ? 'Zeitleiste der vergangenen Läufe' : 'Zeitleiste der künftigen Läufe');
      this.scroller.tabIndex = 0;
      this.head = P.element('div', 'zeitleiste-kopf');
      this.scroller.appendChild(this.head);
      this.surface = P.element('div', 'zeitleiste-flaeche');
      this.surface.style.height = this.entries.length * ROW_HEIGHT + 'px';
      this.scroller.appendChild(this.surface);
      if (this.entries.length === 0) {
        this.scroller.appendChild(P.element('p', 'leer zeitleiste-leer', 'Keine Läufe in diesem Zeitraum.'));
      }
      root.appendChild(this.scroller);

      this.tip = P.element('div', 'zeitleiste-tipp');
      this.tip.id = this.id + '-tipp';
      this.tip.setAttribute('role', 'tooltip');
      this.tip.hidden = true;
      root.appendChild(this.tip);
      box.appendChild(root);

      this.scroller.addEventListener('scroll', () => {
        this.renderRows();
        // A tooltip follows its bar only while the bar has the focus.
        if (this.tipBar && this.tipBar === document.activeElement) this.showTip(this.tipBar);
        else this.hideTip();
      }, { passive: true });
      this.surface.addEventListener('pointerover', (event) => {
        const bar = event.target.closest('.tag-balken');
        if (bar) this.showTip(bar);
      });
      this.surface.addEventListener('pointerout', (event) => {
        const bar = event.target.closest('.tag-balken');
        if (bar && !bar.contains(event.relatedTarget) && document.activeElement !== bar) this.hideTip();
      });
      this.surface.addEventListener('focusin', (event) => {
        const bar = event.target.closest('.tag-balken');
        if (bar) this.showTip(bar);
      });
      this.surface.addEventListener('focusout', (event) => {
        if (event.target.closest('.tag-balken')) this.hideTip();
      });
      this.surface.addEventListener('keydown', (event) => this.onBarKey(event));
      this.head.addEventListener('pointerdown', (event) => this.onResizeStart(event));
      this.head.addEventListener('keydown', (event) => this.onResizeKey(event));
      this.head.addEventListener('dblclick', (event) => {
        const handle = event.target.closest('.spaltenrand');
        if (!handle || !Object.prototype.hasOwnProperty.call(this.widths, handle.dataset.column)) return;
        delete this.widths[handle.dataset.column];
        this.applyWidths();
        this.save();
      });
      this.popups = new P.Popover(box);
      if (typeof ResizeObserver === 'function') {
        this.resizeObserver = new ResizeObserver(() => this.renderRows());
        this.resizeObserver.observe(this.scroller);
      }
      this.applySettings();
    }

    visibleColumns() {
      return COLUMNS.filter((key) => !this.hidden.has(key));
    }

    // Header cells, row pools and the column template follow the visible columns.
    buildColumns() {
      this.columns = this.visibleColumns();
      this.head.textContent = '';
      for (const key of this.columns) {
        const cell = P.element('div', 'zl-kopfzelle zl-' + key);
        cell.dataset.column = key;
        cell.setAttribute('role', 'columnheader');
        if (key === 'track') {
          cell.setAttribute('aria-label', COLUMN_LABELS.track);
          const inner = P.element('div', 'spur-innen stundenleiste');
          for (let hour = 0; hour <= 24; hour += 1) {
            const label = P.element('span', 'stunde' + (hour % 6 === 0 ? ' stunde-haupt' : ''), String(hour));
            label.style.left = percent((hour / 24) * 100);
            inner.appendChild(label);
          }
          cell.appendChild(inner);
        } else {
          cell.appendChild(P.element('span', 'kopf-text', COLUMN_LABELS[key]));
        }
        const handle = P.element('span', 'spaltenrand');
        handle.dataset.column = key;
        handle.tabIndex = 0;
        handle.setAttribute('role', 'separator');
        handle.setAttribute('aria-orientation', 'vertical');
        handle.setAttribute('aria-label', 'Breite der Spalte „' + COLUMN_LABELS[key] + '“ (Pfeiltasten links/rechts)');
        handle.setAttribute('aria-valuemin', String(MIN_WIDTH));
        handle.setAttribute('aria-valuemax', String(MAX_WIDTH));
        handle.title = 'Ziehen ändert die Breite, Doppelklick stellt sie zurück';
        cell.appendChild(handle);
        this.head.appendChild(cell);
      }
      this.clearRows(true);
      for (const layer of this.layers.values()) layer.remove();
      this.layers.clear();
      this.applyWidths();
    }

    // The column template lives in CSS variables on the root, so a resize
    // changes one property instead of every rendered row.
    applyWidths() {
      const parts = [];
      let total = 0;
      for (const key of this.columns) {
        if (key === 'track' && !this.widths.track) {
          parts.push('minmax(' + TRACK_MIN_WIDTH + 'px, 1fr)');
          total += TRACK_MIN_WIDTH;
        } else {
          const width = this.widths[key] || DEFAULT_WIDTHS[key];
          parts.push(width + 'px');
          total += width;
        }
      }
      this.root.style.setProperty('--zl-spalten', parts.join(' '));
      this.root.style.setProperty('--zl-gesamt', total + 'px');
      for (const handle of this.head.querySelectorAll('.spaltenrand')) {
        handle.setAttribute('aria-valuenow', String(Math.round(this.columnWidth(handle.dataset.column))));
      }
    }

    columnWidth(key) {
      if (this.widths[key]) return this.widths[key];
      const cell = this.head.querySelector('[data-column="' + key + '"]');
      const measured = cell ? cell.getBoundingClientRect().width : 0;
      return measured > 0 ? measured : (DEFAULT_WIDTHS[key] || TRACK_MIN_WIDTH);
    }

    // ---- settings and state ------------------------------------------------

    getState() {
      const columnWidths = {};
      for (const key of COLUMNS) if (this.widths[key]) columnWidths[key] = this.widths[key];
      return { columnWidths, hiddenColumns: COLUMNS.filter((key) => this.hidden.has(key)) };
    }

    setState(state) {
      const normal = normalizeState(state);
      this.widths = Object.assign({}, normal.columnWidths);
      this.hidden = new Set(normal.hiddenColumns);
      this.popups.close(false);
      this.buildColumns();
      this.renderRows();
    }

    save(delay) {
      const state = this.getState();
      timeline.states[this.name] = state;
      clearTimeout(this.timers.get('save'));
      const send = () => {
        P.app.saveTimelineState(this.name, state).catch((error) => {
          P.app.notify('Die Spalteneinstellungen der Zeitleiste konnten nicht gespeichert werden. ' +
            P.api.describe(error), 'fehler');
        });
      };
      if (delay) this.timers.set('save', setTimeout(send, delay));
      else send();
    }

    // The three global settings: minimum width, duration figure and limit.
    applySettings() {
      const settings = P.app.settings;
      const minimum = Math.max(1, Math.min(100, Math.trunc(Number(settings.minimum_pixels)) || 5));
      this.minimum = minimum;
      this.limit = P.app.concurrencyLimit();
      this.root.style.setProperty('--zl-mindest', minimum + 'px');
      const mode = MODE_KEYS[settings.future_duration_mode] ? settings.future_duration_mode : 'mean';
      if (!this.past && mode !== this.mode) this.computeDurations();
      const lead = this.past
        ? 'Balkenlänge: gemessene Laufzeit, ersatzweise Ende minus Start; neueste Tage zuerst'
        : 'Balkenlänge: Dauerkennzahl „' + MODE_LABELS[this.mode] + '“ (Ansichtseinstellungen)';
      this.note.textContent = lead + ' · Mindestbreite ' + minimum + ' px · Läufe über Mitternacht enden bei 24 Uhr.';
      this.note.title = 'Zeigen oder Fokus auf einem Balken nennt die Einzelheiten des Laufs.';
      this.fillLegend();
      this.clearRows();
      // Bands above the limit are drawn differently; the layers are rebuilt.
      for (const layer of this.layers.values()) layer.remove();
      this.layers.clear();
      this.renderRows();
    }

    fillLegend() {
      if (!this.sourceCounts) {
        this.sourceCounts = new Map();
        for (const row of this.rows) {
          const source = typeof row.source === 'string' && row.source ? row.source : 'Sonstige';
          this.sourceCounts.set(source, (this.sourceCounts.get(source) || 0) + 1);
        }
      }
      const counts = this.sourceCounts;
      const known = SOURCES.map(([source]) => source).filter((source) => counts.has(source));
      let others = 0;
      for (const [source, count] of counts) if (!SOURCE_CLASSES.has(source)) others += count;
      this.legend.textContent = '';
      const item = (className, text, title) => {
        const entry = P.element('li', 'legende-eintrag');
        const swatch = P.element('span', 'legende-muster ' + className);
        swatch.setAttribute('aria-hidden', 'true');
        entry.appendChild(swatch);
        entry.appendChild(document.createTextNode(text));
        if (title) entry.title = title;
        this.legend.appendChild(entry);
        return entry;
      };
      for (const source of known) {
        item(sourceClass(source), source, P.plural(counts.get(source), 'Lauf', 'Läufe'));
      }
      if (others > 0) item(OTHER_SOURCE, 'Andere Quellen', P.plural(others, 'Lauf', 'Läufe'));
      item('muster-ohne-messung', 'ohne Messung', 'Dauer unbekannt: Marke in Mindestbreite');
      item('muster-ueber-grenze', 'mehr als ' + P.plural(this.limit, 'Aufgabe', 'Aufgaben') + ' gleichzeitig');
      if (this.bandsWanted) item('muster-konflikt', 'Konfliktzeitraum');
    }

    // ---- rows --------------------------------------------------------------

    // Takes every row off screen; `discard` drops the rows too (after the
    // columns changed, their cells no longer fit).
    clearRows(discard) {
      for (const [, element] of this.shown) {
        element.hidden = true;
        this.pool[element.dataset.art].push(element);
      }
      this.shown.clear();
      this.hideTip();
      if (discard) {
        for (const kind of ['lauf', 'tag']) for (const element of this.pool[kind]) element.remove();
        this.pool = { lauf: [], tag: [] };
      }
    }

    makeRow(kind) {
      const row = P.element('div', 'zl-zeile');
      row.dataset.art = kind;
      if (kind === 'tag') {
        row.classList.add('tag');
        row.setAttribute('role', 'heading');
        row.setAttribute('aria-level', '3');
        row.appendChild(P.element('span', 'tag-datum'));
        row.appendChild(P.element('span', 'tag-anzahl'));
        row.appendChild(P.element('span', 'tag-spitze'));
        row.appendChild(P.element('span', 'tag-ohne'));
      } else {
        row.classList.add('lauf');
        row.cells = {};
        for (const key of this.columns) {
          const cell = P.element('div', 'zl-zelle zl-' + key);
          if (key === 'info') {
            cell.appendChild(P.element('span', 'lauf-name'));
            cell.appendChild(P.element('span', 'lauf-dauer'));
          } else if (key === 'track') {
            const inner = P.element('div', 'spur-innen');
            const bar = P.element('span', 'tag-balken');
            bar.tabIndex = 0;
            bar.setAttribute('role', 'img');
            inner.appendChild(bar);
            cell.appendChild(inner);
            row.bar = bar;
          } else if (key === 'source') {
            const dot = P.element('span', 'quell-punkt');
            dot.setAttribute('aria-hidden', 'true');
            cell.appendChild(dot);
            cell.appendChild(P.element('span', 'quell-text'));
          }
          row.cells[key] = cell;
          row.appendChild(cell);
        }
      }
      this.surface.appendChild(row);
      return row;
    }

    renderRows() {
      if (!this.columns) return;
      const total = this.entries.length;
      const headHeight = this.head.offsetHeight;
      const top = this.scroller.scrollTop;
      const height = this.scroller.clientHeight - headHeight;
      const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
      const last = Math.min(total - 1, Math.ceil((top + Math.max(height, ROW_HEIGHT)) / ROW_HEIGHT) + OVERSCAN);
      const active = document.activeElement;
      for (const [pos, element] of this.shown) {
        if (pos >= first && pos <= last) continue;
        // A focused bar must not silently turn into another run.
        if (active && element.contains(active)) {
          this.hideTip();
          this.scroller.focus({ preventScroll: true });
        }
        if (this.tipBar && element.contains(this.tipBar)) this.hideTip();
        element.hidden = true;
        this.pool[element.dataset.art].push(element);
        this.shown.delete(pos);
      }
      for (let pos = first; pos <= last; pos += 1) {
        if (this.shown.has(pos)) continue;
        const entry = this.entries[pos];
        const kind = entry < 0 ? 'tag' : 'lauf';
        const element = this.pool[kind].pop() || this.makeRow(kind);
        if (!element.parentNode) this.surface.appendChild(element);
        if (kind === 'tag') this.fillDay(element, this.days[-entry - 1]);
        else this.fillRun(element, entry);
        element.style.top = pos * ROW_HEIGHT + 'px';
        element.hidden = false;
        this.shown.set(pos, element);
      }
      // Spare rows leave the document, so it only ever holds rows in view.
      for (const kind of ['lauf', 'tag']) {
        for (const element of this.pool[kind]) if (element.parentNode) element.remove();
      }
      if (this.bandsWanted) this.renderLayers(first, last);
    }

    fillDay(element, group) {
      const date = dayDate(group.day);
      element.dataset.day = date.toISOString().slice(0, 10);
      element.children[0].textContent = WEEKDAY_NAMES[date.getUTCDay()] + ', ' + dateText(group.day);
      element.children[1].textContent = group.count > 0 ? P.plural(group.count, 'Lauf', 'Läufe') : 'keine Läufe';
      element.children[2].textContent = group.peak > 0
        ? 'höchstens ' + P.plural(group.peak, 'Aufgabe', 'Aufgaben') + ' gleichzeitig' : '';
      element.children[3].textContent = group.unmeasured > 0 ? P.formatNumber(group.unmeasured) + ' ohne Messung' : '';
      element.classList.toggle('ueber-grenze', group.peak > this.limit);
    }

    fillRun(element, run) {
      const row = this.rows[run];
      const start = this.starts[run];
      const seconds = this.durations[run];
      const known = seconds === seconds;
      const name = String(row.task_name || row.task_id || 'Ohne Namen');
      const source = typeof row.source === 'string' ? row.source : '';
      const concurrency = typeof row.concurrency_count === 'number' ? row.concurrency_count : 0;
      const over = concurrency > this.limit;
      const day = this.days[this.dayOfRun[run]];
      const cells = element.cells;
      element.dataset.lauf = String(run);
      element.classList.toggle('ueber-grenze', over);
      if (cells.date) cells.date.textContent = day.label;
      if (cells.info) {
        cells.info.children[0].textContent = name;
        cells.info.children[1].textContent = known ? durationText(seconds) : 'ohne Messung';
        cells.info.title = name;
      }
      if (cells.start) cells.start.textContent = clockText(start);
      if (cells.source) {
        cells.source.children[0].className = 'quell-punkt ' + sourceClass(source);
        cells.source.children[1].textContent = source;
        cells.source.title = source;
      }
      if (element.bar) {
        const bar = element.bar;
        const offset = start - day.day * DAY_SECONDS;
        bar.dataset.lauf = String(run);
        bar.className = 'tag-balken ' + sourceClass(source) + (known ? '' : ' ohne-messung') + (over ? ' ueber-grenze' : '');
        const left = percent((offset / DAY_SECONDS) * 100);
        // Runs past midnight end at 24:00; a bar kept at its minimum width
        // near the end of the day moves left instead of sticking out.
        bar.style.left = 'min(' + left + ', calc(100% - var(--zl-mindest)))';
        if (known) {
          const width = percent((Math.min(seconds, DAY_SECONDS - offset) / DAY_SECONDS) * 100);
          bar.style.width = 'max(var(--zl-mindest), ' + width + ')';
        } else {
          bar.style.width = 'var(--zl-mindest)';
        }
        bar.setAttribute('aria-label', name + ', Start ' + stampText(start) + ', ' +
          (known ? 'Dauer ' + durationText(seconds) : 'ohne Messung, Dauer unbekannt') +
          (concurrency > 0 ? ', ' + P.plural(concurrency, 'Aufgabe', 'Aufgaben') + ' gleichzeitig' : '') +
          (over ? ', über der Grenze' : ''));
      }
    }

    // ---- keyboard on bars --------------------------------------------------

    onBarKey(event) {
      const bar = event.target.closest('.tag-balken');
      if (!bar) return;
      if (event.key === 'Escape') {
        this.hideTip();
        return;
      }
      const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
      if (!step) return;
      event.preventDefault();
      let pos = this.positions[Number(bar.dataset.lauf)] + step;
      while (pos >= 0 && pos < this.entries.length && this.entries[pos] < 0) pos += step;
      if (pos < 0 || pos >= this.entries.length) return;
      this.scrollToPosition(pos);
      const element = this.shown.get(pos);
      if (element && element.bar) element.bar.focus({ preventScroll: true });
    }

    // Scrolls just far enough that the row is fully below the sticky header.
    scrollToPosition(pos) {
      const rowTop = pos * ROW_HEIGHT;
      const room = this.scroller.clientHeight - this.head.offsetHeight;
      if (rowTop < this.scroller.scrollTop) this.scroller.scrollTop = rowTop;
      else if (rowTop + ROW_HEIGHT > this.scroller.scrollTop + room) this.scroller.scrollTop = rowTop + ROW_HEIGHT - room;
      this.renderRows();
    }

    // ---- tooltip -----------------------------------------------------------

    showTip(bar) {
      const run = Number(bar.dataset.lauf);
      const row = this.rows[run];
      if (!row) return;
      const tip = this.tip;
      const start = this.starts[run];
      const seconds = this.durations[run];
      const known = seconds === seconds;
      tip.textContent = '';
      tip.appendChild(P.element('strong', 'tipp-titel', String(row.task_name || row.task_id || 'Ohne Namen')));
      const list = P.element('dl', 'tipp-daten');
      const add = (label, value, className) => {
        list.appendChild(P.element('dt', '', label));
        list.appendChild(P.element('dd', className || '', value));
      };
      add('Start', stampText(start));
      let end = '';
      if (this.past) {
        const measuredEnd = stampSeconds(row.end);
        if (measuredEnd === measuredEnd) end = stampText(measuredEnd);
        else if (known) end = stampText(start + seconds);
      } else if (known) {
        end = stampText(start + seconds) + ' (voraussichtlich)';
      }
      add('Ende', end || 'unbekannt');
      const basis = this.past ? '' : ' (' + MODE_LABELS[this.mode] + ')';
      add('Dauer', known ? durationText(seconds) + basis : 'ohne Messung – Dauer unbekannt', known ? '' : 'tipp-ohne');
      const count = row.concurrency_count;
      if (typeof count === 'number') {
        const at = stampSeconds(row.concurrency_at);
        add('Gleichzeitig', P.plural(count, 'Aufgabe', 'Aufgaben') + (at === at ? ' um ' + clockText(at) : ''),
          count > this.limit ? 'tipp-warnung' : '');
      }
      if (row.source) add('Quelle', String(row.source));
      tip.appendChild(list);
      const tasks = P.pageData.alongside(row);
      if (tasks.length > 0) {
        tip.appendChild(P.element('p', 'tipp-zwischentitel', 'Zur selben Zeit laufen:'));
        const items = P.element('ul', 'tipp-aufgaben');
        for (const task of tasks.slice(0, MAX_TOOLTIP_TASKS)) items.appendChild(P.element('li', '', task));
        if (tasks.length > MAX_TOOLTIP_TASKS) {
          items.appendChild(P.element('li', 'tipp-mehr', '… und ' + P.formatNumber(tasks.length - MAX_TOOLTIP_TASKS) + ' weitere'));
        }
        tip.appendChild(items);
      }
      if (this.tipBar && this.tipBar !== bar) this.tipBar.removeAttribute('aria-describedby');
      this.tipBar = bar;
      bar.setAttribute('aria-describedby', tip.id);
      tip.hidden = false;
      // Beside the bar, kept inside the window.
      const rect = bar.getBoundingClientRect();
      const width = tip.offsetWidth;
      const height = tip.offsetHeight;
      let left = Math.min(rect.left, window.innerWidth - width - 8);
      let top = rect.bottom + 6;
      if (top + height > window.innerHeight - 8) top = rect.top - height - 6;
      left = Math.max(8, left);
      top = Math.max(8, top);
      tip.style.left = left + 'px';
      tip.style.top = top + 'px';
    }

    hideTip() {
      if (this.tipBar) this.tipBar.removeAttribute('aria-describedby');
      this.tipBar = null;
      if (this.tip) this.tip.hidden = true;
    }

    // ---- conflict windows ----------------------------------------------------

    async showBands(wanted) {
      this.bandsWanted = wanted;
      this.bandsBox.checked = wanted;
      if (wanted && !this.bands) {
        let rows;
        try {
          rows = await P.app.rows('konfliktzeitraeume');
        } catch (error) {
          this.bandsWanted = false;
          this.bandsBox.checked = false;
          P.app.notify('Die Konfliktzeiträume (data/konfliktzeitraeume.json) konnten nicht geladen werden (' +
            error.message + ').', 'fehler');
          return;
        }
        this.bands = this.bandsByDay(rows);
      }
      this.root.classList.toggle('mit-konflikten', this.bandsWanted);
      for (const layer of this.layers.values()) layer.remove();
      this.layers.clear();
      this.fillLegend();
      this.renderRows();
    }

    // Windows of this timeline's area, cut at midnight into day pieces.
    bandsByDay(rows) {
      const area = AREAS[this.name];
      const byDay = new Map();
      for (const row of rows) {
        if (!isObject(row) || row.area !== area) continue;
        const start = stampSeconds(row.start);
        let end = stampSeconds(row.end);
        if (start !== start) continue;
        if (end !== end || end < start) end = start;
        for (let day = Math.floor(start / DAY_SECONDS); day * DAY_SECONDS <= end; day += 1) {
          const from = Math.max(start, day * DAY_SECONDS) - day * DAY_SECONDS;
          const to = Math.min(end, (day + 1) * DAY_SECONDS) - day * DAY_SECONDS;
          if (!byDay.has(day)) byDay.set(day, []);
          byDay.get(day).push({ from, to, row });
          if (end === (day + 1) * DAY_SECONDS) break;
        }
      }
      return byDay;
    }

    // One shading layer per day in view, over the track column of its runs.
    renderLayers(first, last) {
      if (!this.bands) return;
      const wanted = new Set();
      for (let pos = first; pos <= last; pos += 1) {
        const entry = this.entries[pos];
        wanted.add(entry < 0 ? -entry - 1 : this.dayOfRun[entry]);
      }
      for (const [index, layer] of this.layers) {
        if (!wanted.has(index)) {
          layer.remove();
          this.layers.delete(index);
        }
      }
      for (const index of wanted) {
        const group = this.days[index];
        const pieces = this.bands.get(group.day);
        if (this.layers.has(index) || !pieces || group.count === 0) continue;
        const layer = P.element('div', 'konfliktschicht');
        layer.setAttribute('aria-hidden', 'true');
        layer.dataset.day = dayDate(group.day).toISOString().slice(0, 10);
        layer.style.top = (group.header + 1) * ROW_HEIGHT + 'px';
        layer.style.height = group.count * ROW_HEIGHT + 'px';
        for (const key of this.columns) {
          const cell = P.element('div', 'konflikt-zelle');
          if (key === 'track') {
            const inner = P.element('div', 'spur-innen');
            for (const piece of pieces) {
              const band = P.element('span', 'konfliktband');
              if (typeof piece.row.peak_count === 'number' && piece.row.peak_count > this.limit) {
                band.classList.add('ueber-grenze');
              }
              band.style.left = percent((piece.from / DAY_SECONDS) * 100);
              band.style.width = 'max(2px, ' + percent(((piece.to - piece.from) / DAY_SECONDS) * 100) + ')';
              band.dataset.start = String(piece.row.start);
              inner.appendChild(band);
            }
            cell.appendChild(inner);
          }
          layer.appendChild(cell);
        }
        this.surface.insertBefore(layer, this.surface.firstChild);
        this.layers.set(index, layer);
      }
    }

    // ---- column widths and visibility --------------------------------------

    onResizeStart(event) {
      const handle = event.target.closest('.spaltenrand');
      if (!handle || event.button !== 0) return;
      event.preventDefault();
      const key = handle.dataset.column;
      const start = { x: event.clientX, width: this.columnWidth(key), before: this.widths[key], changed: false };
      handle.classList.add('aktiv');
      this.root.classList.add('breite-aendern');
      try {
        handle.setPointerCapture(event.pointerId);
      } catch (error) {
        // Synthetic events have no capturable pointer; moves still arrive.
      }
      const move = (moveEvent) => {
        const width = P.clampWidth(start.width + moveEvent.clientX - start.x);
        if (width === this.widths[key]) return;
        this.widths[key] = width;
        start.changed = true;
        this.applyWidths();
        this.renderRows();
      };
      const finish = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', finish);
        handle.removeEventListener('pointercancel', finish);
        handle.classList.remove('aktiv');
        this.root.classList.remove('breite-aendern');
        if (start.changed && this.widths[key] !== start.before) this.save();
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', finish);
      handle.addEventListener('pointercancel', finish);
    }

    onResizeKey(event) {
      const handle = event.target.closest('.spaltenrand');
      const step = { ArrowLeft: -KEY_STEP, ArrowRight: KEY_STEP }[event.key];
      if (!handle || !step) return;
      event.preventDefault();
      const key = handle.dataset.column;
      this.widths[key] = P.clampWidth(this.columnWidth(key) + step);
      this.applyWidths();
      this.renderRows();
      this.save(SAVE_DELAY_MS);
    }

    setHidden(key, hide) {
      if (hide && !this.hidden.has(key) && this.visibleColumns().length <= 1) return;
      if (hide === this.hidden.has(key)) return;
      if (hide) this.hidden.add(key);
      else this.hidden.delete(key);
      this.buildColumns();
      this.renderRows();
      this.save();
    }

    toggleColumnsMenu() {
      if (this.popups.isOpen(this.columnsButton)) {
        this.popups.close(true);
        return;
      }
      const menu = P.columnsMenu({
        className: 'zeitleiste-spalten',
        columns: COLUMNS,
        label: (key) => COLUMN_LABELS[key],
        isHidden: (key) => this.hidden.has(key),
        setHidden: (key, hide) => this.setHidden(key, hide),
        buttons: [{
          text: 'Standardansicht',
          title: 'Alle Spalten zeigen und ihre Breiten zurücksetzen',
          action: () => {
            this.widths = {};
            this.hidden.clear();
            this.buildColumns();
            this.renderRows();
            this.save();
          },
        }],
      });
      this.popups.open(menu.element, this.columnsButton);
      menu.focus();
    }
  }

  // ---- public part ---------------------------------------------------------------

  const timeline = {
    views: new Map(),
    // Last state per timeline as set on the page (it may not be stored yet).
    states: {},

    storedState(name) {
      if (isObject(this.states[name])) return this.states[name];
      const stored = isObject(P.app.settings.timelines) ? P.app.settings.timelines[name] : null;
      return normalizeState(stored);
    },

    // The timeline state {columnWidths, hiddenColumns} as a preset stores it.
    getState(name) {
      const view = this.views.get(name);
      return view ? view.getState() : this.storedState(name);
    },

    // Shows a state (from a preset); storing it is the caller's part.
    setState(name, state) {
      const normal = normalizeState(state);
      this.states[name] = normal;
      const view = this.views.get(name);
      if (view) view.setState(normal);
    },

    async render(section, name) {
      const box = section.querySelector('.zeitleiste-platz');
      const exportName = EXPORTS[name];
      P.app.fillDownloads(section.querySelector('.downloads'), exportName);
      box.textContent = '';
      box.appendChild(P.element('p', 'ladehinweis', 'Wird geladen …'));
      let rows;
      try {
        rows = await P.app.rows(exportName);
      } catch (error) {
        box.textContent = '';
        box.appendChild(P.element('p', 'fehler',
          'Die Datei data/' + exportName + '.json konnte nicht geladen werden (' + error.message + ').'));
        return;
      }
      this.views.set(name, new TimelineView(name, box, rows));
    },

    // After a change of the global view settings.
    refresh() {
      for (const view of this.views.values()) view.applySettings();
    },
  };

  P.timeline = timeline;
})(window.Planwarte);
