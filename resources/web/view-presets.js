// Stored view settings of the report page: reads the copy of ui-settings.json
// that every scan writes into data/ and hands each table its stored column
// order, hidden columns, widths, line wrapping, sorting and filters, and the
// concurrency limit above which runs are marked.
'use strict';

(function (P) {
  const DEFAULTS = { concurrency_limit: 3, minimum_pixels: 5, future_duration_mode: 'mean', tables: {}, timelines: {} };

  // Name under which the settings keep the state of each export set's table.
  const TABLE_NAMES = {
    aufgaben: 'tasks',
    'windows-aufgaben-umbenennen': 'rename',
    zeitplan: 'schedule',
    verlauf: 'history',
    dauerstatistik: 'duration-stats',
    konfliktzeitraeume: 'conflicts',
    optimierungsplan: 'optimization',
  };

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  const settings = {
    values: Object.assign({}, DEFAULTS),

    // The program writes the file in normalised form; a missing or damaged
    // copy only means that the page starts with its defaults.
    async load() {
      try {
        const stored = await P.loadJson('data/ui-settings.json');
        if (isObject(stored)) this.values = Object.assign({}, DEFAULTS, stored);
      } catch (error) {
        this.values = Object.assign({}, DEFAULTS);
      }
      return this.values;
    },

    concurrencyLimit() {
      const limit = Number(this.values.concurrency_limit);
      return Number.isInteger(limit) && limit >= 1 ? limit : DEFAULTS.concurrency_limit;
    },

    tableState(exportName) {
      const tables = isObject(this.values.tables) ? this.values.tables : {};
      const state = tables[TABLE_NAMES[exportName]];
      return isObject(state) ? state : {};
    },

    // Row class for tables whose rows carry a concurrency count: more tasks at
    // once than the limit marks the row.
    concurrencyClass(key) {
      const limit = this.concurrencyLimit();
      return (row) => (typeof row[key] === 'number' && row[key] > limit ? 'ueber-grenze' : '');
    },
  };

  P.viewSettings = settings;
})(window.Planwarte);
