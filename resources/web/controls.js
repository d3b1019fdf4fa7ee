// Shared building blocks of the report page: the change API, loading the data
// files, German column labels, value formatting, export download links and the
// virtualised table component used by every table view.
'use strict';

window.Planwarte = window.Planwarte || {};

// ---- Change API: every change the page makes goes through here ----------
(function (P) {
  // German explanation of a plain HTTP error page, which carries no message of its own.
  const STATUS_TEXTS = {
    400: 'Der Server hat die Änderung abgelehnt (HTTP 400): eine Angabe ist ungültig, oder die Einstellungsdatei im ' +
      'Datenordner lässt sich nicht schreiben.',
    403: 'Der Server nimmt Änderungen nur von der Berichtsseite selbst an (HTTP 403).',
    404: 'Diese Änderung kennt der Server nicht (HTTP 404).',
    413: 'Die Änderung ist zu groß für den Server (HTTP 413).',
    415: 'Der Server erwartet die Änderung als JSON (HTTP 415).',
    500: 'Im lokalen Webserver ist ein Fehler aufgetreten (HTTP 500).',
    501: 'Der Server unterstützt diese Anfrage nicht (HTTP 501).',
    503: 'Diese Funktion ist gerade nicht verfügbar (HTTP 503).',
  };

  // A refused or failed change: `status` is the HTTP status (0 without an
  // answer), `code` the server's error code when it sent one, `message` German.
  class ApiError extends Error {
    constructor(status, code, message, details) {
      super(message);
      this.name = 'ApiError';
      this.status = status;
      this.code = code || '';
      this.details = details;
    }
  }

  function statusText(status) {
    if (STATUS_TEXTS[status]) return STATUS_TEXTS[status];
    return 'Der lokale Webserver hat die Änderung nicht angenommen (HTTP ' + status + ').';
  }

  P.ApiError = ApiError;
  P.api = {
    // Sends one change as JSON and resolves with the server's answer object.
    // Rejects with an ApiError whose message can be shown to the user as it is.
    async post(route, body) {
      let response;
      try {
        response = await fetch(route, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
          cache: 'no-store',
        });
      } catch (error) {
        throw new ApiError(0, 'no_connection',
          'Keine Verbindung zum lokalen Webserver. Läuft Planwarte noch? Nach einer neuen Erfassung hat die Seite ' +
          'oft eine neue Adresse.');
      }
      const type = (response.headers.get('Content-Type') || '').toLowerCase();
      let answer = null;
      if (type.startsWith('application/json')) {
        try {
          answer = await response.json();
        } catch (error) {
          answer = null;
        }
      }
      const object = answer !== null && typeof answer === 'object' && !Array.isArray(answer);
      if (response.ok && object && answer.ok !== false) return answer;
      if (object && typeof answer.message === 'string' && answer.message !== '') {
        throw new ApiError(response.status, answer.code, answer.message, answer.details);
      }
      if (response.ok) {
        throw new ApiError(response.status, 'bad_answer', 'Der lokale Webserver hat unverständlich geantwortet.');
      }
      throw new ApiError(response.status, '', statusText(response.status));
    },

    // German text for any failure of a change, also for errors that are not ApiErrors.
    describe(error) {
      if (error instanceof ApiError) return error.message;
      return 'Die Änderung ist fehlgeschlagen: ' + (error && error.message ? error.message : String(error));
    },
  };
})(window.Planwarte);
// ---- end of the change API ------------------------------------------------

