// The virtualised table of the report page, P.DataTable: the stored table
// state and its limits, per-column caches of display texts and sort ranks,
// search, filters and sorting, the header with sorting, moving and resizing
// of columns, and the rows in view. Its column menu, value lists and column
// filter inputs are in column-menu.js.
'use strict';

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
  // Between the cells of a row's search text; a control character no one types.
  const SEARCH_SEPARATOR = '\u0001';
  // Date-times Windows wrote with fraction digits (task registration dates)
  // sort in text order too: they all carry the same number of digits.
  const ISO_SORTABLE = /^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}:\d{2}(\.\d+)?)?$/;
  const LONG_TEXT_KEYS = new Set(['action', 'description', 'concurrency_tasks', 'tasks', 'peak_tasks', 'details',
    'constraint', 'optimization_rule', 'path', 'full_name', 'task_id', 'note', 'sources', 'plausibility_warning']);

  // Width of a heading's text in the header's font (weight 600, the page's
  // 14 px family), measured once per text; a guess where no canvas exists.
  let headingContext;
  const headingWidths = new Map();
  function headingTextWidth(text) {
    if (headingWidths.has(text)) return headingWidths.get(text);
    if (headingContext === undefined) {
      headingContext = document.createElement('canvas').getContext('2d');
      if (headingContext) headingContext.font = '600 14px ' + (getComputedStyle(document.body).fontFamily || 'sans-serif');
    }
    const width = headingContext ? headingContext.measureText(text).width : text.length * 8.4;
    headingWidths.set(text, width);
    return width;
  }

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
  // File names of "Export der aktuellen Ansicht", beside the names of the full exports.
  const VIEW_EXPORT_NAMES = {
    tasks: 'aufgaben', schedule: 'zeitplan', history: 'verlauf', 'duration-stats': 'dauerstatistik',
    conflicts: 'konfliktzeitraeume', optimization: 'optimierungsplan', rename: 'windows-aufgaben',
  };
  // Values a filter chip names before it counts the rest.
  const CHIP_VALUES = 3;

  // One field of the page's CSV, quoted like the program's own CSV exports:
  // when it holds the separator, a quote or a line break.
  function csvField(text) {
    return /[;"\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  // CSV text as the program writes its CSV exports: UTF-8 with a byte order
  // mark, semicolons, CRLF line ends; a record of one empty field stays a row.
  P.csvText = function (header, records) {
    const line = (fields) => {
      const text = fields.map(csvField).join(';');
      return fields.length === 1 && text === '' ? '""' : text;
    };
    let out = '\uFEFF' + line(header) + '\r\n';
    for (const record of records) out += line(record) + '\r\n';
    return out;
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
      // The grid's one tab stop: a body cell, a heading or a filter input,
      // at the column `activeCol` of the rendered columns.
      this.activeCol = 0;
      this.focusArea = 'body';
      this.selectedRow = -1;
      this.frame = 0;
      this.timers = new Map();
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
      this.popups.close(false);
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
      this.popups.close(false);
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
      this.popups.destroy();
      if (this.frame) cancelAnimationFrame(this.frame);
      for (const timer of this.timers.values()) clearTimeout(timer);
      this.timers.clear();
      if (this.resizeObserver) this.resizeObserver.disconnect();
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
      let order = keyList(state.order, this.known);
      // Every change of a table stores its whole column order, so the order
      // the tables had by default before the task came first is stored for
      // many who never moved a column: that one takes the present default.
      if (this.isFormerDefault(order)) order = [];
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

    isFormerDefault(order) {
      if (order.length !== this.columns.length || order.join() === this.columns.join()) return false;
      return Object.values(P.EXPORT_COLUMNS || {}).some((columns) => {
        const known = columns.filter((key) => this.known.has(key));
        return known.length === order.length && known.join() === order.join();
      });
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
      // Short texts (states, yes/no, date-times) get room for the longest
      // one, so "Deaktiviert" or a date with its time stays on one line.
      const fit = longest <= 20 ? longest : Math.min(longest, Math.max(average * 1.3, 4));
      const content = fit * 8 + 24;
      // The heading's text as drawn, with the cell's padding and the sort arrow.
      const heading = Math.min(headingTextWidth(P.label(key)) + 42, 180);
      const cap = LONG_TEXT_KEYS.has(key) ? 340 : 240;
      // Room for the filter field under the heading to say "Filter …".
      width = Math.round(Math.min(cap, Math.max(100, heading, content)));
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

    // Prepares the texts of the visible columns and the rows' search texts
    // while the page is idle, in slices of rows, so the first search does not
    // pay for them and scrolling is never held up by a long task.
    warmUp() {
      if (typeof requestIdleCallback !== 'function') return;
      const SLICE = 2000;
      let rows = null;
      let key;
      let own = null;
      let at = 0;
      const step = (deadline) => {
        this.idle = 0;
        if (this.destroyed) return;
        do {
          if (rows !== this.rows || key === undefined || this.textCache.has(key)) {
            rows = this.rows;
            key = this.visibleColumns().find((column) => !this.textCache.has(column));
            if (key === undefined) {
              if (this.searchTextsFor(this.visibleColumns(), SLICE).done === rows.length) return;
              continue;
            }
            own = null;
            at = 0;
          }
          const end = Math.min(rows.length, at + SLICE);
          if (!own) own = new Array(rows.length);
          for (let i = at; i < end; i += 1) own[i] = P.formatValue(key, rows[i][key]);
          at = end;
          if (at >= rows.length) this.textCache.set(key, own);
        } while (deadline.timeRemaining() > 4);
        this.idle = requestIdleCallback(step, { timeout: 3000 });
      };
      this.idle = requestIdleCallback(step, { timeout: 3000 });
    }

    // The search text of every row: the lowercase form of its visible
    // columns' texts joined by a character no one types, so that a search
    // looks once per row instead of once per cell, in one flat string that
    // the first search need not assemble. Built for one set of columns,
    // `limit` more rows per call (all of them without a limit); `done` tells
    // how many rows have theirs.
    searchTextsFor(columns, limit = Infinity) {
      const signature = columns.join(SEARCH_SEPARATOR);
      let state = this.searchTexts;
      if (!state || state.rows !== this.rows || state.signature !== signature) {
        state = { rows: this.rows, signature, texts: new Array(this.rows.length), done: 0 };
        this.searchTexts = state;
      }
      if (state.done === this.rows.length) return state;
      const texts = columns.map((key) => this.texts(key));
      const parts = new Array(texts.length);
      const end = Math.min(this.rows.length, state.done + limit);
      for (let i = state.done; i < end; i += 1) {
        for (let c = 0; c < texts.length; c += 1) parts[c] = texts[c][i];
        // Lowering the joined text equals joining the lowered texts: the
        // separator is no letter, so even a word-final sigma stays one.
        state.texts[i] = parts.join(SEARCH_SEPARATOR).toLowerCase();
      }
      state.done = end;
      return state;
    }

    setRowsQuiet(rows) {
      this.searchTexts = null;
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
      if (this.search && !this.search.includes(SEARCH_SEPARATOR)) {
        const needle = this.search;
        const { texts } = this.searchTextsFor(this.visibleColumns());
        tests.push((i) => texts[i].includes(needle));
      } else if (this.search) {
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
      this.renderChips();
      this.renderRows(true);
      this.syncTabStops();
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

      this.chips = P.element('div', 'filterchips');
      this.chips.setAttribute('role', 'group');
      this.chips.setAttribute('aria-label', 'Aktive Filter');
      this.chips.hidden = true;
      this.chips.addEventListener('click', (event) => {
        const chip = event.target.closest('button.filterchip');
        if (chip) this.removeFilter(chip.dataset.key, chip);
      });
      root.appendChild(this.chips);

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
      this.body.addEventListener('dblclick', (event) => this.onRowDoubleClick(event));
      this.body.addEventListener('keydown', (event) => this.onRowKey(event));
      this.filterRow.addEventListener('keydown', (event) => this.onFilterKey(event));
      grid.addEventListener('focusin', (event) => this.onFocusIn(event));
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

      this.popups = new P.Popover(root);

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
      this.syncColumnFilters();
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
        head.tabIndex = -1;
        head.draggable = true;
        head.title = label + ' – klicken zum Sortieren, ziehen oder Alt+Pfeiltaste zum Verschieben, ' +
          'Umschalt+Pfeiltaste ändert die Breite';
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
        handle.tabIndex = -1;
        handle.draggable = false;
        handle.title = 'Ziehen ändert die Breite, Doppelklick stellt sie zurück';
        head.appendChild(handle);
        this.headRow.appendChild(head);

        this.filterRow.appendChild(this.filterCell(key, label));
      });
      for (const item of this.pool) item.element.remove();
      this.pool = [];
      this.shown.clear();
      this.activeCol = Math.max(0, Math.min(columns.length - 1, this.activeCol));
      this.applyWidths();
      this.markSort();
      this.syncTabStops();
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
      element.tabIndex = -1;
      const stop = this.focusArea === 'body' && pos === this.activePos ? this.activeCol : -1;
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
        cell.tabIndex = c === stop ? 0 : -1;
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
      this.popups.close(false);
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
      const col = this.renderedColumns.indexOf(key);
      const sideways = event.key === 'ArrowLeft' || event.key === 'ArrowRight';
      if (event.altKey && sideways) {
        event.preventDefault();
        this.moveColumnBy(key, event.key === 'ArrowLeft' ? -1 : 1);
      } else if (event.shiftKey && sideways) {
        event.preventDefault();
        this.setWidth(key, this.width(key) + (event.key === 'ArrowRight' ? 10 : -10));
      } else if (sideways) {
        event.preventDefault();
        this.focusHeadAt(col + (event.key === 'ArrowLeft' ? -1 : 1));
      } else if (event.key === 'Home' || event.key === 'End') {
        event.preventDefault();
        this.focusHeadAt(event.key === 'Home' ? 0 : this.renderedColumns.length - 1);
      } else if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        this.toggleSort(key);
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        this.focusFilterAt(col);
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

    // The row item and column index of a body element (a row or one of its cells).
    bodyPlace(target) {
      const element = target && target.closest ? target.closest('.zeile') : null;
      if (!element || !this.body.contains(element)) return null;
      const item = this.pool.find((entry) => entry.element === element);
      if (!item || item.pos < 0) return null;
      const cell = target.closest('[role=gridcell]');
      const col = cell ? item.cells.indexOf(cell) : -1;
      return { item, col: col >= 0 ? col : this.activeCol };
    }

    onRowClick(event) {
      const place = this.bodyPlace(event.target);
      if (!place) return;
      this.activeCol = place.col;
      this.activate(place.item.pos, false);
    }

    onRowDoubleClick(event) {
      const place = this.bodyPlace(event.target);
      if (place) this.dispatchRowOpen(place.item.pos, 'mouse');
    }

    // Tells the page that the user asked for a row's details: a bubbling
    // `planwarte:row-open` on the table's root element with the table's name,
    // the row's data object and how it was asked for ('key' or 'mouse'). A
    // listener that takes the row over calls preventDefault(); the row then
    // does not open its own dialog as well.
    dispatchRowOpen(pos, via) {
      const row = this.rows[this.view[pos]];
      if (!row) return false;
      const event = new CustomEvent('planwarte:row-open', {
        bubbles: true, cancelable: true, detail: { table: this.name, row, via },
      });
      return this.container.dispatchEvent(event);
    }

    activate(pos, fromKey) {
      if (pos < 0 || pos >= this.view.length) return;
      this.activePos = pos;
      this.focusArea = 'body';
      this.selectedRow = this.view[pos];
      // Refilled in place: a row element must keep showing its row between
      // the two clicks of a double click.
      for (const [shownPos, item] of this.shown) this.fillRow(item, shownPos);
      this.renderRows(false);
      const cell = this.activeCell();
      if (cell && (fromKey || !cell.contains(document.activeElement))) cell.focus({ preventScroll: true });
      if (typeof this.options.onRowActivate === 'function') this.options.onRowActivate(this.rows[this.view[pos]]);
    }

    activeCell() {
      const element = this.rowElement(this.activePos);
      if (!element) return null;
      const item = this.shown.get(this.activePos);
      return item.cells[this.activeCol] || null;
    }

    // Only one element of the grid takes part in the tab order: the active
    // body cell, or the heading or filter input the user moved to. With no
    // row in view, the heading takes the stop.
    syncTabStops() {
      if (!this.renderedColumns) return;
      const area = this.focusArea === 'body' && this.view.length === 0 ? 'head' : this.focusArea;
      Array.from(this.headRow.children).forEach((head, c) => {
        head.tabIndex = area === 'head' && c === this.activeCol ? 0 : -1;
      });
      Array.from(this.filterRow.querySelectorAll('input.spaltenfilter')).forEach((input, c) => {
        input.tabIndex = area === 'filter' && c === this.activeCol ? 0 : -1;
      });
      for (const [pos, item] of this.shown) {
        const stop = area === 'body' && pos === this.activePos ? this.activeCol : -1;
        item.cells.forEach((cell, c) => {
          cell.tabIndex = c === stop ? 0 : -1;
        });
      }
    }

    // Keeps the tab stop where the focus went, by mouse or by a script.
    onFocusIn(event) {
      const target = event.target;
      let area = '';
      let col = -1;
      if (target.matches && target.matches('[role=columnheader]') && this.headRow.contains(target)) {
        area = 'head';
        col = Array.prototype.indexOf.call(this.headRow.children, target);
      } else if (target.matches && target.matches('input.spaltenfilter')) {
        area = 'filter';
        col = this.renderedColumns.indexOf(target.dataset.key);
      } else {
        const place = this.bodyPlace(target);
        if (!place) return;
        area = 'body';
        col = place.col;
        this.activePos = place.item.pos;
      }
      if (col < 0) return;
      this.focusArea = area;
      this.activeCol = col;
      this.syncTabStops();
    }

    // Scrolls the body sideways so the column is in view.
    revealColumn(col) {
      let left = 0;
      for (let c = 0; c < col; c += 1) left += this.width(this.renderedColumns[c]);
      const width = this.width(this.renderedColumns[col]);
      const viewport = this.body.clientWidth;
      if (left < this.body.scrollLeft) this.body.scrollLeft = left;
      else if (left + width > this.body.scrollLeft + viewport) this.body.scrollLeft = Math.max(0, left + width - viewport);
      this.head.scrollLeft = this.body.scrollLeft;
    }

    clampCol(col) {
      return Math.max(0, Math.min(this.renderedColumns.length - 1, col));
    }

    focusHeader(key) {
      const col = this.renderedColumns.indexOf(key);
      if (col >= 0) this.focusHeadAt(col);
    }

    focusHeadAt(col) {
      this.focusArea = 'head';
      this.activeCol = this.clampCol(col);
      this.syncTabStops();
      this.revealColumn(this.activeCol);
      const head = this.headRow.children[this.activeCol];
      if (head) head.focus({ preventScroll: true });
    }

    focusFilterAt(col) {
      this.focusArea = 'filter';
      this.activeCol = this.clampCol(col);
      this.syncTabStops();
      this.revealColumn(this.activeCol);
      const input = this.filterRow.querySelectorAll('input.spaltenfilter')[this.activeCol];
      if (input) input.focus({ preventScroll: true });
    }

    // Moves the focus to one body cell, scrolling it into view both ways.
    focusCell(pos, col) {
      if (this.view.length === 0) return;
      const target = Math.max(0, Math.min(this.view.length - 1, pos));
      const height = this.rowHeight();
      const top = target * height;
      const viewport = this.body.clientHeight;
      if (top < this.body.scrollTop) this.body.scrollTop = top;
      else if (top + height > this.body.scrollTop + viewport) this.body.scrollTop = top + height - viewport;
      this.activePos = target;
      this.activeCol = this.clampCol(col);
      this.focusArea = 'body';
      this.revealColumn(this.activeCol);
      this.renderRows(false);
      this.syncTabStops();
      const cell = this.activeCell();
      if (cell) cell.focus({ preventScroll: true });
    }

    // Puts the focus on a row (at the column last used), e.g. after a dialog.
    focusRow(pos) {
      this.focusCell(pos, this.activeCol);
    }

    onRowKey(event) {
      const place = this.bodyPlace(event.target);
      if (!place || (event.target !== place.item.element && !event.target.matches('[role=gridcell]'))) return;
      const pos = place.item.pos;
      const col = place.col;
      const last = this.renderedColumns.length - 1;
      const page = Math.max(1, Math.floor(this.body.clientHeight / this.rowHeight()) - 1);
      const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
      if (event.key in moves) {
        event.preventDefault();
        if (event.key === 'ArrowUp' && pos === 0) {
          this.focusFilterAt(col);
          return;
        }
        this.focusCell(pos + moves[event.key], col);
      } else if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
        event.preventDefault();
        this.focusCell(pos, Math.max(0, Math.min(last, col + (event.key === 'ArrowLeft' ? -1 : 1))));
      } else if (event.key === 'Home' || event.key === 'End') {
        event.preventDefault();
        const end = event.key === 'End';
        if (event.ctrlKey) this.focusCell(end ? this.view.length - 1 : 0, col);
        else this.focusCell(pos, end ? last : 0);
      } else if (event.key === 'Enter') {
        event.preventDefault();
        this.activeCol = col;
        if (this.dispatchRowOpen(pos, 'key')) this.activate(pos, true);
      } else if (event.key === ' ') {
        event.preventDefault();
        this.activeCol = col;
        this.activate(pos, true);
      }
    }

    // In a filter input the arrows left and right move the caret; up goes
    // to the heading, down to the rows, Alt+down opens the value list.
    onFilterKey(event) {
      const input = event.target;
      if (!input.matches || !input.matches('input.spaltenfilter')) return;
      const col = this.renderedColumns.indexOf(input.dataset.key);
      if (col < 0) return;
      if (event.key === 'ArrowDown' && event.altKey) {
        event.preventDefault();
        const button = input.nextElementSibling;
        if (button) this.toggleFilterList(input.dataset.key, button);
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        if (this.view.length) this.focusCell(Math.min(this.activePos, this.view.length - 1), col);
      } else if (event.key === 'ArrowUp') {
        event.preventDefault();
        this.focusHeadAt(col);
      }
    }

    // ---- filter chips and the export of the view ----------------------------------

    // The active filters as removable chips above the table, also those of
    // columns scrolled out of view or hidden.
    renderChips() {
      const box = this.chips;
      if (!box) return;
      const focused = box.contains(document.activeElement);
      box.textContent = '';
      const entries = [];
      if (this.search) entries.push({ key: '', text: 'Suche: „' + this.search + '“' });
      const hidden = (key) => !this.renderedColumns.includes(key) && !(key === 'source' && !this.known.has('source') &&
        this.renderedColumns.includes('sources'));
      for (const [key, filter] of this.filters) {
        if (!this.filterable(key)) continue;
        let text;
        if (Array.isArray(filter)) {
          const named = filter.slice(0, CHIP_VALUES).join(', ');
          text = P.label(key) + ': ' + named + (filter.length > CHIP_VALUES
            ? ' und ' + P.formatNumber(filter.length - CHIP_VALUES) + ' weitere' : '');
        } else {
          text = P.label(key) + ' enthält „' + filter + '“';
        }
        if (hidden(key)) text += ' (Spalte ausgeblendet)';
        entries.push({ key, text });
      }
      box.hidden = entries.length === 0;
      if (box.hidden) return;
      box.appendChild(P.element('span', 'filterchips-titel', 'Aktive Filter:'));
      for (const entry of entries) {
        const chip = P.element('button', 'filterchip');
        chip.type = 'button';
        chip.dataset.key = entry.key;
        chip.appendChild(P.element('span', 'filterchip-text', entry.text));
        const cross = P.element('span', 'filterchip-weg', '×');
        cross.setAttribute('aria-hidden', 'true');
        chip.appendChild(cross);
        chip.title = 'Filter entfernen';
        chip.setAttribute('aria-label', 'Filter entfernen: ' + entry.text);
        box.appendChild(chip);
      }
      if (focused) {
        const first = box.querySelector('button.filterchip');
        if (first) first.focus();
      }
    }

    // After the last chip went, the focus goes on to the search rather than
    // getting lost with the removed button.
    keepChipFocus(wasInside) {
      if (wasInside && this.chips.hidden) this.searchInput.focus();
    }

    // Removes one filter (the empty key: the search).
    removeFilter(key) {
      const inside = this.chips.contains(document.activeElement);
      this.removeFilterQuiet(key);
      this.keepChipFocus(inside);
    }

    removeFilterQuiet(key) {
      if (key === '') {
        clearTimeout(this.timers.get('suche'));
        this.search = '';
        this.searchInput.value = '';
        this.updateView();
        return;
      }
      if (!this.filters.has(key)) return;
      clearTimeout(this.timers.get('filter-' + key));
      this.filters.delete(key);
      const input = this.filterRow.querySelector('input.spaltenfilter[data-key="' + key + '"]');
      if (input) input.value = '';
      this.popups.close(false);
      this.updateView();
      this.notify();
    }

    // The rows in view as CSV: visible columns in their order with German
    // headings, the texts as shown, rows as filtered and sorted.
    viewCsv() {
      const columns = this.visibleColumns();
      const records = new Array(this.view.length);
      for (let n = 0; n < this.view.length; n += 1) {
        const index = this.view[n];
        records[n] = columns.map((key) => this.cellText(key, index));
      }
      return P.csvText(columns.map((key) => P.label(key)), records);
    }

    downloadView() {
      const name = (VIEW_EXPORT_NAMES[this.name] || this.name || 'tabelle') + '-ansicht.csv';
      const blob = new Blob([this.viewCsv()], { type: 'text/csv;charset=utf-8' });
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = name;
      link.hidden = true;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }
  };

  P.DataTable.ROW_HEIGHT = ROW_HEIGHT;
  P.DataTable.WRAP_ROW_HEIGHT = WRAP_ROW_HEIGHT;
  // Limits and helpers the column menu and value lists share with the table.
  P.DataTable.MAX_ITEMS = MAX_ITEMS;
  P.DataTable.MAX_TEXT = MAX_TEXT;
  P.DataTable.FILTER_DELAY = FILTER_DELAY;
  P.DataTable.cut = cut;
})(window.Planwarte);
