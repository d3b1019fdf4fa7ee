// Shared building blocks of the report page: loading the data files, German
// column labels, value formatting, export download links and the read-only
// table with sorting, search, column filters and step-wise row rendering.
'use strict';

window.Planwarte = window.Planwarte || {};

(function (P) {
  // German heading of every column key that an export set lists.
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

  P.LABELS = LABELS;
  P.COLUMNS = COLUMNS;
  P.EXPORT_FORMATS = EXPORT_FORMATS;

  P.label = function (key) {
    return Object.prototype.hasOwnProperty.call(LABELS, key) ? LABELS[key] : key;
  };

  // Reads one data file as JSON; rejects with an Error whose message says what failed.
  P.loadJson = async function (path) {
    let response;
    try {
      response = await fetch(path, { cache: 'no-store' });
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

  P.isEmpty = function (value) {
    return value === null || value === undefined || value === '';
  };

  // Display text of one cell: dates in German form, numbers with a decimal comma,
  // truth values as Ja/Nein, lists joined by commas.
  P.formatValue = function (key, value) {
    if (P.isEmpty(value)) return '';
    if (typeof value === 'boolean') return value ? 'Ja' : 'Nein';
    if (typeof value === 'number') return Number.isFinite(value) ? NUMBER_FORMAT.format(value) : String(value);
    if (Array.isArray(value)) return value.map((item) => P.formatValue('', item)).join(', ');
    if (typeof value === 'object') return JSON.stringify(value);
    const text = String(value);
    if (DATE_KEYS.has(key)) {
      let m = ISO_DATE_TIME.exec(text);
      if (m) return m[3] + '.' + m[2] + '.' + m[1] + ' ' + m[4] + ':' + m[5] + ':' + m[6];
      m = ISO_DATE.exec(text);
      if (m) return m[3] + '.' + m[2] + '.' + m[1];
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
    return NUMBER_FORMAT.format(count) + ' ' + (count === 1 ? one : many);
  };

  P.formatNumber = function (value) {
    return NUMBER_FORMAT.format(value);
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

  const PAGE_SIZE = 300;

  // Read-only table over a list of row objects.
  //   options.columns   column keys in export order
  //   options.state     stored table view (order, hidden, widths, wrap, natural, filters, sort)
  //   options.exportName  set whose files are offered for download (optional)
  //   options.rowClass  function(row) giving an extra class name for a row (optional)
  //   options.onRowClick  function(row) called when a row is clicked (optional)
  //   options.onUpdate  function(table) called after search, filters or sorting changed (optional)
  P.DataTable = class DataTable {
    constructor(container, rows, options) {
      this.container = container;
      this.rows = Array.isArray(rows) ? rows : [];
      this.options = options || {};
      const state = this.options.state || {};
      this.columns = P.DataTable.orderedColumns(this.options.columns || [], state.order, state.hidden);
      this.widths = state.widths || {};
      this.wrap = state.wrap !== false;
      this.collator = new Intl.Collator('de', { numeric: state.natural !== false, sensitivity: 'base' });
      this.sort = null;
      if (state.sort && this.columns.includes(state.sort.key)) {
        this.sort = { key: state.sort.key, direction: state.sort.direction < 0 ? -1 : 1 };
      }
      this.filters = new Map();
      for (const [key, value] of Object.entries(state.filters || {})) {
        this.setFilter(key, value, true);
      }
      this.search = '';
      this.limit = PAGE_SIZE;
      this.texts = null;
      this.build();
      this.update();
    }

    // Stored order first (known keys only), then the remaining columns in
    // export order; hidden columns are left out.
    static orderedColumns(columns, order, hidden) {
      const known = new Set(columns);
      const result = [];
      for (const key of Array.isArray(order) ? order : []) {
        if (known.has(key) && !result.includes(key)) result.push(key);
      }
      for (const key of columns) {
        if (!result.includes(key)) result.push(key);
      }
      const hide = new Set(Array.isArray(hidden) ? hidden : []);
      const visible = result.filter((key) => !hide.has(key));
      return visible.length ? visible : result;
    }

    build() {
      const o = this.options;
      this.container.textContent = '';
      this.container.classList.add('datentabelle');
      const bar = P.element('div', 'werkzeugleiste');
      this.searchInput = P.element('input', 'suche');
      this.searchInput.type = 'search';
      this.searchInput.placeholder = 'Suchen …';
      this.searchInput.setAttribute('aria-label', 'Tabelle durchsuchen');
      let timer = 0;
      this.searchInput.addEventListener('input', () => {
        clearTimeout(timer);
        timer = setTimeout(() => this.setSearch(this.searchInput.value), 120);
      });
      bar.appendChild(this.searchInput);
      this.counter = P.element('span', 'zaehler');
      bar.appendChild(this.counter);
      if (o.exportName) bar.appendChild(P.downloadLinks(o.exportName));
      this.container.appendChild(bar);

      this.filterBar = P.element('div', 'filterleiste');
      this.container.appendChild(this.filterBar);

      const scroller = P.element('div', 'tabellenrahmen');
      this.table = P.element('table', 'daten' + (this.wrap ? '' : ' ohne-umbruch'));
      this.head = P.element('thead');
      this.body = P.element('tbody');
      this.table.appendChild(this.head);
      this.table.appendChild(this.body);
      scroller.appendChild(this.table);
      this.container.appendChild(scroller);

      this.empty = P.element('p', 'leer', 'Keine Einträge.');
      this.empty.hidden = true;
      this.container.appendChild(this.empty);

      const more = P.element('div', 'mehr');
      this.moreButton = P.element('button', 'knopf', 'Weitere anzeigen');
      this.moreButton.type = 'button';
      this.moreButton.addEventListener('click', () => {
        this.limit += PAGE_SIZE;
        this.renderBody();
      });
      more.appendChild(this.moreButton);
      this.container.appendChild(more);

      if (o.onRowClick) {
        this.body.classList.add('waehlbar');
        this.body.addEventListener('click', (event) => {
          const tr = event.target.closest('tr');
          if (!tr || !tr.dataset.index) return;
          for (const selected of this.body.querySelectorAll('tr.gewaehlt')) selected.classList.remove('gewaehlt');
          tr.classList.add('gewaehlt');
          o.onRowClick(this.rows[Number(tr.dataset.index)]);
        });
      }
      this.renderHead();
    }

    renderHead() {
      this.head.textContent = '';
      const tr = P.element('tr');
      for (const key of this.columns) {
        const th = P.element('th');
        th.dataset.key = key;
        th.title = 'Spalte „' + key + '“ der Exportdateien';
        if (this.widths[key]) th.style.minWidth = this.widths[key] + 'px';
        const button = P.element('button', 'sortierknopf', P.label(key));
        button.type = 'button';
        let direction = 'none';
        if (this.sort && this.sort.key === key) {
          direction = this.sort.direction > 0 ? 'ascending' : 'descending';
          button.appendChild(P.element('span', 'sortierpfeil', this.sort.direction > 0 ? ' ▲' : ' ▼'));
        }
        th.setAttribute('aria-sort', direction);
        button.addEventListener('click', () => this.toggleSort(key));
        th.appendChild(button);
        tr.appendChild(th);
      }
      this.head.appendChild(tr);
    }

    toggleSort(key) {
      if (this.sort && this.sort.key === key) {
        this.sort = { key, direction: -this.sort.direction };
      } else {
        this.sort = { key, direction: 1 };
      }
      this.renderHead();
      this.update();
    }

    setSearch(text) {
      this.search = String(text || '').trim().toLowerCase();
      if (this.searchInput.value.trim().toLowerCase() !== this.search) this.searchInput.value = text;
      this.update();
    }

    // A list filter keeps rows whose value is one of the texts; a text filter
    // keeps rows whose shown value contains it (case does not matter).
    setFilter(key, value, quiet) {
      if (P.isEmpty(value) || (Array.isArray(value) && value.length === 0)) {
        this.filters.delete(key);
      } else {
        this.filters.set(key, Array.isArray(value) ? value.map(String) : String(value));
      }
      if (!quiet) this.update();
    }

    clearFilters() {
      this.filters.clear();
      this.update();
    }

    rowText(index) {
      if (!this.texts) this.texts = new Array(this.rows.length);
      let text = this.texts[index];
      if (text === undefined) {
        const row = this.rows[index];
        const parts = [];
        for (const key of this.columns) {
          const value = row[key];
          if (P.isEmpty(value)) continue;
          if (typeof value === 'number') {
            // Raw and decimal-comma form; the full German number format is
            // too slow for tens of thousands of rows.
            const raw = String(value);
            parts.push(raw, raw.replace('.', ','));
          } else {
            parts.push(P.formatValue(key, value), String(value));
          }
        }
        text = parts.join('\u0001').toLowerCase();
        this.texts[index] = text;
      }
      return text;
    }

    matchesFilters(row) {
      for (const [key, wanted] of this.filters) {
        const value = row[key];
        if (Array.isArray(wanted)) {
          const raw = P.isEmpty(value) ? '' : String(value);
          if (!wanted.includes(raw) && !wanted.includes(P.formatValue(key, value))) return false;
        } else {
          const needle = wanted.toLowerCase();
          const shown = P.formatValue(key, value).toLowerCase();
          const raw = P.isEmpty(value) ? '' : String(value).toLowerCase();
          if (!shown.includes(needle) && !raw.includes(needle)) return false;
        }
      }
      return true;
    }

    compareValues(a, b) {
      const aEmpty = P.isEmpty(a);
      const bEmpty = P.isEmpty(b);
      if (aEmpty || bEmpty) return aEmpty === bEmpty ? 0 : (aEmpty ? 1 : -1);
      const aNumber = typeof a === 'number';
      const bNumber = typeof b === 'number';
      if (aNumber && bNumber) return a - b;
      if (aNumber !== bNumber) return aNumber ? -1 : 1;
      return this.collator.compare(String(a), String(b));
    }

    update() {
      const words = this.search ? this.search.split(/\s+/) : [];
      const view = [];
      for (let i = 0; i < this.rows.length; i += 1) {
        const row = this.rows[i];
        if (this.filters.size && !this.matchesFilters(row)) continue;
        if (words.length) {
          const text = this.rowText(i);
          if (!words.every((word) => text.includes(word))) continue;
        }
        view.push(i);
      }
      if (this.sort) {
        const { key, direction } = this.sort;
        const rows = this.rows;
        view.sort((x, y) => {
          const a = rows[x][key];
          const b = rows[y][key];
          // Empty cells stay at the end in both directions.
          if (P.isEmpty(a) !== P.isEmpty(b)) return P.isEmpty(a) ? 1 : -1;
          return direction * this.compareValues(a, b) || x - y;
        });
      }
      this.view = view;
      this.limit = PAGE_SIZE;
      this.renderFilters();
      this.renderBody();
      if (this.options.onUpdate) this.options.onUpdate(this);
    }

    renderFilters() {
      this.filterBar.textContent = '';
      this.filterBar.hidden = this.filters.size === 0;
      for (const [key, wanted] of this.filters) {
        const chip = P.element('span', 'filterchip');
        const text = Array.isArray(wanted) ? wanted.join(' oder ') : '„' + wanted + '“';
        chip.appendChild(P.element('span', '', P.label(key) + ': ' + text));
        const remove = P.element('button', 'chip-weg', '×');
        remove.type = 'button';
        remove.title = 'Filter entfernen';
        remove.setAttribute('aria-label', 'Filter ' + P.label(key) + ' entfernen');
        remove.addEventListener('click', () => this.setFilter(key, null));
        chip.appendChild(remove);
        this.filterBar.appendChild(chip);
      }
    }

    renderBody() {
      const shown = Math.min(this.limit, this.view.length);
      const fragment = document.createDocumentFragment();
      const rowClass = this.options.rowClass;
      for (let n = 0; n < shown; n += 1) {
        const index = this.view[n];
        const row = this.rows[index];
        const tr = document.createElement('tr');
        tr.dataset.index = String(index);
        const extra = rowClass ? rowClass(row) : '';
        if (extra) tr.className = extra;
        for (const key of this.columns) {
          const td = document.createElement('td');
          const value = row[key];
          td.textContent = P.formatValue(key, value);
          if (typeof value === 'number') td.className = 'zahl';
          tr.appendChild(td);
        }
        fragment.appendChild(tr);
      }
      this.body.textContent = '';
      this.body.appendChild(fragment);
      const total = this.rows.length;
      const found = this.view.length;
      let text = 'Zeige ' + P.formatNumber(shown) + ' von ' + P.formatNumber(found) + ' Zeilen';
      if (found !== total) text += ' (gefiltert aus ' + P.formatNumber(total) + ')';
      this.counter.textContent = text;
      this.empty.hidden = found !== 0;
      this.empty.textContent = total === 0 ? 'Keine Einträge.' : 'Keine Zeile passt zur Suche oder zum Filter.';
      const rest = found - shown;
      this.moreButton.hidden = rest <= 0;
      this.moreButton.textContent = 'Weitere ' + P.formatNumber(Math.min(PAGE_SIZE, rest)) + ' anzeigen';
    }
  };

  P.DataTable.PAGE_SIZE = PAGE_SIZE;
})(window.Planwarte);
