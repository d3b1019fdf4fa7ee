// Optimisation view: the choice between the planner's scenarios listed in the
// manifest, the chosen plan's totals and per-day peaks from its summary file,
// and the plan rows as a table with the scenario's export files.
'use strict';

(function (P) {
  const TOTAL_LABELS = {
    peak_before: 'Spitze vorher',
    peak_after: 'Spitze nachher',
    overlap_minutes_before: 'Überlappung vorher (Min.)',
    overlap_minutes_after: 'Überlappung nachher (Min.)',
    moved_windows_tasks: 'Verschobene Windows-Aufgaben',
    movable_windows_tasks: 'Verschiebbare Windows-Aufgaben',
    moved_windows_occurrences: 'Verschobene Windows-Termine',
    fixed_zcron_occurrences: 'Feste Z-Cron-Termine',
    fixed_by_user_occurrences: 'Durch Regel fixierte Termine',
    configured_rules: 'Eingerichtete Regeln',
  };

  const DAY_COLUMNS = [
    ['date', 'Datum'],
    ['peak_before', 'Spitze vorher'],
    ['peak_after', 'Spitze nachher'],
    ['overlap_minutes_before', 'Überlappung vorher (Min.)'],
    ['overlap_minutes_after', 'Überlappung nachher (Min.)'],
    ['moved_windows_occurrences', 'Verschobene Termine'],
    ['fixed_zcron_occurrences', 'Z-Cron-Termine'],
  ];

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function renderTotals(list, totals) {
    list.textContent = '';
    if (!isObject(totals)) return;
    for (const [key, value] of Object.entries(totals)) {
      list.appendChild(P.element('dt', '', TOTAL_LABELS[key] || key));
      list.appendChild(P.element('dd', '', P.formatValue(key, value)));
    }
  }

  function renderDays(box, days) {
    box.textContent = '';
    if (!Array.isArray(days) || days.length === 0) return;
    box.appendChild(P.element('h3', '', 'Tage des Plans'));
    const table = P.element('table', 'klein');
    const head = P.element('tr');
    for (const [, label] of DAY_COLUMNS) head.appendChild(P.element('th', '', label));
    table.appendChild(P.element('thead')).appendChild(head);
    const body = P.element('tbody');
    for (const day of days) {
      const tr = P.element('tr');
      if (isObject(day) && day.peak_after < day.peak_before) tr.className = 'besser';
      for (const [key] of DAY_COLUMNS) {
        const value = isObject(day) ? day[key] : '';
        tr.appendChild(P.element('td', typeof value === 'number' ? 'zahl' : '', P.formatValue(key, value)));
      }
      body.appendChild(tr);
    }
    table.appendChild(body);
    box.appendChild(table);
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

  const view = {
    manifest: null,
    cache: new Map(),
    current: '',

    init(manifest) {
      this.manifest = manifest;
      const scenarios = isObject(manifest.optimization_scenarios) ? manifest.optimization_scenarios : {};
      const names = Object.keys(scenarios);
      const bar = document.getElementById('optimierung-auswahl');
      bar.textContent = '';
      if (names.length === 0) {
        bar.appendChild(P.element('p', 'leer', 'Diese Erfassung enthält keine Optimierungsszenarien.'));
        return;
      }
      const label = P.element('label', '', 'Szenario: ');
      const select = P.element('select');
      select.id = 'szenario';
      for (const name of names) {
        const option = P.element('option', '', String(scenarios[name].label || name));
        option.value = name;
        select.appendChild(option);
      }
      select.value = names.includes('peak') ? 'peak' : names[0];
      select.addEventListener('change', () => this.show(select.value));
      label.appendChild(select);
      bar.appendChild(label);
      bar.appendChild(P.element('span', 'hinweis',
        'Der Plan ist ein Vorschlag; die Aufgaben selbst bleiben unverändert.'));
      return this.show(select.value);
    },

    async load(name) {
      if (this.cache.has(name)) return this.cache.get(name);
      const entry = this.manifest.optimization_scenarios[name];
      const [rows, summary] = await Promise.all([
        P.loadJson('data/' + entry.rows_file),
        P.loadJson('data/' + entry.summary_file),
      ]);
      const loaded = { rows: Array.isArray(rows) ? rows : [], summary: isObject(summary) ? summary : {} };
      this.cache.set(name, loaded);
      return loaded;
    },

    async show(name) {
      this.current = name;
      const entry = this.manifest.optimization_scenarios[name];
      const method = document.getElementById('optimierung-verfahren');
      const totals = document.getElementById('optimierung-summen');
      const days = document.getElementById('optimierung-tage');
      const moves = document.getElementById('optimierung-verschiebungen');
      const tableBox = document.getElementById('tabelle-optimierung');
      method.textContent = 'Der Plan wird geladen …';
      let loaded;
      try {
        loaded = await this.load(name);
      } catch (error) {
        if (this.current !== name) return;
        method.textContent = '';
        totals.textContent = '';
        days.textContent = '';
        moves.textContent = '';
        tableBox.textContent = '';
        tableBox.appendChild(P.element('p', 'fehler',
          'Der Plan „' + (entry.label || name) + '“ konnte nicht geladen werden (' + error.message + ').'));
        return;
      }
      if (this.current !== name) return;
      const summary = loaded.summary;
      method.textContent = summary.algorithm || '';
      renderTotals(totals, summary.totals);
      renderDays(days, summary.days);
      P.optimizationApply.render(moves, loaded.rows);
      new P.DataTable(tableBox, loaded.rows, {
        columns: planColumns(loaded.rows, summary),
        state: P.viewSettings.tableState('optimierungsplan'),
        exportName: entry.export_name,
      });
    },
  };

  P.optimization = view;
})(window.Planwarte);
