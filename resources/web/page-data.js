// The page's own copies of the large run tables (data/seite/NAME.json). The
// export files repeat every text in every row and list, for each run, the
// names of all runs beside it; on a busy machine that is hundreds of
// megabytes. The copies store each distinct text once, column by column,
// and carry each run's interval instead of the name list, so the page lists
// who runs alongside a run only when someone looks at it.
'use strict';

(function (P) {
  const PAGE_TABLES = new Set(['zeitplan', 'verlauf']);
  // Names a table cell shows before it counts the rest.
  const CELL_NAMES = 10;
  const UNKNOWN_TASK = 'Unbekannte Aufgabe';
  const CUT_END = /^… und (\d+) weitere$/;
  // A row's place in its table, and the table's list of who runs when.
  const ORIGIN = Symbol('herkunft');
  const ORIGIN_TABLE = Symbol('tabelle');

  function fail() {
    throw new Error('unbekanntes Datenformat');
  }

  // Lists the rows whose interval holds a given moment, in listing order.
  class Alongside {
    constructor(rows, figures) {
      this.rows = rows;
      this.start = figures.start;
      this.end = figures.end;
      this.peak = figures.peak;
      this.listing = figures.listing;
      this.order = null;
      this.longest = 0;
      this.cells = new Map();
    }

    // Taking part rows by start, built on first use.
    prepare() {
      if (this.order) return;
      const order = [];
      for (let i = 0; i < this.start.length; i++) {
        if (typeof this.start[i] !== 'number' || typeof this.end[i] !== 'number') continue;
        order.push(i);
        this.longest = Math.max(this.longest, this.end[i] - this.start[i]);
      }
      order.sort((a, b) => this.start[a] - this.start[b] || a - b);
      this.order = order;
    }

    // The rows active at the row's peak, in start order.
    active(index) {
      const moment = this.peak[index];
      if (typeof moment !== 'number') return [];
      this.prepare();
      const order = this.order;
      // First row that starts after the moment.
      let low = 0;
      let high = order.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (this.start[order[middle]] <= moment) low = middle + 1;
        else high = middle;
      }
      const active = [];
      for (let k = low - 1; k >= 0; k--) {
        const other = order[k];
        if (this.start[other] + this.longest <= moment) break;
        if (this.end[other] > moment) active.push(other);
      }
      return active;
    }

    name(other) {
      const name = this.rows[other].task_name;
      return typeof name === 'string' && name !== '' ? name : UNKNOWN_TASK;
    }

    // The task names active at the row's peak: its own list.
    names(index) {
      return this.active(index).sort((a, b) => this.listing[a] - this.listing[b]).map((other) => this.name(other));
    }

    // The cell text: the first names and how many more there are. Only the
    // first few are put in order: at a crowded moment hundreds run at once.
    cell(index) {
      let text = this.cells.get(index);
      if (text === undefined) {
        const active = this.active(index);
        const first = [];
        for (const other of active) {
          if (first.length === CELL_NAMES && this.listing[other] >= this.listing[first[CELL_NAMES - 1]]) continue;
          let at = first.length === CELL_NAMES ? CELL_NAMES - 1 : first.length;
          while (at > 0 && this.listing[first[at - 1]] > this.listing[other]) {
            first[at] = first[at - 1];
            at--;
          }
          first[at] = other;
        }
        text = first.map((other) => this.name(other)).join('; ');
        if (active.length > CELL_NAMES) {
          text += '; … und ' + P.formatNumber(active.length - CELL_NAMES) + ' weitere';
        }
        this.cells.set(index, text);
      }
      return text;
    }
  }

  function expand(doc) {
    if (!doc || doc.version !== 1 || !Array.isArray(doc.texts) || !Array.isArray(doc.columns)) fail();
    const count = doc.rows;
    if (!Number.isInteger(count) || count < 0) fail();
    const texts = doc.texts;
    const derived = doc.alongside && typeof doc.alongside.key === 'string' ? doc.alongside : null;
    const rows = new Array(count);
    if (derived) {
      // The list is worked out on demand by a getter all rows share; only
      // the row's place is its own (under a symbol, so it never shows as data).
      const alongside = new Alongside(rows, derived);
      const shared = {};
      Object.defineProperty(shared, derived.key, {
        get() { return alongside.cell(this[ORIGIN]); },
        enumerable: true,
      });
      Object.defineProperty(shared, ORIGIN_TABLE, { value: alongside });
      for (let i = 0; i < count; i++) {
        const row = Object.create(shared);
        row[ORIGIN] = i;
        rows[i] = row;
      }
    } else {
      for (let i = 0; i < count; i++) rows[i] = {};
    }
    for (const column of doc.columns) {
      if (!column || typeof column.key !== 'string') fail();
      const key = column.key;
      if (Array.isArray(column.texts)) {
        const cells = column.texts;
        if (cells.length !== count) fail();
        for (let i = 0; i < count; i++) {
          const id = cells[i];
          if (id >= 0) rows[i][key] = texts[id];
        }
      } else if (Array.isArray(column.values)) {
        const cells = column.values;
        if (cells.length !== count) fail();
        for (let i = 0; i < count; i++) rows[i][key] = cells[i];
      } else {
        fail();
      }
    }
    return rows;
  }

  P.pageData = {
    // The path of the page's copy of an export, or '' when there is none.
    path(exportName) {
      return PAGE_TABLES.has(exportName) ? 'data/seite/' + exportName + '.json' : '';
    },

    // The rows of a page copy as the export file would give them.
    expand,

    // Every task name that runs at the row's peak. A row from an export
    // file carries its list as text; a row from a page copy asks its table.
    // An export's list of a very crowded moment is cut and ends with
    // "… und N weitere": that end is no name, so it comes back as the
    // list's `more`, the number of names left out.
    alongside(row) {
      if (row && row[ORIGIN_TABLE]) return row[ORIGIN_TABLE].names(row[ORIGIN]);
      const names = String((row && row.concurrency_tasks) || '').split(';').map((text) => text.trim()).filter(Boolean);
      const cut = names.length > 0 ? CUT_END.exec(names[names.length - 1]) : null;
      if (cut) {
        names.pop();
        names.more = Number(cut[1]);
      }
      return names;
    },
  };
})(window.Planwarte = window.Planwarte || {});
