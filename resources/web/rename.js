// Catalog of the Windows Task Scheduler tasks (the set the rename function
// works on): a table with a folder choice that narrows it to the tasks of
// one Task Scheduler folder. The choice is the table's filter list on the
// folder column, so it is stored with the table's other settings.
'use strict';

(function (P) {
  const EXPORT_NAME = 'windows-aufgaben-umbenennen';
  const TABLE = 'rename';

  function folderOf(row) {
    return P.isEmpty(row.folder) ? '\\' : String(row.folder);
  }

  P.windowsCatalog = {
    table: null,
    select: null,
    counts: new Map(),

    async init(section) {
      P.app.fillDownloads(section.querySelector('.downloads'), EXPORT_NAME);
      const box = section.querySelector('.tabellen-platz');
      let rows;
      try {
        rows = await P.app.rows(EXPORT_NAME);
      } catch (error) {
        box.appendChild(P.element('p', 'fehler',
          'Die Datei data/' + EXPORT_NAME + '.json konnte nicht geladen werden (' + error.message + ').'));
        return;
      }
      this.counts = new Map();
      for (const row of rows) this.counts.set(folderOf(row), (this.counts.get(folderOf(row)) || 0) + 1);
      const collator = new Intl.Collator('de', { numeric: true, sensitivity: 'base' });
      const folders = Array.from(this.counts.keys()).sort(collator.compare);

      const toolbar = section.querySelector('#windows-ordner');
      toolbar.textContent = '';
      const label = P.element('label', '', 'Ordner');
      const select = P.element('select');
      select.id = 'ordnerwahl';
      label.htmlFor = select.id;
      const all = P.element('option', '', 'Alle Ordner (' + P.formatNumber(rows.length) + ')');
      all.value = '';
      select.appendChild(all);
      for (const folder of folders) {
        const option = P.element('option', '', folder + ' (' + P.formatNumber(this.counts.get(folder)) + ')');
        option.value = folder;
        select.appendChild(option);
      }
      toolbar.append(label, select);
      this.select = select;

      this.table = P.app.makeTable(box, rows, {
        name: TABLE,
        columns: P.COLUMNS[EXPORT_NAME],
        concurrencyKey: null,
        onStateChange: (state) => {
          this.sync();
          P.app.saveTableState(TABLE, state);
        },
      });
      P.app.registerTable('rename', this.table);
      select.addEventListener('change', () => {
        const state = this.table.getState();
        const filters = Object.assign({}, state.filters);
        if (select.value) filters.folder = [select.value];
        else delete filters.folder;
        state.filters = filters;
        this.table.setState(state);
        P.app.saveTableState(TABLE, this.table.getState());
      });
      this.sync();
    },

    // Keeps the folder choice in step with the table's folder filter.
    sync() {
      if (!this.table || !this.select) return;
      const filter = (this.table.getState().filters || {}).folder;
      this.select.value = Array.isArray(filter) && filter.length === 1 && this.counts.has(filter[0]) ? filter[0] : '';
    },
  };
})(window.Planwarte);
