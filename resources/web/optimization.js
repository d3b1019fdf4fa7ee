// Optimisation view: the choice between the planner's scenarios listed in the
// manifest, the chosen plan's totals before and after, and the plan rows as a
// table whose downloads follow the chosen scenario. The table keeps one
// layout for every scenario, stored as the table "optimization".
'use strict';

(function (P) {
  const TABLE = 'optimization';

  // Totals shown as figures; "before → after" pairs first.
  const PAIRS = [
    ['peak_before', 'peak_after', 'Höchste Gleichzeitigkeit'],
    ['overlap_minutes_before', 'overlap_minutes_after', 'Überlappung (Min.)'],
  ];
  const SINGLE = [
    ['moved_windows_tasks', 'Verschobene Aufgaben'],
    ['movable_windows_tasks', 'Verschiebbare Aufgaben'],
    ['moved_windows_occurrences', 'Verschobene Termine'],
    ['fixed_zcron_occurrences', 'Feste Z-Cron-Termine'],
    ['fixed_by_user_occurrences', 'Per Regel fixierte Termine'],
    ['configured_rules', 'Regeln'],
  ];

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function figure(list, key, label, value, extraClass) {
    const item = P.element('div', 'summe' + (extraClass ? ' ' + extraClass : ''));
    item.dataset.key = key;
    item.appendChild(P.element('dt', '', label));
    item.appendChild(P.element('dd', '', value));
    list.appendChild(item);
  }

  function renderTotals(list, totals) {
    list.textContent = '';
    if (!isObject(totals)) return;
    for (const [before, after, label] of PAIRS) {
      if (typeof totals[before] !== 'number' || typeof totals[after] !== 'number') continue;
      const better = totals[after] < totals[before];
      figure(list, before, label, P.formatNumber(totals[before]) + ' → ' + P.formatNumber(totals[after]),
        better ? 'besser' : '');
    }
    for (const [key, label] of SINGLE) {
      if (typeof totals[key] === 'number') figure(list, key, label, P.formatNumber(totals[key]));
    }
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

  function openRule(row) {
    if (!row || !row.task_id) return;
    P.taskSettings.open(row.task_id, { name: row.task_name || row.task_id, source: row.source || '', opener: document.activeElement });
  }

  const view = {
    manifest: null,
    section: null,
    select: null,
    table: null,
    cache: new Map(),
    current: '',

    async init(section, manifest) {
      this.section = section;
      this.manifest = manifest;
      const scenarios = isObject(manifest.optimization_scenarios) ? manifest.optimization_scenarios : {};
      const names = Object.keys(scenarios);
      const bar = section.querySelector('#optimierung-auswahl');
      bar.textContent = '';
      if (names.length === 0) {
        bar.appendChild(P.element('p', 'leer', 'Diese Erfassung enthält keine Optimierungsszenarien.'));
        return;
      }
      const label = P.element('label', '', 'Szenario');
      const select = P.element('select');
      select.id = 'szenario';
      label.htmlFor = select.id;
      for (const name of names) {
        const option = P.element('option', '', String(scenarios[name].label || name));
        option.value = name;
        select.appendChild(option);
      }
      select.value = names.includes('peak') ? 'peak' : names[0];
      select.addEventListener('change', () => this.choose(select.value));
      bar.append(label, select);
      this.select = select;
      await this.choose(select.value);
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

    // Shows one scenario; resolves once its table is on the page.
    async choose(name) {
      const scenarios = this.manifest.optimization_scenarios;
      if (!isObject(scenarios[name])) return false;
      this.current = name;
      if (this.select) this.select.value = name;
      const entry = scenarios[name];
      const method = this.section.querySelector('#optimierung-verfahren');
      const totals = this.section.querySelector('#optimierung-summen');
      const box = this.section.querySelector('.tabellen-platz');
      P.app.fillDownloads(this.section.querySelector('.downloads'), entry.export_name);
      method.textContent = 'Der Plan wird geladen …';
      let loaded;
      try {
        loaded = await this.load(name);
      } catch (error) {
        if (this.current !== name) return false;
        method.textContent = '';
        totals.textContent = '';
        box.textContent = '';
        box.appendChild(P.element('p', 'fehler',
          'Der Plan „' + (entry.label || name) + '“ konnte nicht geladen werden (' + error.message + ').'));
        return false;
      }
      if (this.current !== name) return false;
      const summary = loaded.summary;
      method.textContent = summary.algorithm || '';
      renderTotals(totals, summary.totals);
      const columns = planColumns(loaded.rows, summary);
      // One table for every scenario: its layout stays when the scenario changes.
      const state = this.table ? this.table.getState() : P.app.tableState(TABLE);
      if (this.table) this.table.destroy();
      this.table = P.app.makeTable(box, loaded.rows, {
        name: TABLE,
        columns,
        state,
        concurrencyKey: null,
        onRowActivate: openRule,
      });
      P.app.registerTable('optimization', this.table);
      return true;
    },
  };

  P.optimization = view;
})(window.Planwarte);
