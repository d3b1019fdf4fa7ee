// Start of the report page: reads data/manifest.json, shows the scan's
// figures, messages and export files, loads every table and wires the
// section tabs. Without a readable manifest it shows only an error text.
'use strict';

(function (P) {
  const COUNT_LABELS = {
    tasks: 'Aufgaben',
    enabled_tasks: 'Aktive Aufgaben',
    occurrences: 'Künftige Läufe',
    history: 'Vergangene Läufe',
    durations: 'Läufe mit Dauer',
    duration_tasks: 'Aufgaben mit Dauerstatistik',
    conflict_windows: 'Konfliktzeiträume',
    future_conflict_windows: 'Konfliktzeiträume künftig',
    history_conflict_windows: 'Konfliktzeiträume vergangen',
    peak_conflict_count: 'Höchste Gleichzeitigkeit',
    optimized_occurrences: 'Termine im Optimierungsplan',
    conflict_excluded_tasks: 'Von Konfliktprüfung ausgenommen',
    manual_duration_tasks: 'Manuelle Dauerwerte',
    optimization_rules: 'Optimierungsregeln',
    windows_rename_tasks: 'Windows-Aufgaben',
  };

  // Tab name, the manifest count shown on it.
  const TAB_COUNTS = {
    aufgaben: 'tasks',
    zeitplan: 'occurrences',
    verlauf: 'history',
    dauerstatistik: 'duration_tasks',
    konflikte: 'conflict_windows',
    optimierung: 'optimized_occurrences',
    windows: 'windows_rename_tasks',
  };

  const SET_TITLES = {
    aufgaben: 'Aufgaben',
    'windows-aufgaben-umbenennen': 'Windows-Aufgaben',
    zeitplan: 'Zeitplan (künftige Läufe)',
    verlauf: 'Verlauf (vergangene Läufe)',
    dauerstatistik: 'Dauerstatistik',
    konfliktzeitraeume: 'Konfliktzeiträume',
    optimierungsplan: 'Optimierungsplan (Standardszenario)',
  };

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  const app = {
    tables: {},
    manifest: null,

    showSection(name) {
      const section = document.getElementById('bereich-' + name);
      if (!section) return;
      for (const other of document.querySelectorAll('.bereich')) other.hidden = other !== section;
      for (const button of document.querySelectorAll('#reiter button')) {
        const active = button.dataset.bereich === name;
        button.classList.toggle('aktiv', active);
        button.setAttribute('aria-current', active ? 'page' : 'false');
      }
      if (location.hash !== '#' + name) history.replaceState(null, '', '#' + name);
    },
  };
  P.app = app;

  function showLogo() {
    const image = new Image();
    image.alt = 'Planwarte-Logo';
    image.addEventListener('load', () => document.getElementById('logo').appendChild(image));
    image.src = 'assets/planwarte-logo.svg';
  }

  function showLoadError(error) {
    document.getElementById('ladehinweis').hidden = true;
    const box = document.getElementById('fehler');
    box.textContent = '';
    box.appendChild(P.element('h2', '', 'Die Berichtsdaten konnten nicht geladen werden.'));
    box.appendChild(P.element('p', '', 'Die Datei data/manifest.json ist nicht lesbar (' + error.message + ').'));
    if (location.protocol === 'file:') {
      box.appendChild(P.element('p', '',
        'Die Seite wurde direkt als Datei geöffnet. Der Bericht liest seine Daten über den lokalen Webserver ' +
        'von Planwarte: Öffnen Sie ihn im Programmfenster oder mit „planwarte --serve --open“.'));
    } else {
      box.appendChild(P.element('p', '',
        'Starten Sie eine neue Erfassung (im Programmfenster oder mit „planwarte --scan“) und laden Sie ' +
        'die Seite danach neu.'));
    }
    box.hidden = false;
    document.body.dataset.status = 'fehler';
  }

  function renderHeader(manifest) {
    const parts = [];
    if (manifest.generated) parts.push('Erfasst am ' + P.formatValue('generated', manifest.generated));
    if (typeof manifest.future_days === 'number') parts.push(P.plural(manifest.future_days, 'Tag', 'Tage') + ' Vorschau');
    if (typeof manifest.history_days === 'number') parts.push(P.plural(manifest.history_days, 'Tag', 'Tage') + ' Rückblick');
    document.getElementById('stand').textContent = parts.join(' · ');

    const counts = isObject(manifest.counts) ? manifest.counts : {};
    for (const button of document.querySelectorAll('#reiter button')) {
      const key = TAB_COUNTS[button.dataset.bereich];
      if (key && typeof counts[key] === 'number') {
        button.appendChild(P.element('span', 'anzahl', P.formatNumber(counts[key])));
      }
    }
  }

  function renderOverview(manifest) {
    const numbers = document.getElementById('zahlen');
    const counts = isObject(manifest.counts) ? manifest.counts : {};
    for (const [key, value] of Object.entries(counts)) {
      numbers.appendChild(P.element('dt', '', COUNT_LABELS[key] || key));
      const dd = P.element('dd', '', P.formatValue(key, value));
      dd.dataset.key = key;
      numbers.appendChild(dd);
    }

    const sources = document.getElementById('quellen');
    const head = P.element('tr');
    head.appendChild(P.element('th', '', 'Quelle'));
    head.appendChild(P.element('th', '', 'Aufgaben'));
    sources.appendChild(P.element('thead')).appendChild(head);
    const body = P.element('tbody');
    const entries = isObject(manifest.sources) ? Object.entries(manifest.sources) : [];
    for (const [source, count] of entries) {
      const tr = P.element('tr');
      tr.appendChild(P.element('td', '', source));
      tr.appendChild(P.element('td', 'zahl', P.formatValue('', count)));
      body.appendChild(tr);
    }
    if (entries.length === 0) {
      const tr = P.element('tr');
      const td = P.element('td', 'leer', 'Keine Aufgaben gefunden.');
      td.colSpan = 2;
      tr.appendChild(td);
      body.appendChild(tr);
    }
    sources.appendChild(body);

    const history = isObject(manifest.status) ? manifest.status.windows_task_history_enabled : null;
    document.getElementById('verlaufsstatus').textContent =
      history === true ? 'Der Verlauf der Windows-Aufgabenplanung ist eingeschaltet.'
        : history === false ? 'Der Verlauf der Windows-Aufgabenplanung ist ausgeschaltet.'
          : 'Ob der Verlauf der Windows-Aufgabenplanung eingeschaltet ist, ließ sich nicht ermitteln.';

    const messages = document.getElementById('meldungen');
    const list = Array.isArray(manifest.messages) ? manifest.messages : [];
    for (const message of list) {
      const level = String(message.level || 'Info');
      const item = P.element('li', 'meldung stufe-' + level.toLowerCase());
      item.appendChild(P.element('span', 'stufe', level));
      item.appendChild(P.element('span', 'quelle', String(message.source || '')));
      item.appendChild(P.element('span', 'text', String(message.message || '')));
      messages.appendChild(item);
    }
    if (list.length === 0) messages.appendChild(P.element('li', 'leer', 'Keine Meldungen.'));

    renderExports(manifest);
  }

  function renderExports(manifest) {
    const sets = Object.keys(SET_TITLES).map((name) => [name, SET_TITLES[name]]);
    const scenarios = isObject(manifest.optimization_scenarios) ? manifest.optimization_scenarios : {};
    for (const entry of Object.values(scenarios)) {
      if (isObject(entry) && entry.export_name) sets.push([entry.export_name, 'Optimierungsplan – ' + (entry.label || entry.export_name)]);
    }
    const table = document.getElementById('exporte');
    const body = P.element('tbody');
    for (const [name, title] of sets) {
      const tr = P.element('tr');
      tr.dataset.export = name;
      tr.appendChild(P.element('td', '', title));
      const links = P.element('td');
      links.appendChild(P.downloadLinks(name));
      tr.appendChild(links);
      body.appendChild(tr);
    }
    table.appendChild(body);
  }

  async function loadRows(exportName, box) {
    try {
      const rows = await P.loadJson('data/' + exportName + '.json');
      if (!Array.isArray(rows)) throw new Error('keine Zeilenliste');
      return rows;
    } catch (error) {
      box.textContent = '';
      box.appendChild(P.element('p', 'fehler',
        'Die Datei data/' + exportName + '.json konnte nicht geladen werden (' + error.message + ').'));
      box.appendChild(P.downloadLinks(exportName));
      return null;
    }
  }

  async function showTable(exportName, boxId, options) {
    const box = document.getElementById(boxId);
    box.appendChild(P.element('p', 'ladehinweis', 'Wird geladen …'));
    const rows = await loadRows(exportName, box);
    if (!rows) return null;
    const table = new P.DataTable(box, rows, Object.assign({
      columns: P.COLUMNS[exportName],
      state: P.viewSettings.tableState(exportName),
      exportName,
    }, options || {}));
    app.tables[exportName] = table;
    return table;
  }

  async function loadTables(manifest) {
    const settings = P.viewSettings;
    const limit = settings.concurrencyLimit();
    const runs = settings.concurrencyClass('concurrency_count');
    const details = document.getElementById('aufgabe-details');

    const tasks = showTable('aufgaben', 'tabelle-aufgaben', {
      onRowClick: (row) => P.taskActions.show(details, row),
    }).then((table) => {
      const names = new Map();
      if (table) for (const row of table.rows) names.set(row.task_id, row.name);
      return P.taskSettings.render(document.getElementById('analyseeinstellungen'), names);
    });
    const future = showTable('zeitplan', 'tabelle-zeitplan', { rowClass: runs }).then((table) => {
      if (table) {
        P.renderDayCounts(document.getElementById('zeitachse-zukunft'), table.rows, {
          title: 'Künftige Läufe je Tag', generated: manifest.generated, days: manifest.future_days, past: false, limit,
        });
      }
    });
    const past = showTable('verlauf', 'tabelle-verlauf', { rowClass: runs }).then((table) => {
      if (table) {
        P.renderDayCounts(document.getElementById('zeitachse-vergangenheit'), table.rows, {
          title: 'Vergangene Läufe je Tag', generated: manifest.generated, days: manifest.history_days, past: true, limit,
        });
      }
    });
    const durations = showTable('dauerstatistik', 'tabelle-dauerstatistik', {
      rowClass: (row) => (P.isEmpty(row.plausibility_warning) ? '' : 'warnung'),
    });
    const conflicts = showTable('konfliktzeitraeume', 'tabelle-konfliktzeitraeume', {
      rowClass: settings.concurrencyClass('peak_count'),
    });
    const catalogBox = document.getElementById('tabelle-windows');
    const catalog = loadRows('windows-aufgaben-umbenennen', catalogBox).then((rows) => {
      if (rows) {
        app.tables['windows-aufgaben-umbenennen'] =
          P.windowsCatalog.render(document.getElementById('windows-ordner'), catalogBox, rows);
      }
    });
    const plans = P.optimization.init(manifest);
    await Promise.all([tasks, future, past, durations, conflicts, catalog, plans]);
  }

  async function start() {
    for (const button of document.querySelectorAll('#reiter button')) {
      button.addEventListener('click', () => app.showSection(button.dataset.bereich));
    }
    showLogo();
    let manifest;
    try {
      manifest = await P.loadJson('data/manifest.json');
      if (!isObject(manifest)) throw new Error('kein gültiger Bericht');
    } catch (error) {
      showLoadError(error);
      return;
    }
    app.manifest = manifest;
    await P.viewSettings.load();
    renderHeader(manifest);
    renderOverview(manifest);
    document.getElementById('ladehinweis').hidden = true;
    document.getElementById('reiter').hidden = false;
    const wanted = location.hash.slice(1);
    app.showSection(document.getElementById('bereich-' + wanted) ? wanted : 'uebersicht');
    window.addEventListener('hashchange', () => app.showSection(location.hash.slice(1)));
    await loadTables(manifest);
    document.body.dataset.status = 'bereit';
  }

  start();
})(window.Planwarte);
