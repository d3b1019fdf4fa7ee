// Timelines of future and past runs: one lane per task with its runs as
// bars on a chosen stretch of time, and above the lanes a load lane that
// shows how many runs are active at once. Future bars take the duration
// figure chosen in the view settings, past bars the measured run time. A
// busy machine has a thousand tasks and a hundred thousand runs, so the
// lanes are drawn on canvases, only the lanes in view are in the document
// (recycled while scrolling, all of the same height), and each lane carries
// one focusable bar over its chosen run for the keyboard.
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

  // Must match .zeitleiste-last canvas in timeline.css.
  const LOAD_HEIGHT = 44;
  // The ranges offered as buttons (seconds; 0 is everything).
  const SPANS = [[0, 'Alles'], [7 * 86400, '7 Tage'], [86400, '1 Tag'], [6 * 3600, '6 Std.'], [3600, '1 Std.']];
  const TICK_STEPS = [300, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 345600, 604800, 1209600, 2419200];

  // A canvas sized for the display's pixel ratio, cleared, in CSS pixels.
  function prepareCanvas(canvas, width, height) {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(width * ratio);
    const h = Math.round(height * ratio);
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    return context;
  }

  // "YYYY-MM-DDTHH:MM" for a datetime-local field.
  function inputText(seconds) {
    const day = Math.floor(seconds / DAY_SECONDS);
    const date = dayDate(day);
    return date.getUTCFullYear() + '-' + pad(date.getUTCMonth() + 1) + '-' + pad(date.getUTCDate()) + 'T' +
      clockText(seconds).slice(0, 5);
  }

  // The timeline switches as this browser keeps them: known keys of the right kind only.
  function normalizeSwitches(value) {
    const result = {};
    if (!isObject(value)) return result;
    if (typeof value.konflikte === 'boolean') result.konflikte = value.konflikte;
    if (typeof value.quelle === 'string') result.quelle = value.quelle.slice(0, 200);
    if (typeof value.aufgabe === 'string') result.aufgabe = value.aufgabe.slice(0, 200);
    if (SPANS.some(([seconds]) => seconds === value.spanne)) result.spanne = value.spanne;
    if (typeof value.belegt === 'boolean') result.belegt = value.belegt;
    return result;
  }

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
      this.pool = [];
      this.bands = null;
      this.bandsWanted = false;
      this.moment = null;
      this.tipRun = -1;
      this.activeLane = -1;
      this.timers = new Map();
      this.switches = Object.assign({ konflikte: false, quelle: '', aufgabe: '', spanne: 0, belegt: false }, timeline.storedSwitches(name));
      this.prepare();
      this.computeDurations();
      this.build();
      this.applyFilter();
      this.setSpan(this.switches.spanne, true);
      this.setState(timeline.storedState(name));
      if (this.switches.konflikte) this.showBands(true);
    }

    // Start times, lanes (one per task, its runs in time order) and the
    // time range of all runs.
    prepare() {
      const rows = this.rows;
      const count = rows.length;
      const starts = new Float64Array(count);
      let fill = 0;
      let ascending = true;
      let descending = true;
      const order = new Uint32Array(count);
      for (let i = 0; i < count; i += 1) {
        starts[i] = stampSeconds(rows[i].start);
        if (starts[i] !== starts[i]) continue;
        if (fill > 0) {
          const previous = starts[order[fill - 1]];
          if (starts[i] < previous) ascending = false;
          if (starts[i] > previous) descending = false;
        }
        order[fill] = i;
        fill += 1;
      }
      // Scans write runs in time order (history newest first); sort only otherwise.
      const valid = order.subarray(0, fill);
      if (!ascending && descending) {
        valid.reverse();
        // Runs of the same second keep their file order.
        let from = 0;
        for (let i = 1; i <= valid.length; i += 1) {
          if (i === valid.length || starts[valid[i]] !== starts[valid[from]]) {
            if (i - from > 1) valid.subarray(from, i).reverse();
            from = i;
          }
        }
      } else if (!ascending) {
        valid.sort((a, b) => starts[a] - starts[b] || a - b);
      }
      const byKey = new Map();
      const lanes = [];
      const laneOfRun = new Int32Array(count).fill(-1);
      for (const run of valid) {
        const row = rows[run];
        const key = String(row.task_id || row.task_name || '');
        let lane = byKey.get(key);
        if (lane === undefined) {
          lane = lanes.length;
          byKey.set(key, lane);
          const name = String(row.task_name || row.task_id || 'Ohne Namen');
          lanes.push({ key, name, lower: name.toLowerCase(), source: typeof row.source === 'string' ? row.source : '', runs: [] });
        }
        lanes[lane].runs.push(run);
        laneOfRun[run] = lane;
      }
      // Lanes in the order of their names, so a task is always found at the same place.
      const collator = new Intl.Collator('de', { numeric: true, sensitivity: 'base' });
      const byName = lanes.map((lane, index) => index).sort((a, b) => collator.compare(lanes[a].name, lanes[b].name) || a - b);
      const sorted = byName.map((index) => lanes[index]);
      const renumber = new Int32Array(lanes.length);
      byName.forEach((old, index) => { renumber[old] = index; });
      for (let i = 0; i < count; i += 1) if (laneOfRun[i] >= 0) laneOfRun[i] = renumber[laneOfRun[i]];
      for (const lane of sorted) lane.runs = Int32Array.from(lane.runs);
      this.starts = starts;
      this.order = valid;
      this.lanes = sorted;
      this.laneOfRun = laneOfRun;
      this.runCount = valid.length;
      this.first = valid.length > 0 ? starts[valid[0]] : Math.floor(Date.now() / 1000);
      this.last = valid.length > 0 ? starts[valid[valid.length - 1]] : this.first;
    }

    // Duration of every run in seconds (NaN when not known), by the current
    // duration figure for future runs and as measured for past ones.
    computeDurations() {
      const rows = this.rows;
      const durations = new Float64Array(rows.length);
      const mode = MODE_KEYS[P.app.settings.future_duration_mode] ? P.app.settings.future_duration_mode : 'mean';
      const key = MODE_KEYS[mode];
      let end = this.last;
      for (let i = 0; i < rows.length; i += 1) {
        const row = rows[i];
        let seconds = NaN;
        if (this.past) {
          if (typeof row.duration_seconds === 'number') {
            seconds = row.duration_seconds;
          } else {
            const stop = stampSeconds(row.end);
            if (stop >= this.starts[i]) seconds = stop - this.starts[i];
          }
        } else if (typeof row[key] === 'number') {
          seconds = row[key];
        }
        durations[i] = Number.isFinite(seconds) && seconds >= 0 ? seconds : NaN;
        if (durations[i] === durations[i] && this.starts[i] + durations[i] > end) end = this.starts[i] + durations[i];
      }
      this.mode = mode;
      this.durations = durations;
      this.end = Math.max(end, this.first + 3600);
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
      this.bandsBox.addEventListener('change', () => {
        this.showBands(this.bandsBox.checked);
        this.remember();
      });
      toggle.appendChild(this.bandsBox);
      toggle.appendChild(document.createTextNode('Konfliktzeiträume einblenden'));
      tools.appendChild(toggle);

      // In a short range most tasks have no run; this leaves only those that
      // do, so what runs at a busy moment stands together.
      const busyToggle = P.element('label', 'schalter belegt-schalter');
      this.busyBox = P.element('input', 'nur-belegte');
      this.busyBox.type = 'checkbox';
      this.busyBox.checked = this.switches.belegt === true;
      this.busyBox.addEventListener('change', () => this.setFilter({ belegt: this.busyBox.checked }));
      busyToggle.appendChild(this.busyBox);
      busyToggle.appendChild(document.createTextNode('Nur Aufgaben mit Läufen im Zeitraum'));
      tools.appendChild(busyToggle);

      this.columnsButton = P.element('button', 'knopf leise spalten-knopf', 'Spalten …');
      this.columnsButton.type = 'button';
      this.columnsButton.setAttribute('aria-haspopup', 'dialog');
      this.columnsButton.setAttribute('aria-expanded', 'false');
      this.columnsButton.addEventListener('click', () => this.toggleColumnsMenu());
      tools.appendChild(this.columnsButton);

      this.countText = P.element('span', 'zeitleiste-zahl');
      tools.appendChild(this.countText);
      box.appendChild(tools);
      box.appendChild(this.buildFilters());

      const root = P.element('div', 'zeitleiste');
      root.id = this.id;
      this.root = root;
      this.scroller = P.element('div', 'zeitleiste-scroll');
      this.scroller.setAttribute('role', 'region');
      this.scroller.setAttribute('aria-label', this.past ? 'Zeitleiste der vergangenen Läufe' : 'Zeitleiste der künftigen Läufe');
      this.scroller.tabIndex = 0;
      this.head = P.element('div', 'zeitleiste-kopf');
      this.scroller.appendChild(this.head);
      this.loadRow = P.element('div', 'zeitleiste-last');
      this.scroller.appendChild(this.loadRow);
      this.surface = P.element('div', 'zeitleiste-flaeche');
      this.scroller.appendChild(this.surface);
      this.empty = P.element('p', 'leer zeitleiste-leer');
      this.empty.hidden = true;
      this.scroller.appendChild(this.empty);
      root.appendChild(this.scroller);

      this.tip = P.element('div', 'zeitleiste-tipp');
      this.tip.id = this.id + '-tipp';
      this.tip.setAttribute('role', 'tooltip');
      this.tip.hidden = true;
      root.appendChild(this.tip);
      box.appendChild(root);

      this.scroller.addEventListener('scroll', () => {
        this.renderRows();
        const active = document.activeElement;
        if (active && active.classList.contains('tag-balken') && this.surface.contains(active)) this.showTip(active);
        else this.hideTip();
      }, { passive: true });
      this.surface.addEventListener('pointermove', (event) => this.onPointer(event));
      this.surface.addEventListener('pointerleave', () => {
        if (!this.surface.contains(document.activeElement)) this.hideTip();
      });
      this.surface.addEventListener('click', (event) => this.onTrackClick(event, false));
      this.surface.addEventListener('dblclick', (event) => this.onTrackClick(event, true));
      this.surface.addEventListener('focusin', (event) => {
        if (event.target.classList.contains('tag-balken')) this.showTip(event.target);
      });
      this.surface.addEventListener('focusout', (event) => {
        if (event.target.classList.contains('tag-balken')) this.hideTip();
      });
      this.surface.addEventListener('keydown', (event) => this.onBarKey(event));
      this.scroller.addEventListener('keydown', (event) => {
        if (event.target !== this.scroller || (event.key !== 'ArrowDown' && event.key !== 'ArrowRight')) return;
        event.preventDefault();
        this.focusLane(this.activeLane >= 0 ? this.activeLane : 0, null);
      });
      this.loadRow.addEventListener('pointerdown', (event) => this.onLoadDrag(event));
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
        this.resizeObserver = new ResizeObserver(() => this.redraw());
        this.resizeObserver.observe(this.scroller);
      }
      this.applySettings();
    }

    // Filter by task and source, and the time range shown.
    buildFilters() {
      const bar = P.element('div', 'zeitleiste-filter');
      const field = (labelText, control) => {
        const wrap = P.element('label', 'zl-feld');
        wrap.appendChild(P.element('span', 'zl-feld-titel', labelText));
        wrap.appendChild(control);
        bar.appendChild(wrap);
        return control;
      };
      this.taskInput = field('Aufgabe', P.element('input', 'zl-aufgabe'));
      this.taskInput.type = 'search';
      this.taskInput.placeholder = 'Name enthält …';
      this.taskInput.value = this.switches.aufgabe;
      this.taskInput.addEventListener('input', () => {
        clearTimeout(this.timers.get('filter'));
        this.timers.set('filter', setTimeout(() => this.setFilter({ aufgabe: this.taskInput.value }), 200));
      });
      this.sourceSelect = field('Quelle', P.element('select', 'zl-quelle'));
      const sources = Array.from(new Set(this.lanes.map((lane) => lane.source).filter(Boolean))).sort();
      this.sourceSelect.appendChild(new Option('Alle Quellen', ''));
      for (const source of sources) this.sourceSelect.appendChild(new Option(source, source));
      this.sourceSelect.value = sources.includes(this.switches.quelle) ? this.switches.quelle : '';
      this.sourceSelect.addEventListener('change', () => this.setFilter({ quelle: this.sourceSelect.value }));

      const zoom = P.element('div', 'zl-zoom');
      zoom.setAttribute('role', 'group');
      zoom.setAttribute('aria-label', 'Zeitraum');
      zoom.appendChild(P.element('span', 'zl-feld-titel', 'Zeitraum'));
      const button = (text, title, action) => {
        const knopf = P.element('button', 'knopf klein', text);
        knopf.type = 'button';
        knopf.title = title;
        knopf.addEventListener('click', action);
        zoom.appendChild(knopf);
        return knopf;
      };
      button('◀', 'Früher', () => this.shift(-0.8));
      this.spanButtons = SPANS.map(([seconds, text]) => {
        const knopf = button(text, seconds ? 'Zeitraum von ' + text + ' zeigen' : 'Alle Läufe zeigen', () => {
          this.moment = null;
          this.setSpan(seconds);
          this.remember();
        });
        knopf.dataset.spanne = String(seconds);
        return knopf;
      });
      button('▶', 'Später', () => this.shift(0.8));
      bar.appendChild(zoom);
      this.fromInput = field('Von', P.element('input', 'zl-von'));
      this.toInput = field('Bis', P.element('input', 'zl-bis'));
      for (const input of [this.fromInput, this.toInput]) {
        input.type = 'datetime-local';
        input.step = '60';
        input.addEventListener('change', () => this.onRangeInput());
      }
      this.rangeError = P.element('p', 'feldfehler zl-fehler');
      this.rangeError.hidden = true;
      this.rangeError.setAttribute('role', 'alert');
      bar.appendChild(this.rangeError);
      return bar;
    }

    visibleColumns() {
      return COLUMNS.filter((key) => !this.hidden.has(key));
    }

    // Header cells, the load lane and the column template follow the visible columns.
    buildColumns() {
      this.columns = this.visibleColumns();
      this.head.textContent = '';
      this.loadRow.textContent = '';
      this.scale = null;
      this.loadCanvas = null;
      let labelled = false;
      for (const key of this.columns) {
        const cell = P.element('div', 'zl-kopfzelle zl-' + key);
        cell.dataset.column = key;
        cell.setAttribute('role', 'columnheader');
        const loadCell = P.element('div', 'zl-lastzelle zl-' + key);
        if (key === 'track') {
          cell.setAttribute('aria-label', COLUMN_LABELS.track);
          this.scale = P.element('div', 'spur-innen zeitskala');
          cell.appendChild(this.scale);
          const inner = P.element('div', 'spur-innen');
          this.loadCanvas = P.element('canvas', 'last-leinwand');
          this.loadCanvas.setAttribute('role', 'img');
          inner.appendChild(this.loadCanvas);
          this.selection = P.element('div', 'zl-auswahl');
          this.selection.hidden = true;
          inner.appendChild(this.selection);
          loadCell.appendChild(inner);
        } else {
          cell.appendChild(P.element('span', 'kopf-text', COLUMN_LABELS[key]));
          if (!labelled) {
            labelled = true;
            this.loadLabel = P.element('span', 'last-titel');
            loadCell.appendChild(this.loadLabel);
          }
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
        this.loadRow.appendChild(loadCell);
      }
      if (!labelled) this.loadLabel = null;
      this.clearRows(true);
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
      this.redraw();
    }

    columnWidth(key) {
      if (this.widths[key]) return this.widths[key];
      const cell = this.head.querySelector('[data-column="' + key + '"]');
      const measured = cell ? cell.getBoundingClientRect().width : 0;
      return measured > 0 ? measured : (DEFAULT_WIDTHS[key] || TRACK_MIN_WIDTH);
    }

    // ---- settings, state and switches ----------------------------------------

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

    // The switches (conflict windows, filters, the length of the range) as
    // this browser keeps them and as a preset stores them.
    getSwitches() {
      return Object.assign({}, this.switches);
    }

    setSwitches(value) {
      const next = Object.assign({ konflikte: false, quelle: '', aufgabe: '', spanne: 0, belegt: false }, normalizeSwitches(value));
      this.taskInput.value = next.aufgabe;
      this.sourceSelect.value = Array.from(this.sourceSelect.options).some((option) => option.value === next.quelle) ? next.quelle : '';
      this.switches = next;
      this.busyBox.checked = next.belegt;
      this.setFilter({ aufgabe: next.aufgabe, quelle: this.sourceSelect.value });
      this.setSpan(next.spanne);
      this.showBands(next.konflikte);
      this.remember();
    }

    remember() {
      this.switches.konflikte = this.bandsWanted;
      timeline.rememberSwitches(this.name, this.switches);
    }

    // The three global settings: minimum width, duration figure and limit.
    applySettings() {
      const settings = P.app.settings;
      const minimum = Math.max(1, Math.min(100, Math.trunc(Number(settings.minimum_pixels)) || 5));
      this.minimum = minimum;
      this.limit = P.app.concurrencyLimit();
      this.root.style.setProperty('--zl-mindest', minimum + 'px');
      const mode = MODE_KEYS[settings.future_duration_mode] ? settings.future_duration_mode : 'mean';
      if (!this.past && mode !== this.mode) {
        this.computeDurations();
        this.applyFilter();
      }
      const lead = this.past
        ? 'Eine Spur je Aufgabe; Balkenlänge: gemessene Laufzeit, ersatzweise Ende minus Start'
        : 'Eine Spur je Aufgabe; Balkenlänge: Dauerkennzahl „' + MODE_LABELS[this.mode] + '“ (Ansichtseinstellungen)';
      this.note.textContent = lead + ' · Mindestbreite ' + minimum + ' px · Die Lastspur zeigt, wie viele Läufe gleichzeitig aktiv sind.';
      this.note.title = 'Zeigen oder Fokus auf einem Lauf nennt seine Einzelheiten; Enter öffnet die Aufgabe. ' +
        'Ziehen in der Lastspur wählt einen Zeitraum.';
      this.colors = null;
      this.fillLegend();
      this.redraw();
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

    // Canvas colours come from the style sheet, so the bars match the legend.
    palette() {
      if (this.colors) return this.colors;
      const probe = P.element('span', '');
      probe.hidden = true;
      this.root.appendChild(probe);
      const colors = new Map();
      for (const className of SOURCES.map(([, name]) => name).concat([OTHER_SOURCE])) {
        probe.className = className;
        colors.set(className, getComputedStyle(probe).getPropertyValue('--farbe').trim() || '#6b7785');
      }
      probe.className = '';
      colors.set('grenze', getComputedStyle(this.root).getPropertyValue('--grenzfarbe').trim() || '#d1342b');
      probe.remove();
      this.colors = colors;
      return colors;
    }

    // ---- filter and range -----------------------------------------------------

    setFilter(change) {
      Object.assign(this.switches, change);
      this.applyFilter();
      this.remember();
    }

    // Lanes that pass the task and source filter, and the sorted start and
    // end times of their runs for the load lane.
    applyFilter() {
      const needle = String(this.switches.aufgabe || '').trim().toLowerCase();
      const source = this.switches.quelle || '';
      const visible = [];
      const shown = new Uint8Array(this.lanes.length);
      let runs = 0;
      this.lanes.forEach((lane, index) => {
        if (source && lane.source !== source) return;
        if (needle && !lane.lower.includes(needle)) return;
        visible.push(index);
        shown[index] = 1;
        runs += lane.runs.length;
      });
      const starts = new Float64Array(runs);
      const ends = new Float64Array(runs);
      let at = 0;
      // In time order, so the starts need no sorting.
      for (const run of this.order) {
        if (!shown[this.laneOfRun[run]]) continue;
        starts[at] = this.starts[run];
        ends[at] = this.runEnd(run);
        at += 1;
      }
      ends.sort();
      this.filtered = visible;
      this.filteredRuns = runs;
      this.loadStarts = starts;
      this.loadEnds = ends;
      this.applyRange(true);
      this.redraw();
    }

    // The end of a run as the load lane counts it: a run without a known
    // length still counts for its first second.
    runEnd(run) {
      const seconds = this.durations[run];
      return this.starts[run] + (seconds === seconds && seconds >= 1 ? seconds : 1);
    }

    // A run of the lane is active somewhere in the range shown (runs that
    // began up to two days before it and last into it count).
    laneHasRunInRange(lane) {
      const to = this.firstFrom(lane, this.to);
      for (let k = this.firstFrom(lane, this.from - DAY_SECONDS * 2); k < to; k += 1) {
        if (this.runEnd(lane.runs[k]) > this.from) return true;
      }
      return false;
    }

    // The lanes shown: those of the filter, and with "Nur Aufgaben mit
    // Läufen im Zeitraum" only those with a run in the range. Gives whether
    // they changed.
    applyRange(force) {
      const busyOnly = this.switches.belegt === true;
      const lanes = busyOnly ? this.filtered.filter((index) => this.laneHasRunInRange(this.lanes[index])) : this.filtered;
      if (!force && this.visible && lanes.length === this.visible.length && lanes.every((index, i) => this.visible[i] === index)) {
        return false;
      }
      this.visible = Int32Array.from(lanes);
      this.surface.style.height = this.visible.length * ROW_HEIGHT + 'px';
      this.empty.hidden = this.visible.length > 0;
      this.empty.textContent = this.runCount === 0 || (busyOnly && this.filtered.length > 0)
        ? 'Keine Läufe in diesem Zeitraum.' : 'Keine Aufgabe passt zum Filter.';
      let text = P.plural(this.visible.length, 'Aufgabe', 'Aufgaben');
      if (busyOnly) {
        let inRange = 0;
        for (const index of this.visible) {
          const lane = this.lanes[index];
          inRange += this.firstFrom(lane, this.to) - this.firstFrom(lane, this.from);
        }
        text += ' mit ' + P.plural(inRange, 'Lauf', 'Läufe') + ' im Zeitraum';
      } else {
        text += ' · ' + P.plural(this.filteredRuns, 'Lauf', 'Läufe');
      }
      if (this.visible.length < this.lanes.length) text += ' (gefiltert von ' + P.formatNumber(this.lanes.length) + ')';
      this.countText.textContent = text;
      if (this.activeLane >= 0 && !lanes.includes(this.activeLane)) this.activeLane = -1;
      this.clearRows();
      return true;
    }

    setWindow(from, to) {
      if (!(to > from)) return;
      this.from = from;
      this.to = to;
      const active = this.spanChoice();
      for (const knopf of this.spanButtons) knopf.setAttribute('aria-pressed', String(Number(knopf.dataset.spanne) === active));
      this.fromInput.value = inputText(from);
      this.toInput.value = inputText(to);
      this.rangeError.hidden = true;
      if (this.filtered && this.switches.belegt === true) this.applyRange(false);
      this.redraw();
    }

    spanChoice() {
      if (this.from <= this.first && this.to >= this.end) return 0;
      const span = this.to - this.from;
      const match = SPANS.find(([seconds]) => seconds === span);
      return match ? match[0] : -1;
    }

    // A range of `seconds` around the middle of the current one (from the
    // first run on at the start); 0 shows everything.
    setSpan(seconds, initial) {
      this.switches.spanne = seconds > 0 ? seconds : 0;
      if (!(seconds > 0)) {
        this.setWindow(this.first, this.end);
        return;
      }
      let from;
      if (initial || !(this.to > this.from)) {
        from = this.past ? Math.max(this.first, this.end - seconds) : this.first;
      } else {
        from = (this.from + this.to) / 2 - seconds / 2;
      }
      from = Math.round(Math.max(this.first - seconds / 2, Math.min(from, this.end - seconds / 2)) / 60) * 60;
      this.setWindow(from, from + seconds);
    }

    shift(part) {
      const span = this.to - this.from;
      let from = this.from + span * part;
      from = Math.round(Math.max(this.first - span / 2, Math.min(from, this.end - span / 2)) / 60) * 60;
      this.setWindow(from, from + span);
    }

    onRangeInput() {
      const from = stampSeconds(this.fromInput.value + (this.fromInput.value.length === 16 ? ':00' : ''));
      const to = stampSeconds(this.toInput.value + (this.toInput.value.length === 16 ? ':00' : ''));
      if (from !== from || to !== to) {
        this.showRangeError('Bitte „Von“ und „Bis“ als Datum mit Uhrzeit angeben.');
        return;
      }
      if (to <= from) {
        this.showRangeError('„Bis“ muss nach „Von“ liegen.');
        return;
      }
      this.setWindow(from, to);
    }

    showRangeError(text) {
      this.rangeError.textContent = text;
      this.rangeError.hidden = false;
    }

    // Keeps the span and moves the range just far enough that the moment is in it.
    reveal(start, seconds) {
      const span = this.to - this.from;
      const end = start + (seconds === seconds ? seconds : 0);
      if (start >= this.from && Math.min(end, start + span * 0.5) <= this.to) return;
      const from = start - span * 0.1;
      this.setWindow(from, from + span);
    }

    // ---- drawing ------------------------------------------------------------

    // Width of the track in pixels, measured once per drawing: reading it
    // for every lane between style writes would lay the page out each time.
    measureTrack() {
      this.width = this.scale ? Math.max(1, Math.floor(this.scale.clientWidth)) : 1;
      return this.width;
    }

    trackWidth() {
      return this.width || this.measureTrack();
    }

    // x and width in track pixels of a run in the current range.
    barGeometry(run, width) {
      const span = this.to - this.from;
      const seconds = this.durations[run];
      const known = seconds === seconds;
      const x = ((this.starts[run] - this.from) / span) * width;
      const w = known ? Math.max(this.minimum, (seconds / span) * width) : this.minimum;
      return { x, w, known };
    }

    redraw() {
      if (!this.columns || !(this.to > this.from)) return;
      this.measureTrack();
      this.drawScale();
      this.drawLoad();
      for (const [pos, element] of this.shown) this.fillLane(element, pos);
      this.renderRows();
    }

    drawScale() {
      if (!this.scale) return;
      const width = this.trackWidth();
      const span = this.to - this.from;
      this.scale.textContent = '';
      if (width <= 0) return;
      const step = TICK_STEPS.find((seconds) => (seconds / span) * width >= 72) || TICK_STEPS[TICK_STEPS.length - 1];
      const ticks = [];
      for (let t = Math.ceil(this.from / step) * step; t <= this.to; t += step) {
        const day = Math.floor(t / DAY_SECONDS);
        const midnight = t % DAY_SECONDS === 0;
        const text = step >= DAY_SECONDS || midnight
          ? WEEKDAYS[dayDate(day).getUTCDay()] + ' ' + dateText(day).slice(0, 6)
          : clockText(t).slice(0, 5);
        const label = P.element('span', 'zeitmarke' + (midnight ? ' zeitmarke-tag' : ''), text);
        label.style.left = percent(((t - this.from) / span) * 100);
        label.dataset.zeit = String(t);
        this.scale.appendChild(label);
        ticks.push(t);
      }
      this.ticks = ticks;
    }

    // How many of the filtered runs are active, per pixel column of the
    // track: the highest count within the column's stretch of time.
    loadColumns(width) {
      const starts = this.loadStarts;
      const ends = this.loadEnds;
      const counts = new Uint32Array(width);
      const span = this.to - this.from;
      const upper = (list, value) => {
        let lo = 0;
        let hi = list.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (list[mid] <= value) lo = mid + 1;
          else hi = mid;
        }
        return lo;
      };
      let s = upper(starts, this.from);
      let e = upper(ends, this.from);
      let count = s - e;
      let peak = 0;
      let peakAt = this.from;
      for (let i = 0; i < width; i += 1) {
        const until = this.from + ((i + 1) / width) * span;
        let most = count;
        // Ends before starts at the same second: a run that ends when another begins does not overlap it.
        while (s < starts.length && starts[s] < until) {
          while (e < ends.length && ends[e] <= starts[s]) {
            e += 1;
            count -= 1;
          }
          count += 1;
          if (count > most) most = count;
          if (count > peak) {
            peak = count;
            peakAt = starts[s];
          }
          s += 1;
        }
        while (e < ends.length && ends[e] < until) {
          e += 1;
          count -= 1;
        }
        counts[i] = most;
        if (most > peak) {
          peak = most;
          peakAt = this.from + (i / width) * span;
        }
      }
      return { counts, peak, peakAt };
    }

    drawLoad() {
      const canvas = this.loadCanvas;
      if (!canvas) {
        if (this.loadLabel) this.loadLabel.textContent = '';
        return;
      }
      const width = this.trackWidth();
      const height = LOAD_HEIGHT;
      const context = prepareCanvas(canvas, width, height);
      const { counts, peak, peakAt } = this.loadColumns(width);
      this.load = { counts, peak, peakAt };
      const top = Math.max(peak, this.limit + 1, 1);
      this.drawBands(context, width, height);
      const colors = this.palette();
      for (let i = 0; i < width; i += 1) {
        const count = counts[i];
        if (count === 0) continue;
        const h = Math.max(1, Math.round((count / top) * (height - 4)));
        context.fillStyle = count > this.limit ? colors.get('grenze') : '#5b86b0';
        context.fillRect(i, height - h, 1, h);
      }
      const limitY = height - Math.round((this.limit / top) * (height - 4)) - 0.5;
      context.strokeStyle = colors.get('grenze');
      context.setLineDash([4, 3]);
      context.beginPath();
      context.moveTo(0, limitY);
      context.lineTo(width, limitY);
      context.stroke();
      context.setLineDash([]);
      this.drawMoment(context, width, height);
      const text = peak > 0
        ? 'Höchstens ' + P.plural(peak, 'Lauf', 'Läufe') + ' gleichzeitig im gezeigten Zeitraum, am ' + stampText(peakAt) +
          '; Grenze ' + P.formatNumber(this.limit)
        : 'Kein Lauf im gezeigten Zeitraum';
      canvas.setAttribute('aria-label', 'Lastspur: ' + text);
      canvas.dataset.spitze = String(peak);
      canvas.title = text + '. Ziehen wählt einen Zeitraum.';
      if (this.loadLabel) {
        this.loadLabel.textContent = 'Gleichzeitig: höchstens ' + P.formatNumber(peak);
        this.loadLabel.classList.toggle('ueber-grenze', peak > this.limit);
      }
    }

    drawBands(context, width, height) {
      if (!this.bandsWanted || !this.bands) return;
      const span = this.to - this.from;
      for (const band of this.bands) {
        if (band.end < this.from || band.start > this.to) continue;
        const x = ((band.start - this.from) / span) * width;
        const w = Math.max(2, ((band.end - band.start) / span) * width);
        context.fillStyle = band.over ? 'rgba(209, 52, 43, 0.16)' : 'rgba(242, 177, 52, 0.3)';
        context.fillRect(x, 0, w, height);
      }
    }

    drawMoment(context, width, height) {
      if (!this.moment) return;
      const span = this.to - this.from;
      const x = ((this.moment.start - this.from) / span) * width;
      const w = Math.max(2, ((this.moment.end - this.moment.start) / span) * width);
      context.strokeStyle = '#1e4d78';
      context.lineWidth = 2;
      context.strokeRect(x, 1, w, height - 2);
      context.lineWidth = 1;
    }

    // ---- lanes ------------------------------------------------------------

    // Takes every lane off screen; `discard` drops the rows too (after the
    // columns changed, their cells no longer fit).
    clearRows(discard) {
      for (const [, element] of this.shown) {
        element.hidden = true;
        this.pool.push(element);
      }
      this.shown.clear();
      this.hideTip();
      if (discard) {
        for (const element of this.pool) element.remove();
        this.pool = [];
      }
    }

    makeRow() {
      const row = P.element('div', 'zl-zeile spur');
      row.cells = {};
      for (const key of this.columns) {
        const cell = P.element('div', 'zl-zelle zl-' + key);
        if (key === 'info') {
          cell.appendChild(P.element('span', 'lauf-name'));
          cell.appendChild(P.element('span', 'lauf-dauer'));
        } else if (key === 'track') {
          const inner = P.element('div', 'spur-innen');
          row.canvas = P.element('canvas', 'spur-leinwand');
          row.canvas.setAttribute('aria-hidden', 'true');
          inner.appendChild(row.canvas);
          const bar = P.element('span', 'tag-balken');
          bar.tabIndex = -1;
          bar.setAttribute('role', 'button');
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
      this.surface.appendChild(row);
      return row;
    }

    renderRows() {
      if (!this.columns || !this.visible) return;
      const total = this.visible.length;
      const headHeight = this.head.offsetHeight + this.loadRow.offsetHeight;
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
        element.hidden = true;
        this.pool.push(element);
        this.shown.delete(pos);
      }
      for (let pos = first; pos <= last; pos += 1) {
        if (this.shown.has(pos)) continue;
        const element = this.pool.pop() || this.makeRow();
        if (!element.parentNode) this.surface.appendChild(element);
        element.style.top = pos * ROW_HEIGHT + 'px';
        element.hidden = false;
        this.shown.set(pos, element);
        this.fillLane(element, pos);
      }
      // Spare rows leave the document, so it only ever holds rows in view.
      for (const element of this.pool) if (element.parentNode) element.remove();
    }

    // Index of the first run of a lane that starts at or after `time`.
    firstFrom(lane, time) {
      const runs = lane.runs;
      let lo = 0;
      let hi = runs.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (this.starts[runs[mid]] < time) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    }

    // The lane's chosen run: the one picked last, else its first run in the
    // range (its latest one in the past timeline), else one that began
    // before the range and lasts into it, else the nearest after it (or
    // the last one).
    cursorOf(laneIndex) {
      const lane = this.lanes[laneIndex];
      if (lane.cursor !== undefined && lane.cursor >= 0) return lane.cursor;
      const from = this.firstFrom(lane, this.from);
      const to = this.firstFrom(lane, this.to);
      if (to > from) return lane.runs[this.past ? to - 1 : from];
      if (from > 0 && this.runEnd(lane.runs[from - 1]) > this.from) return lane.runs[from - 1];
      return lane.runs[Math.min(from, lane.runs.length - 1)];
    }

    fillLane(element, pos) {
      const laneIndex = this.visible[pos];
      const lane = this.lanes[laneIndex];
      if (!lane) return;
      element.dataset.spur = String(laneIndex);
      element.dataset.aufgabe = lane.key;
      const from = this.firstFrom(lane, this.from - DAY_SECONDS * 2);
      const to = this.firstFrom(lane, this.to);
      const inRange = this.firstFrom(lane, this.from);
      const cursor = this.cursorOf(laneIndex);
      let over = false;
      const cells = element.cells;
      const start = this.starts[cursor];
      // Without a run in the range the lane names its nearest run, dimmed,
      // so it is not read as one of the range.
      const outside = !(start < this.to && this.runEnd(cursor) > this.from);
      const outsideTitle = outside ? (start >= this.to ? 'Kein Lauf im Zeitraum; nächster Lauf danach' : 'Kein Lauf im Zeitraum; letzter Lauf davor') : '';
      if (cells.date) {
        cells.date.textContent = WEEKDAYS[dayDate(Math.floor(start / DAY_SECONDS)).getUTCDay()] + ' ' + dateText(Math.floor(start / DAY_SECONDS));
        cells.date.classList.toggle('ausserhalb', outside);
        cells.date.title = outsideTitle;
      }
      if (cells.start) {
        cells.start.textContent = clockText(start);
        cells.start.classList.toggle('ausserhalb', outside);
        cells.start.title = outsideTitle;
      }
      if (cells.info) {
        cells.info.children[0].textContent = lane.name;
        cells.info.children[1].textContent = P.plural(to - inRange, 'Lauf', 'Läufe');
        cells.info.title = lane.name + ' – ' + P.plural(lane.runs.length, 'Lauf', 'Läufe') + ' insgesamt';
      }
      if (cells.source) {
        cells.source.children[0].className = 'quell-punkt ' + sourceClass(lane.source);
        cells.source.children[1].textContent = lane.source;
        cells.source.title = lane.source;
      }
      if (!element.canvas) return;
      const width = this.trackWidth();
      const height = ROW_HEIGHT - 1;
      const context = prepareCanvas(element.canvas, width, height);
      this.drawBands(context, width, height);
      const colors = this.palette();
      const color = colors.get(sourceClass(lane.source));
      for (let k = from; k < to; k += 1) {
        const run = lane.runs[k];
        const { x, w, known } = this.barGeometry(run, width);
        if (x + w < 0 || x > width) continue;
        const count = this.rows[run].concurrency_count;
        const runOver = typeof count === 'number' && count > this.limit;
        if (runOver && k >= inRange) over = true;
        if (known) {
          context.fillStyle = color;
          context.fillRect(x, 6, w, 13);
        } else {
          context.fillStyle = '#fff';
          context.fillRect(x, 6, w, 13);
          context.strokeStyle = color;
          context.strokeRect(x + 0.5, 6.5, Math.max(0, w - 1), 12);
          context.fillStyle = color;
          for (let stripe = 0; stripe < w; stripe += 4) context.fillRect(x + stripe, 8, 1.5, 9);
        }
        if (runOver) {
          context.strokeStyle = colors.get('grenze');
          context.lineWidth = 2;
          context.strokeRect(x - 1.5, 4.5, w + 3, 16);
          context.lineWidth = 1;
        }
      }
      this.drawMoment(context, width, height);
      element.classList.toggle('ueber-grenze', over);
      this.placeBar(element, cursor, width);
    }

    // The lane's focusable bar covers its chosen run, so the keyboard and
    // screen readers reach single runs although the lane is one picture.
    placeBar(element, run, width) {
      const bar = element.bar;
      const laneIndex = Number(element.dataset.spur);
      const row = this.rows[run];
      const { x, w, known } = this.barGeometry(run, width);
      const shown = x + w >= 0 && x <= width;
      bar.hidden = !shown;
      bar.dataset.lauf = String(run);
      bar.tabIndex = laneIndex === this.activeLane || (this.activeLane < 0 && element === this.firstShown()) ? 0 : -1;
      const count = typeof row.concurrency_count === 'number' ? row.concurrency_count : 0;
      const over = count > this.limit;
      bar.className = 'tag-balken ' + sourceClass(row.source) + (known ? '' : ' ohne-messung') + (over ? ' ueber-grenze' : '');
      bar.style.left = x + 'px';
      bar.style.width = w + 'px';
      const seconds = this.durations[run];
      bar.setAttribute('aria-label', String(row.task_name || row.task_id || 'Ohne Namen') + ', Start ' + stampText(this.starts[run]) + ', ' +
        (known ? 'Dauer ' + durationText(seconds) : 'ohne Messung, Dauer unbekannt') +
        (count > 0 ? ', ' + P.plural(count, 'Aufgabe', 'Aufgaben') + ' gleichzeitig' : '') +
        (over ? ', über der Grenze' : '') + '. Enter öffnet die Aufgabe.');
    }

    firstShown() {
      let best = null;
      let bestPos = Infinity;
      for (const [pos, element] of this.shown) {
        if (pos < bestPos) {
          bestPos = pos;
          best = element;
        }
      }
      return best;
    }

    laneElement(laneIndex) {
      for (const element of this.shown.values()) if (Number(element.dataset.spur) === laneIndex) return element;
      return null;
    }

    // Scrolls just far enough that the lane is fully below the sticky header.
    scrollToPosition(pos) {
      const rowTop = pos * ROW_HEIGHT;
      const room = this.scroller.clientHeight - this.head.offsetHeight - this.loadRow.offsetHeight;
      if (rowTop < this.scroller.scrollTop) this.scroller.scrollTop = rowTop;
      else if (rowTop + ROW_HEIGHT > this.scroller.scrollTop + room) this.scroller.scrollTop = rowTop + ROW_HEIGHT - room;
      this.renderRows();
    }

    // Puts the focus on a run of a lane (the lane's chosen run without one),
    // moving the range and scrolling as needed.
    focusLane(laneIndex, run) {
      const pos = this.visible.indexOf(laneIndex);
      if (pos < 0) return;
      const lane = this.lanes[laneIndex];
      if (run !== null && run !== undefined) lane.cursor = run;
      const target = this.cursorOf(laneIndex);
      const previous = this.activeLane;
      this.activeLane = laneIndex;
      this.reveal(this.starts[target], this.durations[target]);
      this.scrollToPosition(pos);
      if (previous >= 0 && previous !== laneIndex) {
        const old = this.laneElement(previous);
        if (old) old.bar.tabIndex = -1;
      }
      const element = this.laneElement(laneIndex);
      if (!element) return;
      this.fillLane(element, pos);
      for (const other of this.shown.values()) if (other !== element) other.bar.tabIndex = -1;
      element.bar.tabIndex = 0;
      element.bar.focus({ preventScroll: true });
      this.showTip(element.bar);
    }

    // ---- pointer and keyboard -------------------------------------------------

    // The run under the pointer in a lane, or -1.
    runAt(element, clientX) {
      if (!element || !element.canvas) return -1;
      const rect = element.canvas.getBoundingClientRect();
      const x = clientX - rect.left;
      const lane = this.lanes[Number(element.dataset.spur)];
      if (!lane) return -1;
      const width = rect.width;
      let best = -1;
      const from = this.firstFrom(lane, this.from - DAY_SECONDS * 2);
      const to = this.firstFrom(lane, this.to);
      for (let k = from; k < to; k += 1) {
        const run = lane.runs[k];
        const bar = this.barGeometry(run, width);
        if (x >= bar.x - 2 && x <= bar.x + bar.w + 2) best = run;
      }
      return best;
    }

    onPointer(event) {
      const element = event.target.closest('.zl-zeile');
      const run = this.runAt(element, event.clientX);
      if (run < 0) {
        if (!this.surface.contains(document.activeElement)) this.hideTip();
        return;
      }
      if (run !== this.tipRun) this.showTip(null, run, { left: event.clientX, right: event.clientX, top: event.clientY - 8, bottom: event.clientY + 8 });
    }

    onTrackClick(event, open) {
      const element = event.target.closest('.zl-zeile');
      if (!element) return;
      const run = event.target.classList.contains('tag-balken') ? Number(event.target.dataset.lauf) : this.runAt(element, event.clientX);
      if (run < 0) return;
      this.focusLane(Number(element.dataset.spur), run);
      if (open) this.openRun(run, element.bar);
    }

    openRun(run, from) {
      const row = this.rows[run];
      if (row && P.taskDetail) P.taskDetail.open(row, from, { table: this.name });
    }

    onBarKey(event) {
      const bar = event.target.closest('.tag-balken');
      if (!bar) return;
      const run = Number(bar.dataset.lauf);
      const laneIndex = this.laneOfRun[run];
      const lane = this.lanes[laneIndex];
      if (event.key === 'Escape') {
        this.hideTip();
        return;
      }
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        this.openRun(run, bar);
        return;
      }
      const at = lane.runs.indexOf(run);
      if (event.key === 'ArrowLeft' || event.key === 'ArrowRight' || event.key === 'Home' || event.key === 'End') {
        event.preventDefault();
        const next = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: lane.runs.length - 1 }[event.key];
        if (next < 0 || next >= lane.runs.length) return;
        this.focusLane(laneIndex, lane.runs[next]);
        return;
      }
      const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
      if (!step) return;
      event.preventDefault();
      const pos = this.visible.indexOf(laneIndex) + step;
      if (pos < 0 || pos >= this.visible.length) return;
      // The run of the next lane nearest in time to this one.
      const other = this.lanes[this.visible[pos]];
      const k = this.firstFrom(other, this.starts[run]);
      const candidates = [k - 1, k].filter((index) => index >= 0 && index < other.runs.length);
      const pick = candidates.reduce((best, index) => (best < 0 ||
        Math.abs(this.starts[other.runs[index]] - this.starts[run]) < Math.abs(this.starts[other.runs[best]] - this.starts[run]) ? index : best), -1);
      this.focusLane(this.visible[pos], pick >= 0 ? other.runs[pick] : null);
    }

    // Dragging across the load lane zooms to the stretch dragged over.
    onLoadDrag(event) {
      if (event.button !== 0 || !this.loadCanvas || !this.loadCanvas.contains(event.target)) return;
      event.preventDefault();
      const rect = this.loadCanvas.getBoundingClientRect();
      const startX = Math.max(0, Math.min(rect.width, event.clientX - rect.left));
      const selection = this.selection;
      let endX = startX;
      const show = () => {
        selection.hidden = false;
        selection.style.left = Math.min(startX, endX) + 'px';
        selection.style.width = Math.abs(endX - startX) + 'px';
      };
      const target = event.target;
      try {
        target.setPointerCapture(event.pointerId);
      } catch (error) {
        // Synthetic events have no capturable pointer; moves still arrive.
      }
      const move = (moveEvent) => {
        endX = Math.max(0, Math.min(rect.width, moveEvent.clientX - rect.left));
        show();
      };
      const finish = () => {
        target.removeEventListener('pointermove', move);
        target.removeEventListener('pointerup', finish);
        target.removeEventListener('pointercancel', finish);
        selection.hidden = true;
        if (Math.abs(endX - startX) < 4) return;
        const span = this.to - this.from;
        const from = this.from + (Math.min(startX, endX) / rect.width) * span;
        const to = this.from + (Math.max(startX, endX) / rect.width) * span;
        this.setWindow(Math.round(from), Math.max(Math.round(to), Math.round(from) + 60));
      };
      target.addEventListener('pointermove', move);
      target.addEventListener('pointerup', finish);
      target.addEventListener('pointercancel', finish);
    }

    // ---- tooltip -----------------------------------------------------------

    // Beside a focused bar, or at `anchor` (the pointer) for a run under the mouse.
    showTip(bar, runIndex, anchor) {
      const run = bar ? Number(bar.dataset.lauf) : runIndex;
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
      if (this.past && row.result) add('Ergebnis', String(row.result));
      if (row.source) add('Quelle', String(row.source));
      tip.appendChild(list);
      const tasks = P.pageData.alongside(row);
      if (tasks.length > 0) {
        tip.appendChild(P.element('p', 'tipp-zwischentitel', 'Zur selben Zeit laufen:'));
        const items = P.element('ul', 'tipp-aufgaben');
        for (const task of tasks.slice(0, MAX_TOOLTIP_TASKS)) items.appendChild(P.element('li', '', task));
        const more = Math.max(0, tasks.length - MAX_TOOLTIP_TASKS) + (tasks.more || 0);
        if (more > 0) {
          items.appendChild(P.element('li', 'tipp-mehr', '… und ' + P.formatNumber(more) + ' weitere'));
        }
        tip.appendChild(items);
      }
      if (this.tipBar && this.tipBar !== bar) this.tipBar.removeAttribute('aria-describedby');
      this.tipBar = bar;
      this.tipRun = run;
      if (bar) bar.setAttribute('aria-describedby', tip.id);
      tip.hidden = false;
      // Beside the bar, kept inside the window.
      const rect = bar ? bar.getBoundingClientRect() : anchor;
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
      this.tipRun = -1;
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
        this.bands = this.bandsOf(rows);
      }
      this.root.classList.toggle('mit-konflikten', this.bandsWanted);
      this.fillLegend();
      this.redraw();
    }

    // Windows of this timeline's area.
    bandsOf(rows) {
      const area = AREAS[this.name];
      const bands = [];
      for (const row of rows) {
        if (!isObject(row) || row.area !== area) continue;
        const start = stampSeconds(row.start);
        let end = stampSeconds(row.end);
        if (start !== start) continue;
        if (end !== end || end < start) end = start;
        bands.push({ start, end, over: typeof row.peak_count === 'number' && row.peak_count > this.limit });
      }
      return bands;
    }

    // Shows a conflict window: the range around it, every task, the
    // stretch outlined, and the focus on a run that takes part in it.
    showConflict(row) {
      const start = stampSeconds(row.start);
      let end = stampSeconds(row.end);
      if (start !== start) return false;
      if (end !== end || end < start) end = start;
      const peak = stampSeconds(row.peak_at);
      const at = peak === peak ? peak : start;
      this.taskInput.value = '';
      this.sourceSelect.value = '';
      // What runs at that moment, and nothing else.
      this.busyBox.checked = true;
      this.setFilter({ aufgabe: '', quelle: '', belegt: true });
      const pad = Math.max(900, (end - start) * 0.5);
      this.moment = { start, end };
      this.setWindow(start - pad, end + pad);
      // The first lane (in lane order) with a run active at the peak.
      for (const laneIndex of this.visible) {
        const lane = this.lanes[laneIndex];
        const k = this.firstFrom(lane, at + 1) - 1;
        if (k < 0) continue;
        const run = lane.runs[k];
        const stop = this.runEnd(run);
        if (stop > at) {
          this.focusLane(laneIndex, run);
          return true;
        }
      }
      this.scroller.focus();
      return true;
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

    // The switches are kept with the view settings (`view_choices` of
    // ui-settings.json), so every browser and every port of the page finds
    // them; the file names them in English.
    storedSwitches(name) {
      const stored = P.app.viewChoice(name);
      return normalizeSwitches({
        konflikte: stored.conflicts, quelle: stored.source, aufgabe: stored.task, spanne: stored.span_seconds,
        belegt: stored.only_in_range,
      });
    },

    rememberSwitches(name, switches) {
      const normal = normalizeSwitches(switches);
      const choice = {};
      if ('konflikte' in normal) choice.conflicts = normal.konflikte;
      if ('quelle' in normal) choice.source = normal.quelle;
      if ('aufgabe' in normal) choice.task = normal.aufgabe;
      if ('spanne' in normal) choice.span_seconds = normal.spanne;
      if ('belegt' in normal) choice.only_in_range = normal.belegt;
      const before = P.app.viewChoice(name);
      if (JSON.stringify(before) === JSON.stringify(choice)) return;
      P.app.saveViewChoice(name, choice);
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

    getSwitches(name) {
      const view = this.views.get(name);
      return view ? view.getSwitches() : this.storedSwitches(name);
    },

    setSwitches(name, switches) {
      const view = this.views.get(name);
      if (view) view.setSwitches(switches);
      else this.rememberSwitches(name, switches);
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

    // A conflict window (a row of konfliktzeitraeume) at its moment in the
    // timeline of its area.
    async showConflict(row) {
      const name = row && row.area === 'Zukunft' ? 'future' : 'past';
      await P.app.showView(name);
      const view = this.views.get(name);
      return view ? view.showConflict(row) : false;
    },

    // After a change of the global view settings.
    refresh() {
      for (const view of this.views.values()) view.applySettings();
    },
  };

  // A row of the conflicts table opened (double click, Enter) jumps to its moment.
  document.addEventListener('planwarte:row-open', (event) => {
    const detail = event.detail || {};
    if (detail.table === 'conflicts' && isObject(detail.row)) timeline.showConflict(detail.row);
  });

  P.timeline = timeline;
})(window.Planwarte);