(function (P) {
  // German heading of every column key that an export set or its JSON rows carry.
  const LABELS = {
    enabled: 'Aktiv',
    source: 'Quelle',
    name: 'Name',
    status: 'Status',
    schedule: 'Zeitplan',
    trigger_type: 'Auslöserart',
    next_run: 'Nächster Lauf',
    last_run: 'Letzter Lauf',
    last_result: 'Letztes Ergebnis',
    calls_per_day: 'Aufrufe pro Tag',
    conflict_check: 'Konfliktprüfung',
    optimization_rule: 'Optimierungsregel',
    action: 'Aktion',
    path: 'Pfad',
    description: 'Beschreibung',
    owner: 'Besitzer',
    task_id: 'Aufgaben-ID',
    folder: 'Ordner',
    created: 'Erstellt',
    missed_runs: 'Verpasste Läufe',
    full_name: 'Vollständiger Name',
    rename_action: 'Umbenennen',
    start: 'Start',
    in_seconds: 'In Sekunden',
    minimum_duration_seconds: 'Dauer Minimum (s)',
    maximum_duration_seconds: 'Dauer Maximum (s)',
    average_duration_seconds: 'Dauer Mittelwert (s)',
    median_duration_seconds: 'Dauer Median (s)',
    p90_duration_seconds: 'Dauer P90 (s)',
    concurrency_count: 'Gleichzeitig',
    concurrency_at: 'Gleichzeitig um',
    concurrency_tasks: 'Gleichzeitige Aufgaben',
    task_name: 'Aufgabe',
    trigger: 'Auslöser',
    note: 'Hinweis',
    trigger_index: 'Auslöser-Nr.',
    trigger_id: 'Auslöser-ID',
    trigger_boundary: 'Auslöser-Startgrenze',
    end: 'Ende',
    duration_seconds: 'Dauer (s)',
    result: 'Ergebnis',
    result_code: 'Ergebniscode',
    details: 'Details',
    precision: 'Genauigkeit',
    minimum_seconds: 'Minimum (s)',
    maximum_seconds: 'Maximum (s)',
    mean_seconds: 'Mittelwert (s)',
    median_seconds: 'Median (s)',
    p90_seconds: 'P90 (s)',
    sample_count: 'Messungen',
    origin: 'Herkunft',
    plausibility_warning: 'Plausibilitätshinweis',
    area: 'Bereich',
    peak_count: 'Spitze',
    peak_at: 'Spitze um',
    run_count: 'Läufe',
    sources: 'Quellen',
    tasks: 'Aufgaben',
    peak_tasks: 'Aufgaben zur Spitze',
    task_items: 'Aufgabeneinträge',
    date: 'Datum',
    original_start: 'Ursprünglicher Start',
    proposed_start: 'Vorgeschlagener Start',
    shift_minutes: 'Versatz (Min.)',
    estimated_duration_seconds: 'Geschätzte Dauer (s)',
    duration_basis: 'Dauergrundlage',
    original_concurrency: 'Gleichzeitig vorher',
    proposed_concurrency: 'Gleichzeitig nachher',
    zcron_conflict_before: 'Z-Cron-Konflikt vorher',
    zcron_conflict_after: 'Z-Cron-Konflikt nachher',
    priority: 'Priorität',
    constraint: 'Bedingung',
    scenario: 'Szenario',
    apply_action: 'Übernahme',
    forecast_occurrences: 'Künftige Läufe',
    forecast_days: 'Vorschautage',
    conflict_excluded: 'Von Konfliktprüfung ausgenommen',
    manual_fields: 'Manuell gesetzt',
    measured_minimum_seconds: 'Gemessenes Minimum (s)',
    measured_maximum_seconds: 'Gemessenes Maximum (s)',
    measured_mean_seconds: 'Gemessener Mittelwert (s)',
    measured_median_seconds: 'Gemessener Median (s)',
    measured_p90_seconds: 'Gemessenes P90 (s)',
  };

  // Columns of each export set, in the order of its CSV and spreadsheet files.
  const COLUMNS = {
    aufgaben: ['enabled', 'source', 'name', 'status', 'schedule', 'trigger_type', 'next_run', 'last_run',
      'last_result', 'calls_per_day', 'conflict_check', 'optimization_rule', 'action', 'path',
      'description', 'owner', 'task_id'],
    'windows-aufgaben-umbenennen': ['folder', 'name', 'status', 'trigger_type', 'schedule', 'next_run',
      'last_run', 'last_result', 'calls_per_day', 'enabled', 'owner', 'created', 'missed_runs', 'action',
      'description', 'full_name', 'task_id', 'rename_action'],
    zeitplan: ['start', 'in_seconds', 'minimum_duration_seconds', 'maximum_duration_seconds',
      'average_duration_seconds', 'median_duration_seconds', 'p90_duration_seconds', 'concurrency_count',
      'concurrency_at', 'concurrency_tasks', 'conflict_check', 'source', 'task_name', 'trigger', 'action',
      'note', 'task_id', 'trigger_index', 'trigger_id', 'trigger_boundary'],
    verlauf: ['start', 'end', 'duration_seconds', 'concurrency_count', 'concurrency_at', 'concurrency_tasks',
      'conflict_check', 'source', 'task_name', 'result', 'result_code', 'details', 'precision', 'task_id'],
    dauerstatistik: ['source', 'task_name', 'minimum_seconds', 'maximum_seconds', 'mean_seconds',
      'median_seconds', 'p90_seconds', 'sample_count', 'origin', 'plausibility_warning', 'conflict_check',
      'task_id'],
    konfliktzeitraeume: ['area', 'start', 'end', 'duration_seconds', 'peak_count', 'peak_at', 'run_count',
      'sources', 'tasks', 'peak_tasks'],
    optimierungsplan: ['date', 'original_start', 'proposed_start', 'shift_minutes',
      'estimated_duration_seconds', 'duration_basis', 'original_concurrency', 'proposed_concurrency',
      'zcron_conflict_before', 'zcron_conflict_after', 'priority', 'status', 'source', 'task_name', 'trigger',
      'constraint', 'task_id', 'scenario', 'trigger_index', 'trigger_id', 'trigger_boundary', 'apply_action'],
  };

  const EXPORT_FORMATS = ['json', 'csv', 'txt', 'xml', 'ods', 'xls'];

  // Keys whose values are the program's ISO date-times or dates; other texts
  // that look like dates (the verbatim trigger start boundary) stay as they are.
  const DATE_KEYS = new Set(['start', 'end', 'next_run', 'last_run', 'concurrency_at', 'peak_at', 'date',
    'original_start', 'proposed_start', 'generated']);

  const NUMBER_FORMAT = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 3 });
  const ISO_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/;
  const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
  const SHORT_DECIMAL = /^(-?)(\d+)\.(\d{1,3})$/;

  P.LABELS = LABELS;
  P.COLUMNS = COLUMNS;
  P.EXPORT_FORMATS = EXPORT_FORMATS;
  P.DATE_KEYS = DATE_KEYS;

  P.label = function (key) {
    return Object.prototype.hasOwnProperty.call(LABELS, key) ? LABELS[key] : key;
  };

  // The JSON of a fetch under way; rejects with an Error whose message says what failed.
  P.readJsonResponse = async function (pending) {
    let response;
    try {
      response = await pending;
    } catch (error) {
      throw new Error('keine Verbindung');
    }
    if (!response.ok) {
      throw new Error('HTTP-Status ' + response.status);
    }
    try {
      return await response.json();
    } catch (error) {
      throw new Error('kein gültiges JSON');
    }
  };

  // Reads one data file as JSON, never from the browser's cache.
  P.loadJson = function (path) {
    return P.readJsonResponse(fetch(path, { cache: 'no-store' }));
  };

  const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), ' +
    'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

  // The controls inside `container` that Tab can reach, in document order.
  P.focusableIn = function (container) {
    return Array.from(container.querySelectorAll(FOCUSABLE))
      .filter((node) => !node.closest('[hidden]') && node.getClientRects().length > 0);
  };

  // Keys of an open modal dialog: Escape calls `close`; Tab and Shift+Tab
  // stay inside, from its last control on to its first and back.
  P.modalKeyDown = function (event, dialog, close) {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    }
    if (event.key !== 'Tab') return;
    const nodes = P.focusableIn(dialog);
    if (nodes.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = nodes[0];
    const last = nodes[nodes.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !dialog.contains(active) || active === dialog)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !dialog.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  P.isEmpty = function (value) {
    return value === null || value === undefined || value === '';
  };

  function groupDigits(digits) {
    if (digits.length <= 3) return digits;
    let result = '';
    let head = digits.length % 3 || 3;
    result = digits.slice(0, head);
    for (; head < digits.length; head += 3) result += '.' + digits.slice(head, head + 3);
    return result;
  }

  // German number text (decimal comma, dot grouping, at most three decimals).
  // Whole numbers and numbers with at most three decimals are built directly,
  // which is many times faster than Intl for the tens of thousands of cells
  // of a large table and gives the same text; everything else goes to Intl.
  function formatNumber(value) {
    if (Number.isInteger(value) && Math.abs(value) < 1e15) {
      if (value === 0) return Object.is(value, -0) ? '-0' : '0';
      const text = String(Math.abs(value));
      return (value < 0 ? '-' : '') + groupDigits(text);
    }
    if (Number.isFinite(value)) {
      const m = SHORT_DECIMAL.exec(String(value));
      if (m) return m[1] + groupDigits(m[2]) + ',' + m[3];
      return NUMBER_FORMAT.format(value);
    }
    return String(value);
  }

  // Display text of one cell: dates in German form, numbers with a decimal comma,
  // truth values as Ja/Nein, lists joined by commas.
  P.formatValue = function (key, value) {
    if (value === null || value === undefined || value === '') return '';
    if (typeof value === 'number') return formatNumber(value);
    if (typeof value === 'boolean') return value ? 'Ja' : 'Nein';
    if (Array.isArray(value)) return value.map((item) => P.formatValue('', item)).join(', ');
    if (typeof value === 'object') return JSON.stringify(value);
    const text = String(value);
    if (DATE_KEYS.has(key)) {
      // Cheap shape check first; this runs for every cell of large date columns.
      if (text.length === 19 && text.charCodeAt(10) === 84 && ISO_DATE_TIME.test(text)) {
        return text.slice(8, 10) + '.' + text.slice(5, 7) + '.' + text.slice(0, 4) + ' ' + text.slice(11);
      }
      if (text.length === 10 && ISO_DATE.test(text)) {
        return text.slice(8, 10) + '.' + text.slice(5, 7) + '.' + text.slice(0, 4);
      }
    }
    return text;
  };

  P.element = function (tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = text;
    return node;
  };

  P.plural = function (count, one, many) {
    return formatNumber(count) + ' ' + (count === 1 ? one : many);
  };

  P.formatNumber = function (value) {
    return formatNumber(value);
  };

  // The six export files of one set as download links.
  P.downloadLinks = function (exportName) {
    const box = P.element('div', 'downloads');
    box.appendChild(P.element('span', 'downloads-titel', 'Herunterladen:'));
    for (const format of EXPORT_FORMATS) {
      const link = P.element('a', 'download', format.toUpperCase());
      link.href = 'data/' + encodeURIComponent(exportName) + '.' + format;
      link.setAttribute('download', exportName + '.' + format);
      link.title = exportName + '.' + format + ' herunterladen';
      link.dataset.format = format;
      box.appendChild(link);
    }
    return box;
  };
})(window.Planwarte);

