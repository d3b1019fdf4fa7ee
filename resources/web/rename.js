// Catalog of the Windows Task Scheduler tasks (the set the rename function
// works on): shown as a table with a folder choice that narrows it to the
// tasks of one Task Scheduler folder.
'use strict';

(function (P) {
  const EXPORT_NAME = 'windows-aufgaben-umbenennen';

  P.windowsCatalog = {
    render(toolbar, tableBox, rows) {
      toolbar.textContent = '';
      const counts = new Map();
      for (const row of rows) {
        const folder = P.isEmpty(row.folder) ? '\\' : String(row.folder);
        counts.set(folder, (counts.get(folder) || 0) + 1);
      }
      const collator = new Intl.Collator('de', { numeric: true, sensitivity: 'base' });
      const folders = Array.from(counts.keys()).sort(collator.compare);

      const label = P.element('label', '', 'Ordner: ');
      const select = P.element('select');
      select.id = 'ordnerwahl';
      const all = P.element('option', '', 'Alle Ordner (' + P.formatNumber(rows.length) + ')');
      all.value = '';
      select.appendChild(all);
      for (const folder of folders) {
        const option = P.element('option', '', folder + ' (' + P.formatNumber(counts.get(folder)) + ')');
        option.value = folder;
        select.appendChild(option);
      }
      label.appendChild(select);
      toolbar.appendChild(label);

      const table = new P.DataTable(tableBox, rows, {
        columns: P.COLUMNS[EXPORT_NAME],
        state: P.viewSettings.tableState(EXPORT_NAME),
        exportName: EXPORT_NAME,
        // Keeps the choice in step when the folder filter is removed in the table.
        onUpdate: (current) => {
          const filter = current.filters.get('folder');
          select.value = Array.isArray(filter) && filter.length === 1 && counts.has(filter[0]) ? filter[0] : '';
        },
      });
      select.addEventListener('change', () => table.setFilter('folder', select.value ? [select.value] : null));
      return table;
    },
  };
})(window.Planwarte);