(function (P) {
  // Limits of the stored table state; the server cuts anything beyond them.
  const KEY_PATTERN = /^[A-Za-z0-9_-]{1,80}$/;
  const MAX_KEYS = 64;
  const MAX_ITEMS = 64;
  const MAX_TEXT = 200;
  const MIN_WIDTH = 40;
  const MAX_WIDTH = 2000;
  // Fixed row heights let the body place any row without measuring; they
  // match the line heights and paddings in controls.css.
  const ROW_HEIGHT = 30;
  const WRAP_ROW_HEIGHT = 45;
  const OVERSCAN = 6;
  const FILTER_DELAY = 150;
  const LIST_SHOWN = 500;
  const ISO_SORTABLE = /^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}:\d{2})?$/;
  const LONG_TEXT_KEYS = new Set(['action', 'description', 'concurrency_tasks', 'tasks', 'peak_tasks', 'details',
    'constraint', 'optimization_rule', 'path', 'full_name', 'task_id', 'note', 'sources', 'plausibility_warning']);

  function validKey(key) {
    return typeof key === 'string' && KEY_PATTERN.test(key);
  }

  // Cuts a text to `max` code points, the unit the stored limits count in.
  function cut(text, max) {
    const value = String(text);
    if (value.length <= max) return value;
    const points = Array.from(value);
    return points.length <= max ? value : points.slice(0, max).join('');
  }

  function roundHalfEven(value) {
    const floor = Math.floor(value);
    const rest = value - floor;
    if (rest > 0.5) return floor + 1;
    if (rest < 0.5) return floor;
    return floor % 2 === 0 ? floor : floor + 1;
  }

  function clampWidth(value) {
    let number = value;
    if (typeof value === 'boolean') number = value ? 1 : 0;
    else if (typeof value === 'string' && value.trim() !== '') number = Number(value);
    if (typeof number !== 'number' || !Number.isFinite(number)) return null;
    return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, roundHalfEven(number)));
  }

  P.clampWidth = clampWidth;

  function textForm(value) {
    if (value === null || value === undefined || value === false || value === 0) return '';
    if (value === true) return 'True';
    return String(value);
  }

  function keyList(value, known) {
    const result = [];
    if (!Array.isArray(value)) return result;
    for (const item of value) {
      if (result.length >= MAX_KEYS) break;
      const key = textForm(item);
      if (validKey(key) && !result.includes(key) && (!known || known.has(key))) result.push(key);
    }
    return result;
  }

  // A filter value as stored: a cut text, or a list of at most 64 non-empty cut texts.
  function normalizeFilter(value) {
    if (Array.isArray(value)) {
      const items = [];
      for (const item of value.slice(0, MAX_ITEMS)) {
        const text = typeof item === 'string' ? item : textForm(item);
        if (text !== '' && !items.includes(cut(text, MAX_TEXT))) items.push(cut(text, MAX_TEXT));
      }
      return items.length ? items : null;
    }
    if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') {
      const text = cut(typeof value === 'string' ? value : String(value), MAX_TEXT);
      return text === '' ? null : text;
    }
    return null;
  }

  const TABLE_TITLES = {
    tasks: 'Aufgaben', schedule: 'Zeitplan', history: 'Verlauf', 'duration-stats': 'Dauerstatistik',
    conflicts: 'Konfliktzeiträume', optimization: 'Optimierung', rename: 'Windows-Aufgaben',
  };

  let uniqueId = 0;

  // Virtualised table over a list of row objects. Only the rows in view are in
  // the document; they are recycled while scrolling. Display texts, lowercase
  // texts and sort ranks are computed once per column on first use.
  P.DataTable = class DataTable {
    constructor(container, rows, options) {
      this.container = container;
      this.options = options || {};
      this.name = String(this.options.name || '');
      this.id = 'tabelle-' + (this.name || 'ohne-name') + '-' + (uniqueId += 1);
      this.concurrencyKey = this.options.concurrencyKey || null;
      this.concurrencyLimit = Number.isFinite(this.options.concurrencyLimit) ? this.options.concurrencyLimit : 3;
      this.search = '';
      this.view = new Int32Array(0);
      this.pool = [];
      this.shown = new Map();
      this.activePos = 0;
      this.selectedRow = -1;
      this.frame = 0;
      this.timers = new Map();
      this.popover = null;
      this.dragKey = null;
      this.resizing = null;
      this.setRowsQuiet(rows);
      this.columns = this.initialColumns();
      this.known = new Set(this.columns);
      this.applyStateQuiet(this.options.state);
      this.build();
      this.buildColumns();
      this.updateView();
      this.warmUp();
    }

    // ---- public interface --------------------------------------------------

    // The complete table state in its stored shape.
    getState() {
      const order = this.order.filter(validKey).slice(0, MAX_KEYS);
      const hidden = this.order.filter((key) => this.hidden.has(key) && validKey(key)).slice(0, MAX_KEYS);
      const widths = {};
      let widthCount = 0;
      for (const key of this.order) {
        if (widthCount >= MAX_KEYS) break;
        if (Object.prototype.hasOwnProperty.call(this.widths, key) && validKey(key)) {
          widths[key] = this.widths[key];
          widthCount += 1;
        }
      }
      const filters = {};
      for (const [key, value] of this.filters) {
        const stored = normalizeFilter(value);
        if (stored !== null && validKey(key)) filters[key] = stored;
      }
      const state = { order, hidden, widths, wrap: this.wrap, natural: this.natural, filters };
      if (this.sort) state.sort = { key: this.sort.key, direction: this.sort.direction };
      return state;
    }

    // Applies a whole stored state (a preset or a reload) without reporting it back.
    setState(state) {
      this.closePopover(false);
      this.applyStateQuiet(state);
      this.syncControls();
      this.buildColumns();
      this.updateView();
    }

    setConcurrencyLimit(limit) {
      const number = Number(limit);
      if (!Number.isFinite(number)) return;
      this.concurrencyLimit = number;
      this.renderRows(true);
    }

    setRows(rows) {
      this.closePopover(false);
      this.setRowsQuiet(rows);
      this.fillSourceOptions();
      this.buildColumns();
      this.updateView();
      if (!this.idle) this.warmUp();
    }

    // The rows that pass search and filters, in display order.
    visibleRows() {
      const result = new Array(this.view.length);
      for (let n = 0; n < this.view.length; n += 1) result[n] = this.rows[this.view[n]];
      return result;
    }

    destroy() {
      this.destroyed = true;
      if (this.idle && typeof cancelIdleCallback === 'function') cancelIdleCallback(this.idle);
      this.closePopover(false);
      if (this.frame) cancelAnimationFrame(this.frame);
      for (const timer of this.timers.values()) clearTimeout(timer);
      this.timers.clear();
      if (this.resizeObserver) this.resizeObserver.disconnect();
      document.removeEventListener('pointerdown', this.outsideHandler, true);
      this.container.textContent = '';
      this.pool = [];
      this.shown.clear();
    }

    // ---- state ---------------------------------------------------------------

    initialColumns() {
      const given = Array.isArray(this.options.columns) ? this.options.columns.filter(validKey) : [];
      const columns = [...new Set(given)];
      if (columns.length === 0 && this.rows.length) {
        for (const key of Object.keys(this.rows[0])) if (validKey(key)) columns.push(key);
      }
      return columns;
    }

    applyStateQuiet(input) {
      const state = input && typeof input === 'object' && !Array.isArray(input) ? input : {};
      const order = keyList(state.order, this.known);
      for (const key of this.columns) if (!order.includes(key)) order.push(key);
      this.order = order;
      this.hidden = new Set(keyList(state.hidden, this.known));
      if (this.order.every((key) => this.hidden.has(key)) && this.order.length) this.hidden.delete(this.order[0]);
      this.widths = {};
      if (state.widths && typeof state.widths === 'object' && !Array.isArray(state.widths)) {
        let count = 0;
        for (const [key, value] of Object.entries(state.widths)) {
          if (count >= MAX_KEYS) break;
          const width = clampWidth(value);
          if (width === null || !validKey(key)) continue;
          count += 1;
          if (this.known.has(key)) this.widths[key] = width;
        }
      }
      this.wrap = state.wrap !== false;
      this.natural = state.natural !== false;
      this.filters = new Map();
      if (state.filters && typeof state.filters === 'object' && !Array.isArray(state.filters)) {
        for (const [key, value] of Object.entries(state.filters)) {
          if (!validKey(key) || !this.filterable(key)) continue;
          const filter = normalizeFilter(value);
          if (filter !== null) this.filters.set(key, filter);
        }
      }
      this.sort = null;
      const sort = state.sort;
      if (sort && typeof sort === 'object' && !Array.isArray(sort)) {
        const key = textForm(sort.key);
        if (validKey(key) && this.known.has(key)) {
          this.sort = { key, direction: DataTable.direction(sort.direction) };
        }
      }
    }

    static direction(value) {
      if (!value) return 1;
      let number = NaN;
      if (typeof value === 'number') number = Math.trunc(value);
      else if (typeof value === 'string' && /^\s*[+-]?\d+\s*$/.test(value)) number = parseInt(value, 10);
      else if (value === true) number = 1;
      return number < 0 ? -1 : 1;
    }

    // The source filter is kept under `source`; tables without that column
    // match it against their joined `sources` text instead.
    filterable(key) {
      if (this.known.has(key)) return true;
      return key === 'source' && this.known.has('sources');
    }

    visibleColumns() {
      return this.order.filter((key) => !this.hidden.has(key));
    }

    width(key) {
      return this.widths[key] || this.defaultWidth(key);
    }

    defaultWidth(key) {
      let width = this.defaultWidths.get(key);
      if (width !== undefined) return width;
      // A guess from the heading and a sample of the cells; exact fitting
      // would need every row measured.
      const sample = Math.min(this.rows.length, 200);
      let total = 0;
      let longest = 0;
      for (let i = 0; i < sample; i += 1) {
        const length = P.formatValue(key, this.rows[i][key]).length;
        total += length;
        if (length > longest) longest = length;
      }
      const average = sample ? total / sample : 0;
      const content = Math.min(longest, Math.max(average * 1.3, 4)) * 8 + 24;
      const heading = Math.min(P.label(key).length * 8.4 + 32, 180);
      const cap = LONG_TEXT_KEYS.has(key) ? 340 : 240;
      width = Math.round(Math.min(cap, Math.max(80, heading, content)));
      this.defaultWidths.set(key, width);
      return width;
    }

    notify() {
      if (typeof this.options.onStateChange === 'function') this.options.onStateChange(this.getState());
    }

    debounce(name, delay, action) {
      clearTimeout(this.timers.get(name));
      this.timers.set(name, setTimeout(() => {
        this.timers.delete(name);
        action();
      }, delay));
    }

    // ---- row data and per-column caches --------------------------------------

    // Prepares the search texts of the visible columns while the page is
    // idle, in slices of rows, so the first search does not pay for them and
    // scrolling is never held up by a long task.
    warmUp() {
      if (typeof requestIdleCallback !== 'function') return;
      const SLICE = 2000;
      let rows = null;
      let key;
      let own = null;
      let lower = null;
      let at = 0;
      const step = (deadline) => {
        this.idle = 0;
        if (this.destroyed) return;
        do {
          if (rows !== this.rows || key === undefined || this.lowerCache.has(key)) {
            rows = this.rows;
            key = this.visibleColumns().find((column) => !this.lowerCache.has(column));
            if (key === undefined) return;
            own = null;
            lower = null;
            at = 0;
          }
          const end = Math.min(rows.length, at + SLICE);
          const texts = this.textCache.get(key);
          if (!texts) {
            if (!own) own = new Array(rows.length);
            for (let i = at; i < end; i += 1) own[i] = P.formatValue(key, rows[i][key]);
            at = end;
            if (at >= rows.length) {
              this.textCache.set(key, own);
              at = 0;
            }
          } else if (this.kind(key) === 'number' || this.kind(key) === 'iso') {
            this.lowerCache.set(key, texts);
          } else {
            if (!lower) {
              lower = new Array(rows.length);
              at = 0;
            }
            for (let i = at; i < end; i += 1) lower[i] = texts[i].toLowerCase();
            at = end;
            if (at >= rows.length) this.lowerCache.set(key, lower);
          }
        } while (deadline.timeRemaining() > 4);
        this.idle = requestIdleCallback(step, { timeout: 3000 });
      };
      this.idle = requestIdleCallback(step, { timeout: 3000 });
    }

    setRowsQuiet(rows) {
      this.rows = Array.isArray(rows) ? rows : [];
      this.textCache = new Map();
      this.lowerCache = new Map();
      this.rankCache = new Map();
      this.kindCache = new Map();
      this.numericCache = new Map();
      this.defaultWidths = new Map();
      this.sourcesSplit = null;
      this.selectedRow = -1;
    }

    texts(key) {
      let texts = this.textCache.get(key);
      if (!texts) {
        const rows = this.rows;
        texts = new Array(rows.length);
        for (let i = 0; i < rows.length; i += 1) texts[i] = P.formatValue(key, rows[i][key]);
        this.textCache.set(key, texts);
      }
      return texts;
    }

    lowerTexts(key) {
      let lower = this.lowerCache.get(key);
      if (!lower) {
        const texts = this.texts(key);
        // Number and date texts hold no letters; their lowercase form is the text itself.
        const kind = this.kind(key);
        if (kind === 'number' || kind === 'iso') {
          this.lowerCache.set(key, texts);
          return texts;
        }
        lower = new Array(texts.length);
        for (let i = 0; i < texts.length; i += 1) lower[i] = texts[i].toLowerCase();
        this.lowerCache.set(key, lower);
      }
      return lower;
    }

    cellText(key, index) {
      const texts = this.textCache.get(key);
      return texts ? texts[index] : P.formatValue(key, this.rows[index][key]);
    }

    // 'number' when every filled cell is a number, 'iso' when every filled
    // cell is an ISO date or date-time text (its text order is time order),
    // else 'text'.
    kind(key) {
      let kind = this.kindCache.get(key);
      if (kind) return kind;
      let numbers = 0;
      let dates = 0;
      let others = 0;
      for (const row of this.rows) {
        const value = row[key];
        if (value === null || value === undefined || value === '') continue;
        if (typeof value === 'number') numbers += 1;
        else if (typeof value === 'string' && ISO_SORTABLE.test(value)) dates += 1;
        else {
          others += 1;
          break;
        }
      }
      if (others === 0 && dates === 0 && numbers > 0) kind = 'number';
      else if (others === 0 && numbers === 0 && dates > 0) kind = 'iso';
      else kind = 'text';
      this.kindCache.set(key, kind);
      return kind;
    }

    // Right alignment for columns whose sampled cells are all numbers.
    numeric(key) {
      let numeric = this.numericCache.get(key);
      if (numeric === undefined) {
        let seen = 0;
        numeric = false;
        for (let i = 0; i < this.rows.length && seen < 200; i += 1) {
          const value = this.rows[i][key];
          if (value === null || value === undefined || value === '') continue;
          seen += 1;
          if (typeof value !== 'number') {
            numeric = false;
            break;
          }
          numeric = true;
        }
        this.numericCache.set(key, numeric);
      }
      return numeric;
    }

    // Sort rank of every row for one column (-1 for an empty cell). The
    // distinct values are ordered once, so sorting itself only compares integers.
    ranks(key) {
      const kind = this.kind(key);
      const cacheKey = kind === 'text' ? key + (this.natural ? '|n' : '|t') : key;
      let entry = this.rankCache.get(cacheKey);
      if (entry) return entry;
      const rows = this.rows;
      const ranks = new Int32Array(rows.length);
      const distinct = new Map();
      let values;
      if (kind === 'text') {
        const texts = this.texts(key);
        for (let i = 0; i < texts.length; i += 1) {
          const text = texts[i];
          if (text === '') ranks[i] = -1;
          else if (!distinct.has(text)) distinct.set(text, 0);
        }
        values = [...distinct.keys()];
        const collator = new Intl.Collator('de', { numeric: this.natural, sensitivity: 'base' });
        values.sort(collator.compare);
      } else {
        for (let i = 0; i < rows.length; i += 1) {
          const value = rows[i][key];
          if (value === null || value === undefined || value === '') ranks[i] = -1;
          else if (!distinct.has(value)) distinct.set(value, 0);
        }
        if (kind === 'number') values = Float64Array.from(distinct.keys()).sort();
        else values = [...distinct.keys()].sort();
      }
      for (let r = 0; r < values.length; r += 1) distinct.set(values[r], r);
      if (kind === 'text') {
        const texts = this.texts(key);
        for (let i = 0; i < texts.length; i += 1) if (ranks[i] !== -1) ranks[i] = distinct.get(texts[i]);
      } else {
        for (let i = 0; i < rows.length; i += 1) if (ranks[i] !== -1) ranks[i] = distinct.get(rows[i][key]);
      }
      entry = { ranks, count: values.length };
      this.rankCache.set(cacheKey, entry);
      return entry;
    }

    splitSources() {
      if (!this.sourcesSplit) {
        const texts = this.texts('sources');
        this.sourcesSplit = texts.map((text) => (text ? text.split(/\s*;\s*/) : []));
      }
      return this.sourcesSplit;
    }

    // ---- filtering and sorting -----------------------------------------------

    predicates() {
      const tests = [];
      for (const [key, filter] of this.filters) {
        if (key === 'source' && !this.known.has('source')) {
          if (!this.known.has('sources')) continue;
          const wanted = new Set(Array.isArray(filter) ? filter : []);
          const split = this.splitSources();
          if (Array.isArray(filter)) {
            tests.push((i) => split[i].some((source) => wanted.has(source)));
          } else {
            const needle = filter.toLowerCase();
            const lower = this.lowerTexts('sources');
            tests.push((i) => lower[i].includes(needle));
          }
          continue;
        }
        if (!this.known.has(key)) continue;
        if (Array.isArray(filter)) {
          const wanted = new Set(filter);
          const texts = this.texts(key);
          tests.push((i) => {
            const text = texts[i];
            return wanted.has(text) || (text.length > MAX_TEXT && wanted.has(cut(text, MAX_TEXT)));
          });
        } else {
          const needle = filter.toLowerCase();
          const lower = this.lowerTexts(key);
          tests.push((i) => lower[i].includes(needle));
        }
      }
      if (this.search) {
        const needle = this.search;
        const columns = this.visibleColumns().map((key) => this.lowerTexts(key));
        tests.push((i) => {
          for (let c = 0; c < columns.length; c += 1) if (columns[c][i].includes(needle)) return true;
          return false;
        });
      }
      return tests;
    }

    computeView() {
      const count = this.rows.length;
      const tests = this.predicates();
      let indexes;
      if (tests.length === 0) {
        indexes = new Int32Array(count);
        for (let i = 0; i < count; i += 1) indexes[i] = i;
      } else {
        const kept = new Int32Array(count);
        let n = 0;
        outer: for (let i = 0; i < count; i += 1) {
          for (let t = 0; t < tests.length; t += 1) if (!tests[t](i)) continue outer;
          kept[n] = i;
          n += 1;
        }
        indexes = kept.subarray(0, n);
      }
      if (!this.sort || !this.known.has(this.sort.key)) return indexes;
      // Rank and row index packed into one number: a plain numeric sort of
      // the packed keys orders by rank and keeps equal ranks in row order,
      // which makes the sort stable without a comparison function.
      const { ranks, count: distinct } = this.ranks(this.sort.key);
      const descending = this.sort.direction < 0;
      const packed = new Float64Array(indexes.length);
      const empty = [];
      let filled = 0;
      for (let n = 0; n < indexes.length; n += 1) {
        const index = indexes[n];
        const rank = ranks[index];
        if (rank < 0) empty.push(index);
        else {
          packed[filled] = (descending ? distinct - 1 - rank : rank) * count + index;
          filled += 1;
        }
      }
      const sorted = packed.subarray(0, filled).sort();
      const view = new Int32Array(indexes.length);
      for (let n = 0; n < filled; n += 1) {
        const key = sorted[n];
        view[n] = key - Math.floor(key / count) * count;
      }
      for (let n = 0; n < empty.length; n += 1) view[filled + n] = empty[n];
      return view;
    }

    updateView() {
      this.view = this.computeView();
      if (this.activePos >= this.view.length) this.activePos = Math.max(0, this.view.length - 1);
      const total = this.rows.length;
      const shown = this.view.length;
      this.counter.textContent = P.formatNumber(shown) + ' von ' + P.formatNumber(total) + ' ' +
        (total === 1 ? 'Zeile' : 'Zeilen');
      this.grid.setAttribute('aria-rowcount', String(shown + 2));
      this.spacer.style.height = shown * this.rowHeight() + 'px';
      this.emptyNote.hidden = shown !== 0;
      this.emptyNote.textContent = total === 0 ? 'Keine Einträge.' : 'Keine Zeilen entsprechen den Filtern.';
      this.resetButton.disabled = this.filters.size === 0 && this.search === '';
      this.syncFilterControls();
      this.renderRows(true);
    }

    rowHeight() {
      return this.wrap ? WRAP_ROW_HEIGHT : ROW_HEIGHT;
    }

    // ---- building the document -------------------------------------------------

    build() {
      const root = this.container;
      root.textContent = '';
      root.classList.add('tabelle');
      root.dataset.table = this.name;
      root.id = root.id || this.id;

      const tools = P.element('div', 'tabellen-werkzeuge');
      tools.setAttribute('role', 'toolbar');
      tools.setAttribute('aria-label', 'Tabellenwerkzeuge');

      this.searchInput = P.element('input', 'suche');
      this.searchInput.type = 'search';
      this.searchInput.placeholder = 'In sichtbaren Spalten suchen …';
      this.searchInput.setAttribute('aria-label', 'In allen sichtbaren Spalten suchen');
      this.searchInput.maxLength = 200;
      this.searchInput.addEventListener('input', () => {
        this.debounce('suche', FILTER_DELAY, () => this.setSearch(this.searchInput.value));
      });
      this.searchInput.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          clearTimeout(this.timers.get('suche'));
          this.setSearch(this.searchInput.value);
        }
      });
      tools.appendChild(this.searchInput);

      this.sourceSelect = P.element('select', 'quellfilter');
      this.sourceSelect.setAttribute('aria-label', 'Nach Quelle filtern');
      this.sourceSelect.addEventListener('change', () => {
        const value = this.sourceSelect.value;
        if (value === '') this.filters.delete('source');
        else if (value !== '\u0000') this.filters.set('source', [value]);
        this.updateView();
        this.notify();
      });
      tools.appendChild(this.sourceSelect);
      this.fillSourceOptions();

      this.columnsButton = P.element('button', 'knopf spalten-knopf', 'Spalten …');
      this.columnsButton.type = 'button';
      this.columnsButton.setAttribute('aria-haspopup', 'dialog');
      this.columnsButton.setAttribute('aria-expanded', 'false');
      this.columnsButton.addEventListener('click', () => this.toggleColumnsMenu());
      tools.appendChild(this.columnsButton);

      this.wrapBox = this.checkbox(tools, 'umbruch', 'Zeilenumbruch', this.wrap, (checked) => {
        this.wrap = checked;
        this.applyWrap();
        this.updateView();
        this.notify();
      });
      this.naturalBox = this.checkbox(tools, 'natuerlich', 'Natürliche Sortierung', this.natural, (checked) => {
        this.natural = checked;
        this.updateView();
        this.notify();
      });

      this.resetButton = P.element('button', 'knopf leise filter-leeren', 'Filter zurücksetzen');
      this.resetButton.type = 'button';
      this.resetButton.addEventListener('click', () => this.resetFilters());
      tools.appendChild(this.resetButton);

      this.counter = P.element('span', 'zeilenzahl');
      this.counter.setAttribute('aria-live', 'polite');
      tools.appendChild(this.counter);
      root.appendChild(tools);

      const grid = P.element('div', 'tabellen-gitter');
      grid.setAttribute('role', 'grid');
      grid.setAttribute('aria-label', this.options.label || TABLE_TITLES[this.name] || 'Tabelle');
      this.grid = grid;

      this.head = P.element('div', 'tabellen-kopf');
      this.head.setAttribute('role', 'rowgroup');
      this.headInner = P.element('div', 'kopf-innen');
      this.headRow = P.element('div', 'kopfzeile');
      this.headRow.setAttribute('role', 'row');
      this.headRow.setAttribute('aria-rowindex', '1');
      this.filterRow = P.element('div', 'filterzeile');
      this.filterRow.setAttribute('role', 'row');
      this.filterRow.setAttribute('aria-rowindex', '2');
      this.headInner.appendChild(this.headRow);
      this.headInner.appendChild(this.filterRow);
      this.head.appendChild(this.headInner);
      grid.appendChild(this.head);

      this.body = P.element('div', 'tabellen-koerper');
      this.body.setAttribute('role', 'rowgroup');
      this.spacer = P.element('div', 'tabellen-flaeche');
      this.body.appendChild(this.spacer);
      this.emptyNote = P.element('p', 'tabelle-leer', 'Keine Einträge.');
      this.emptyNote.hidden = true;
      this.body.appendChild(this.emptyNote);
      grid.appendChild(this.body);
      root.appendChild(grid);

      this.body.addEventListener('scroll', () => {
        this.head.scrollLeft = this.body.scrollLeft;
        if (!this.frame) {
          this.frame = requestAnimationFrame(() => {
            this.frame = 0;
            this.renderRows(false);
          });
        }
      }, { passive: true });
      // Focus moving into an off-screen header or filter cell scrolls the
      // header by itself; the body follows so the columns stay aligned.
      this.head.addEventListener('scroll', () => {
        if (this.head.scrollLeft !== this.body.scrollLeft) this.body.scrollLeft = this.head.scrollLeft;
      }, { passive: true });
      this.body.addEventListener('click', (event) => this.onRowClick(event));
      this.body.addEventListener('keydown', (event) => this.onRowKey(event));
      this.head.addEventListener('click', (event) => this.onHeadClick(event));
      this.head.addEventListener('keydown', (event) => this.onHeadKey(event));
      this.head.addEventListener('dragstart', (event) => this.onDragStart(event));
      this.head.addEventListener('dragover', (event) => this.onDragOver(event));
      this.head.addEventListener('dragleave', (event) => this.onDragLeave(event));
      this.head.addEventListener('drop', (event) => this.onDrop(event));
      this.head.addEventListener('dragend', () => this.endDrag());
      this.head.addEventListener('pointerdown', (event) => this.onResizeStart(event));
      this.head.addEventListener('dblclick', (event) => {
        const handle = event.target.closest('.spaltenrand');
        if (!handle) return;
        const key = handle.parentElement.dataset.key;
        if (!Object.prototype.hasOwnProperty.call(this.widths, key)) return;
        delete this.widths[key];
        this.applyWidths();
        this.notify();
      });

      this.outsideHandler = (event) => {
        if (!this.popover) return;
        if (this.popover.element.contains(event.target) || this.popover.anchor.contains(event.target)) return;
        this.closePopover(false);
      };
      document.addEventListener('pointerdown', this.outsideHandler, true);

      if (typeof ResizeObserver === 'function') {
        this.resizeObserver = new ResizeObserver(() => {
          this.measureScrollbar();
          this.renderRows(false);
        });
        this.resizeObserver.observe(this.body);
      }
      this.applyWrap();
    }

    checkbox(parent, className, text, checked, onChange) {
      const label = P.element('label', 'schalter');
      const box = P.element('input', className);
      box.type = 'checkbox';
      box.checked = checked;
      box.addEventListener('change', () => onChange(box.checked));
      label.appendChild(box);
      label.appendChild(document.createTextNode(' ' + text));
      parent.appendChild(label);
      return box;
    }

    sourceValues() {
      const values = new Set();
      if (this.known.has('source')) {
        for (const row of this.rows) {
          const value = row.source;
          if (value !== null && value !== undefined && value !== '') values.add(P.formatValue('source', value));
        }
      } else if (this.known.has('sources')) {
        for (const list of this.splitSources()) for (const value of list) if (value) values.add(value);
      }
      const collator = new Intl.Collator('de', { sensitivity: 'base' });
      return [...values].sort(collator.compare);
    }

    fillSourceOptions() {
      const select = this.sourceSelect;
      if (!select) return;
      select.textContent = '';
      const all = P.element('option', '', 'Alle Quellen');
      all.value = '';
      select.appendChild(all);
      this.sourceOptions = this.sourceValues();
      for (const source of this.sourceOptions) {
        const option = P.element('option', '', source);
        option.value = source;
        select.appendChild(option);
      }
      this.several = P.element('option', '', 'Mehrere Quellen (Filter)');
      this.several.value = '\u0000';
      this.several.disabled = true;
      this.several.hidden = true;
      select.appendChild(this.several);
      const usable = this.known.has('source') || this.known.has('sources');
      select.disabled = !usable;
      select.hidden = !usable;
    }

    syncControls() {
      this.wrapBox.checked = this.wrap;
      this.naturalBox.checked = this.natural;
      this.applyWrap();
    }

    applyWrap() {
      this.grid.classList.toggle('mit-umbruch', this.wrap);
      this.grid.classList.toggle('ohne-umbruch', !this.wrap);
      this.grid.style.setProperty('--zeilenhoehe', this.rowHeight() + 'px');
    }

    // Mirrors filters and search into the inputs that show them.
    syncFilterControls() {
      const source = this.filters.get('source');
      this.several.hidden = true;
      if (!source) this.sourceSelect.value = '';
      else if (Array.isArray(source) && source.length === 1 && this.sourceOptions.includes(source[0])) {
        this.sourceSelect.value = source[0];
      } else {
        this.several.hidden = false;
        this.sourceSelect.value = '\u0000';
      }
      for (const input of this.filterRow.querySelectorAll('input.spaltenfilter')) {
        const key = input.dataset.key;
        const filter = this.filters.get(key);
        const list = Array.isArray(filter);
        input.readOnly = list;
        input.classList.toggle('liste-aktiv', list);
        if (list) {
          input.value = '';
          input.placeholder = P.plural(filter.length, 'Wert', 'Werte') + ' gewählt';
          input.title = filter.join('\n');
        } else {
          if (document.activeElement !== input && input.value !== (filter || '')) input.value = filter || '';
          input.placeholder = 'Filter …';
          input.title = '';
        }
        const button = input.nextElementSibling;
        if (button) button.classList.toggle('aktiv', list);
      }
      if (document.activeElement !== this.searchInput && this.searchInput.value.trim().toLowerCase() !== this.search) {
        this.searchInput.value = this.search;
      }
    }

    // Header, filter row, width variables and an empty row pool for the
    // current visible columns.
    buildColumns() {
      const columns = this.visibleColumns();
      this.renderedColumns = columns;
      this.headRow.textContent = '';
      this.filterRow.textContent = '';
      this.grid.setAttribute('aria-colcount', String(columns.length));
      columns.forEach((key, c) => {
        const label = P.label(key);
        const head = P.element('div', 'kopfzelle' + (this.numeric(key) ? ' zahl' : ''));
        head.setAttribute('role', 'columnheader');
        head.setAttribute('aria-colindex', String(c + 1));
        head.dataset.key = key;
        head.tabIndex = 0;
        head.draggable = true;
        head.title = label + ' – klicken zum Sortieren, ziehen oder Alt+Pfeiltaste zum Verschieben';
        head.style.width = 'var(--sb-' + key + ')';
        head.appendChild(P.element('span', 'kopf-text', label));
        const arrow = P.element('span', 'sortierpfeil');
        arrow.setAttribute('aria-hidden', 'true');
        head.appendChild(arrow);
        const handle = P.element('span', 'spaltenrand');
        handle.setAttribute('role', 'separator');
        handle.setAttribute('aria-orientation', 'vertical');
        handle.setAttribute('aria-label', 'Breite der Spalte „' + label + '“ (Pfeiltasten links/rechts)');
        handle.setAttribute('aria-valuemin', String(MIN_WIDTH));
        handle.setAttribute('aria-valuemax', String(MAX_WIDTH));
        handle.tabIndex = 0;
        handle.draggable = false;
        handle.title = 'Ziehen ändert die Breite, Doppelklick stellt sie zurück';
        head.appendChild(handle);
        this.headRow.appendChild(head);

        const cell = P.element('div', 'filterzelle');
        cell.setAttribute('role', 'gridcell');
        cell.style.width = 'var(--sb-' + key + ')';
        const input = P.element('input', 'spaltenfilter');
        input.type = 'search';
        input.dataset.key = key;
        input.maxLength = MAX_TEXT;
        input.placeholder = 'Filter …';
        input.setAttribute('aria-label', 'Filter für Spalte „' + label + '“');
        input.addEventListener('input', () => {
          this.debounce('filter-' + key, FILTER_DELAY, () => this.setTextFilter(key, input.value));
        });
        input.addEventListener('keydown', (event) => {
          if (event.key === 'Enter') {
            clearTimeout(this.timers.get('filter-' + key));
            this.setTextFilter(key, input.value);
          }
        });
        cell.appendChild(input);
        const button = P.element('button', 'filterliste-knopf', '▾');
        button.type = 'button';
        button.dataset.key = key;
        button.setAttribute('aria-haspopup', 'dialog');
        button.setAttribute('aria-expanded', 'false');
        button.setAttribute('aria-label', 'Werteliste der Spalte „' + label + '“');
        button.title = 'Nach Werten filtern';
        button.addEventListener('click', () => this.toggleFilterList(key, button));
        cell.appendChild(button);
        this.filterRow.appendChild(cell);
      });
      for (const item of this.pool) item.element.remove();
      this.pool = [];
      this.shown.clear();
      this.applyWidths();
      this.markSort();
    }

    // Column widths live in CSS variables on the grid, so a resize touches one
    // property instead of every rendered cell.
    applyWidths() {
      let total = 0;
      for (const key of this.renderedColumns) {
        const width = this.width(key);
        total += width;
        this.grid.style.setProperty('--sb-' + key, width + 'px');
        const handle = this.headRow.querySelector('[data-key="' + key + '"] .spaltenrand');
        if (handle) handle.setAttribute('aria-valuenow', String(width));
      }
      this.totalWidth = total;
      this.grid.style.setProperty('--gesamtbreite', total + 'px');
      this.measureScrollbar();
    }

    // The header scrolls with the body but has no scroll bar of its own; it
    // gets the bar's width as extra room so both can reach the right end.
    measureScrollbar() {
      const bar = Math.max(0, this.body.offsetWidth - this.body.clientWidth);
      this.headInner.style.width = (this.totalWidth || 0) + bar + 'px';
      this.head.scrollLeft = this.body.scrollLeft;
    }

    markSort() {
      for (const head of this.headRow.children) {
        const key = head.dataset.key;
        const arrow = head.querySelector('.sortierpfeil');
        let sort = 'none';
        arrow.textContent = '';
        if (this.sort && this.sort.key === key) {
          sort = this.sort.direction > 0 ? 'ascending' : 'descending';
          arrow.textContent = this.sort.direction > 0 ? '▲' : '▼';
        }
        head.setAttribute('aria-sort', sort);
        head.classList.toggle('sortiert', sort !== 'none');
      }
    }

    // ---- rendering rows -------------------------------------------------------

    createRow() {
      const element = P.element('div', 'zeile');
      element.setAttribute('role', 'row');
      element.tabIndex = -1;
      const cells = [];
      this.renderedColumns.forEach((key, c) => {
        const cell = P.element('div', this.numeric(key) ? 'zelle zahl' : 'zelle');
        cell.setAttribute('role', 'gridcell');
        cell.setAttribute('aria-colindex', String(c + 1));
        cell.dataset.key = key;
        cell.style.width = 'var(--sb-' + key + ')';
        element.appendChild(cell);
        cells.push(cell);
      });
      this.spacer.appendChild(element);
      const item = { element, cells, pos: -1 };
      this.pool.push(item);
      return item;
    }

    overLimit(row) {
      if (!this.concurrencyKey) return false;
      const value = row[this.concurrencyKey];
      return typeof value === 'number' && value > this.concurrencyLimit;
    }

    static excluded(row) {
      return row.conflict_check === 'Ausgenommen' || row.conflict_excluded === true;
    }

    fillRow(item, pos) {
      const index = this.view[pos];
      const row = this.rows[index];
      const element = item.element;
      item.pos = pos;
      element.hidden = false;
      element.dataset.row = String(index);
      element.setAttribute('aria-rowindex', String(pos + 3));
      element.style.transform = 'translateY(' + pos * this.rowHeight() + 'px)';
      element.tabIndex = pos === this.activePos ? 0 : -1;
      const over = this.overLimit(row);
      const excluded = DataTable.excluded(row);
      let className = pos % 2 ? 'zeile ungerade' : 'zeile';
      if (over) className += ' ueber-grenze';
      if (excluded) className += ' ausgenommen';
      if (index === this.selectedRow) className += ' gewaehlt';
      if (this.options.onRowActivate) className += ' waehlbar';
      if (typeof this.options.rowClass === 'function') {
        const extra = this.options.rowClass(row);
        if (extra) className += ' ' + extra;
      }
      element.className = className;
      const columns = this.renderedColumns;
      for (let c = 0; c < columns.length; c += 1) {
        const key = columns[c];
        const cell = item.cells[c];
        const text = this.cellText(key, index);
        let cellClass = this.numeric(key) ? 'zelle zahl' : 'zelle';
        if (excluded && key === 'conflict_check' && text !== '') {
          cell.textContent = '';
          cell.appendChild(P.element('span', 'marke', text));
          cellClass += ' marke-ausgenommen';
        } else {
          cell.textContent = text;
        }
        cell.title = text;
        if (over && key === this.concurrencyKey) cellClass += ' grenzwert';
        if (cell.className !== cellClass) cell.className = cellClass;
        if (over && c === 0) {
          const hint = P.element('span', 'nur-vorlesen',
            ' (mehr als ' + P.formatNumber(this.concurrencyLimit) + ' gleichzeitig)');
          cell.appendChild(hint);
        }
      }
    }

    // Places the rows of the visible range (plus a margin) and reuses the
    // elements of rows that left it.
    renderRows(force) {
      if (!this.renderedColumns) return;
      const height = this.rowHeight();
      const total = this.view.length;
      const viewport = this.body.clientHeight || 800;
      const top = this.body.scrollTop;
      const first = Math.max(0, Math.floor(top / height) - OVERSCAN);
      const last = Math.min(total, Math.ceil((top + viewport) / height) + OVERSCAN);
      const free = [];
      for (const [pos, item] of this.shown) {
        if (force || pos < first || pos >= last) {
          this.shown.delete(pos);
          free.push(item);
        }
      }
      for (const item of this.pool) if (item.pos === -1 && !free.includes(item)) free.push(item);
      for (let pos = first; pos < last; pos += 1) {
        if (this.shown.has(pos)) continue;
        const item = free.pop() || this.createRow();
        this.fillRow(item, pos);
        this.shown.set(pos, item);
      }
      for (const item of free) {
        item.pos = -1;
        item.element.hidden = true;
        item.element.tabIndex = -1;
      }
    }

    rowElement(pos) {
      const item = this.shown.get(pos);
      return item ? item.element : null;
    }

    // ---- user actions ------------------------------------------------------------

    setSearch(text) {
      const search = String(text || '').trim().toLowerCase();
      if (search === this.search) return;
      this.search = search;
      this.updateView();
    }

    setTextFilter(key, text) {
      const value = cut(String(text || '').trim(), MAX_TEXT);
      const current = this.filters.get(key);
      if (Array.isArray(current)) return;
      if ((current || '') === value) return;
      if (value === '') this.filters.delete(key);
      else this.filters.set(key, value);
      this.updateView();
      this.notify();
    }

    setListFilter(key, items) {
      const list = normalizeFilter(items);
      if (list === null) this.filters.delete(key);
      else this.filters.set(key, list);
      this.updateView();
      this.notify();
    }

    resetFilters() {
      for (const [name, timer] of this.timers) {
        if (name === 'suche' || name.startsWith('filter-')) {
          clearTimeout(timer);
          this.timers.delete(name);
        }
      }
      const hadFilters = this.filters.size > 0;
      this.filters.clear();
      this.search = '';
      this.searchInput.value = '';
      for (const input of this.filterRow.querySelectorAll('input.spaltenfilter')) input.value = '';
      this.closePopover(false);
      this.updateView();
      if (hadFilters) this.notify();
    }

    toggleSort(key) {
      if (this.sort && this.sort.key === key) this.sort = { key, direction: -this.sort.direction };
      else this.sort = { key, direction: 1 };
      this.markSort();
      this.updateView();
      this.notify();
    }

    // Puts `key` where `target` stands now (before it when moving left,
    // after it when moving right).
    moveColumnTo(key, target) {
      const from = this.order.indexOf(key);
      const to = this.order.indexOf(target);
      if (from < 0 || to < 0 || from === to) return false;
      this.order.splice(from, 1);
      this.order.splice(to, 0, key);
      this.buildColumns();
      this.renderRows(true);
      this.notify();
      return true;
    }

    moveColumnBy(key, step) {
      const visible = this.visibleColumns();
      const at = visible.indexOf(key);
      const target = visible[at + step];
      if (at < 0 || target === undefined) return;
      if (this.moveColumnTo(key, target)) this.focusHeader(key);
    }

    focusHeader(key) {
      const head = this.headRow.querySelector('[data-key="' + key + '"]');
      if (head) head.focus();
    }

    setWidth(key, width, quiet) {
      const clamped = clampWidth(width);
      if (clamped === null || this.widths[key] === clamped) return false;
      this.widths[key] = clamped;
      this.applyWidths();
      if (!quiet) this.notify();
      return true;
    }

    setHidden(key, hide) {
      if (hide) {
        if (this.visibleColumns().length <= 1) return;
        this.hidden.add(key);
      } else {
        this.hidden.delete(key);
      }
      this.buildColumns();
      this.updateView();
      this.notify();
    }

    onHeadClick(event) {
      if (this.resizing || event.target.closest('.spaltenrand')) return;
      const head = event.target.closest('[role=columnheader]');
      if (head && this.headRow.contains(head)) this.toggleSort(head.dataset.key);
    }

    onHeadKey(event) {
      const handle = event.target.closest('.spaltenrand');
      if (handle) {
        if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
          event.preventDefault();
          event.stopPropagation();
          const key = handle.parentElement.dataset.key;
          this.setWidth(key, this.width(key) + (event.key === 'ArrowRight' ? 10 : -10));
        }
        return;
      }
      const head = event.target.closest('[role=columnheader]');
      if (!head || event.target !== head) return;
      const key = head.dataset.key;
      if (event.altKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
        event.preventDefault();
        this.moveColumnBy(key, event.key === 'ArrowLeft' ? -1 : 1);
      } else if (!event.altKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
        event.preventDefault();
        const next = event.key === 'ArrowLeft' ? head.previousElementSibling : head.nextElementSibling;
        if (next) next.focus();
      } else if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        this.toggleSort(key);
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        this.focusRow(this.activePos);
      }
    }

    onDragStart(event) {
      const head = event.target.closest && event.target.closest('[role=columnheader]');
      if (this.resizing || !head || event.target.closest('.spaltenrand')) {
        event.preventDefault();
        return;
      }
      this.dragKey = head.dataset.key;
      head.classList.add('gezogen');
      if (event.dataTransfer) {
        event.dataTransfer.effectAllowed = 'move';
        event.dataTransfer.setData('text/plain', this.dragKey);
      }
    }

    onDragOver(event) {
      if (!this.dragKey) return;
      const head = event.target.closest('[role=columnheader]');
      if (!head || head.dataset.key === this.dragKey) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
      for (const other of this.headRow.querySelectorAll('.ablageziel')) if (other !== head) other.classList.remove('ablageziel');
      head.classList.add('ablageziel');
    }

    onDragLeave(event) {
      const head = event.target.closest('[role=columnheader]');
      if (head && !head.contains(event.relatedTarget)) head.classList.remove('ablageziel');
    }

    onDrop(event) {
      const head = event.target.closest('[role=columnheader]');
      const key = this.dragKey;
      this.endDrag();
      if (!head || !key) return;
      event.preventDefault();
      this.moveColumnTo(key, head.dataset.key);
    }

    endDrag() {
      this.dragKey = null;
      for (const head of this.headRow.querySelectorAll('.gezogen, .ablageziel')) {
        head.classList.remove('gezogen', 'ablageziel');
      }
    }

    onResizeStart(event) {
      const handle = event.target.closest('.spaltenrand');
      if (!handle || event.button !== 0) return;
      event.preventDefault();
      event.stopPropagation();
      const key = handle.parentElement.dataset.key;
      const start = { key, x: event.clientX, width: this.width(key), before: this.widths[key], changed: false };
      this.resizing = start;
      handle.classList.add('aktiv');
      this.grid.classList.add('breite-aendern');
      try {
        handle.setPointerCapture(event.pointerId);
      } catch (error) {
        // Synthetic events have no capturable pointer; moves still arrive.
      }
      const move = (moveEvent) => {
        if (this.setWidth(key, start.width + moveEvent.clientX - start.x, true)) start.changed = true;
      };
      const finish = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', finish);
        handle.removeEventListener('pointercancel', finish);
        handle.classList.remove('aktiv');
        this.grid.classList.remove('breite-aendern');
        // A click follows the release; it must not sort the column.
        setTimeout(() => {
          this.resizing = null;
        }, 0);
        if (start.changed && this.widths[key] !== start.before) this.notify();
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', finish);
      handle.addEventListener('pointercancel', finish);
    }

    onRowClick(event) {
      const element = event.target.closest('.zeile');
      if (!element || !this.body.contains(element)) return;
      const item = this.pool.find((entry) => entry.element === element);
      if (!item || item.pos < 0) return;
      this.activate(item.pos, false);
    }

    activate(pos, fromKey) {
      if (pos < 0 || pos >= this.view.length) return;
      this.activePos = pos;
      this.selectedRow = this.view[pos];
      this.renderRows(true);
      const element = this.rowElement(pos);
      if (element && (fromKey || document.activeElement !== element)) element.focus({ preventScroll: true });
      if (typeof this.options.onRowActivate === 'function') this.options.onRowActivate(this.rows[this.view[pos]]);
    }

    focusRow(pos) {
      if (this.view.length === 0) return;
      const target = Math.max(0, Math.min(this.view.length - 1, pos));
      const height = this.rowHeight();
      const top = target * height;
      const viewport = this.body.clientHeight;
      if (top < this.body.scrollTop) this.body.scrollTop = top;
      else if (top + height > this.body.scrollTop + viewport) this.body.scrollTop = top + height - viewport;
      const previous = this.rowElement(this.activePos);
      if (previous) previous.tabIndex = -1;
      this.activePos = target;
      this.renderRows(false);
      const element = this.rowElement(target);
      if (element) {
        element.tabIndex = 0;
        element.focus({ preventScroll: true });
      }
    }

    onRowKey(event) {
      const element = event.target.closest('.zeile');
      if (!element || event.target !== element) return;
      const item = this.pool.find((entry) => entry.element === element);
      if (!item || item.pos < 0) return;
      const page = Math.max(1, Math.floor(this.body.clientHeight / this.rowHeight()) - 1);
      const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
      if (event.key in moves) {
        event.preventDefault();
        if (event.key === 'ArrowUp' && item.pos === 0) {
          this.focusHeader(this.renderedColumns[0]);
          return;
        }
        this.focusRow(item.pos + moves[event.key]);
      } else if (event.key === 'Home' || event.key === 'End') {
        event.preventDefault();
        this.focusRow(event.key === 'Home' ? 0 : this.view.length - 1);
      } else if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        this.activate(item.pos, true);
      }
    }

    // ---- popovers: column menu and value lists -----------------------------------

    openPopover(element, anchor) {
      this.closePopover(false);
      this.container.appendChild(element);
      this.popover = { element, anchor };
      anchor.setAttribute('aria-expanded', 'true');
      const root = this.container.getBoundingClientRect();
      const rect = anchor.getBoundingClientRect();
      const width = element.offsetWidth;
      let left = rect.left - root.left;
      if (left + width > root.width) left = Math.max(0, rect.right - root.left - width);
      element.style.left = left + 'px';
      element.style.top = rect.bottom - root.top + 4 + 'px';
      element.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          this.closePopover(true);
        }
      });
    }

    closePopover(returnFocus) {
      if (!this.popover) return;
      const { element, anchor } = this.popover;
      this.popover = null;
      element.remove();
      anchor.setAttribute('aria-expanded', 'false');
      if (returnFocus && anchor.isConnected) anchor.focus();
    }

    toggleColumnsMenu() {
      if (this.popover && this.popover.anchor === this.columnsButton) {
        this.closePopover(true);
        return;
      }
      const menu = P.element('div', 'aufklapp spaltenmenue');
      menu.setAttribute('role', 'dialog');
      menu.setAttribute('aria-label', 'Sichtbare Spalten');
      menu.appendChild(P.element('p', 'aufklapp-titel', 'Sichtbare Spalten'));
      const list = P.element('div', 'spaltenliste');
      const boxes = [];
      const refresh = () => {
        const visible = boxes.filter((box) => box.checked);
        for (const box of boxes) box.disabled = box.checked && visible.length <= 1;
      };
      for (const key of this.order) {
        const label = P.element('label', 'spaltenwahl');
        const box = P.element('input');
        box.type = 'checkbox';
        box.dataset.column = key;
        box.checked = !this.hidden.has(key);
        box.addEventListener('change', () => {
          this.setHidden(key, !box.checked);
          box.checked = !this.hidden.has(key);
          refresh();
        });
        boxes.push(box);
        label.appendChild(box);
        label.appendChild(P.element('span', '', P.label(key)));
        list.appendChild(label);
      }
      refresh();
      menu.appendChild(list);
      const buttons = P.element('div', 'aufklapp-knoepfe');
      const all = P.element('button', 'knopf leise', 'Alle zeigen');
      all.type = 'button';
      all.addEventListener('click', () => {
        if (this.hidden.size === 0) return;
        this.hidden.clear();
        for (const box of boxes) box.checked = true;
        refresh();
        this.buildColumns();
        this.updateView();
        this.notify();
      });
      const reset = P.element('button', 'knopf leise', 'Standardansicht');
      reset.type = 'button';
      reset.title = 'Reihenfolge, Sichtbarkeit und Breiten der Spalten zurücksetzen';
      reset.addEventListener('click', () => {
        this.order = this.columns.slice();
        this.hidden.clear();
        this.widths = {};
        this.closePopover(true);
        this.buildColumns();
        this.updateView();
        this.notify();
      });
      buttons.appendChild(all);
      buttons.appendChild(reset);
      menu.appendChild(buttons);
      this.openPopover(menu, this.columnsButton);
      const first = boxes.find((box) => !box.disabled);
      if (first) first.focus();
    }

    toggleFilterList(key, button) {
      if (this.popover && this.popover.anchor === button) {
        this.closePopover(true);
        return;
      }
      const label = P.label(key);
      const texts = this.texts(key);
      const counts = new Map();
      for (const text of texts) if (text !== '') counts.set(text, (counts.get(text) || 0) + 1);
      const collator = new Intl.Collator('de', { numeric: this.natural, sensitivity: 'base' });
      const values = [...counts.keys()].sort(collator.compare);
      const current = this.filters.get(key);
      const chosen = new Set(Array.isArray(current) ? current : []);

      const box = P.element('div', 'aufklapp filterliste');
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-label', 'Werte der Spalte „' + label + '“');
      box.dataset.key = key;
      box.appendChild(P.element('p', 'aufklapp-titel', 'Werte: ' + label));
      const search = P.element('input', 'filterliste-suche');
      search.type = 'search';
      search.placeholder = 'Werte suchen …';
      search.setAttribute('aria-label', 'Werte der Spalte „' + label + '“ durchsuchen');
      box.appendChild(search);
      const buttons = P.element('div', 'aufklapp-knoepfe');
      const all = P.element('button', 'knopf leise alle', 'Alle');
      all.type = 'button';
      all.title = 'Alle angezeigten Werte wählen (höchstens ' + MAX_ITEMS + ')';
      const none = P.element('button', 'knopf leise keine', 'Keine');
      none.type = 'button';
      none.title = 'Auswahl aufheben: alle Zeilen zeigen';
      buttons.appendChild(all);
      buttons.appendChild(none);
      box.appendChild(buttons);
      const hint = P.element('p', 'filterliste-hinweis');
      hint.setAttribute('aria-live', 'polite');
      box.appendChild(hint);
      const list = P.element('ul', 'werteliste');
      list.setAttribute('aria-label', 'Werte');
      box.appendChild(list);
      const more = P.element('p', 'filterliste-mehr');
      box.appendChild(more);

      let listed = [];
      const apply = () => {
        // Chosen items keep the order of the sorted value list.
        const items = values.filter((value) => chosen.has(cut(value, MAX_TEXT))).map((value) => cut(value, MAX_TEXT));
        for (const item of chosen) if (!items.includes(item)) items.push(item);
        this.setListFilter(key, [...new Set(items)].slice(0, MAX_ITEMS));
        const input = this.filterRow.querySelector('input.spaltenfilter[data-key="' + key + '"]');
        if (input && !Array.isArray(this.filters.get(key))) input.value = '';
      };
      const refreshHint = () => {
        const full = chosen.size >= MAX_ITEMS;
        hint.textContent = chosen.size === 0
          ? 'Keine Auswahl: alle Zeilen werden gezeigt.'
          : P.plural(chosen.size, 'Wert', 'Werte') + ' gewählt' + (full ? ' (höchstens ' + MAX_ITEMS + ')' : '') + '.';
        for (const input of list.querySelectorAll('input')) input.disabled = full && !input.checked;
      };
      const fill = () => {
        const needle = search.value.trim().toLowerCase();
        listed = needle ? values.filter((value) => value.toLowerCase().includes(needle)) : values;
        list.textContent = '';
        const fragment = document.createDocumentFragment();
        for (const value of listed.slice(0, LIST_SHOWN)) {
          const item = P.element('li');
          const row = P.element('label', 'wert');
          const check = P.element('input');
          check.type = 'checkbox';
          check.value = value;
          check.checked = chosen.has(cut(value, MAX_TEXT));
          check.addEventListener('change', () => {
            const stored = cut(value, MAX_TEXT);
            if (check.checked) {
              if (chosen.size >= MAX_ITEMS) {
                check.checked = false;
                return;
              }
              chosen.add(stored);
            } else chosen.delete(stored);
            refreshHint();
            apply();
          });
          row.appendChild(check);
          row.appendChild(P.element('span', 'wert-text', value));
          row.appendChild(P.element('span', 'wert-anzahl', P.formatNumber(counts.get(value))));
          row.title = value;
          item.appendChild(row);
          fragment.appendChild(item);
        }
        list.appendChild(fragment);
        if (values.length === 0) more.textContent = 'Diese Spalte hat keine Werte.';
        else if (listed.length === 0) more.textContent = 'Kein Wert passt zur Suche.';
        else if (listed.length > LIST_SHOWN) {
          more.textContent = 'Gezeigt werden die ersten ' + P.formatNumber(LIST_SHOWN) + ' von ' +
            P.formatNumber(listed.length) + ' Werten; die Suche grenzt die Liste ein.';
        } else more.textContent = '';
        refreshHint();
      };
      search.addEventListener('input', () => this.debounce('werteliste', FILTER_DELAY, fill));
      all.addEventListener('click', () => {
        for (const value of listed) {
          if (chosen.size >= MAX_ITEMS) break;
          chosen.add(cut(value, MAX_TEXT));
        }
        fill();
        apply();
      });
      none.addEventListener('click', () => {
        if (chosen.size === 0) return;
        chosen.clear();
        fill();
        apply();
      });
      fill();
      this.openPopover(box, button);
      search.focus();
    }
  };

  P.DataTable.ROW_HEIGHT = ROW_HEIGHT;
  P.DataTable.WRAP_ROW_HEIGHT = WRAP_ROW_HEIGHT;
})(window.Planwarte);
