// Task detail panel: everything the report knows about one task in one
// place, opened from any row that names a task (a double click, Enter) and
// from a bar of the timelines. It shows the task's triggers and action, its
// next runs, its past runs with the failed ones marked, its duration figures
// and its analysis settings, with the way on to change those. Escape closes
// it and the focus goes back to where it was opened from.
'use strict';

(function (P) {
  const NEXT_RUNS = 10;
  const PAST_RUNS = 25;
  const SETTINGS_FILES = {
    overrides: 'data/duration-overrides.json',
    exclusions: 'data/conflict-exclusions.json',
    rules: 'data/optimization-rules.json',
  };
  const FIGURES = [
    ['minimum_seconds', 'Minimum'], ['maximum_seconds', 'Maximum'], ['mean_seconds', 'Mittelwert'],
    ['median_seconds', 'Median'], ['p90_seconds', 'P90'],
  ];
  // The duration figure future runs take, as the view settings choose it.
  const FUTURE_FIGURES = {
    mean: ['average_duration_seconds', 'Mittelwert'], median: ['median_duration_seconds', 'Median'],
    p90: ['p90_duration_seconds', 'P90'], maximum: ['maximum_duration_seconds', 'Maximum'],
    minimum: ['minimum_duration_seconds', 'Minimum'],
  };
  const TASK_FACTS = [
    ['status', 'Zustand'], ['schedule', 'Auslöser'], ['trigger_type', 'Auslöserart'], ['action', 'Aktion'],
    ['next_run', 'Nächster Lauf'], ['last_run', 'Letzter Lauf'], ['last_result', 'Letztes Ergebnis'],
    ['calls_per_day', 'Aufrufe pro Tag'], ['path', 'Pfad'], ['owner', 'Besitzer'], ['description', 'Beschreibung'],
  ];
  const RULE_LABELS = {
    priority: 'Priorität', window_start: 'Frühester Start', window_end: 'Spätester Start', quiet_start: 'Ruhezeit ab',
    quiet_end: 'Ruhezeit bis', max_shift_minutes: 'Größte Verschiebung (Minuten)', fixed: 'Fest',
  };

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function taskIdOf(row) {
    return isObject(row) && typeof row.task_id === 'string' ? row.task_id.trim() : '';
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // A past run failed when the scan says so: a result text naming a failure,
  // or a result code other than 0.
  function failed(row) {
    const result = text(row.result).toLowerCase();
    if (/fehl|abgebrochen|error|fail/.test(result)) return true;
    const code = text(row.result_code).trim();
    return code !== '' && !/^(0|0x0+)$/i.test(code);
  }

  // Rows of an export set, or an empty list when the set cannot be read (the
  // panel still shows what it has).
  async function rowsOf(name) {
    try {
      return await P.app.rows(name);
    } catch (error) {
      return [];
    }
  }

  async function settingsOf(path) {
    try {
      const doc = await P.loadJson(path);
      return isObject(doc) ? doc : {};
    } catch (error) {
      return {};
    }
  }

  function facts(list) {
    const box = P.element('dl', 'detail-daten');
    for (const [label, value, className] of list) {
      if (value === '' || value === undefined || value === null) continue;
      box.appendChild(P.element('dt', '', label));
      box.appendChild(P.element('dd', className || '', String(value)));
    }
    return box;
  }

  function section(title, id) {
    const part = P.element('section', 'detail-abschnitt');
    part.dataset.teil = id;
    const heading = P.element('h3', 'detail-titel', title);
    heading.id = 'detail-' + id;
    part.setAttribute('aria-labelledby', heading.id);
    part.appendChild(heading);
    return part;
  }

  function runTable(caption, columns, rows, rowClass) {
    const table = P.element('table', 'detail-tabelle');
    table.appendChild(P.element('caption', 'unsichtbar', caption));
    const head = P.element('tr');
    for (const [, label] of columns) head.appendChild(P.element('th', '', label));
    const thead = P.element('thead');
    thead.appendChild(head);
    table.appendChild(thead);
    const body = P.element('tbody');
    for (const row of rows) {
      const line = P.element('tr', rowClass ? rowClass(row) : '');
      for (const [key] of columns) line.appendChild(P.element('td', '', P.formatValue(key, row[key])));
      body.appendChild(line);
    }
    table.appendChild(body);
    return table;
  }

  let shell = null;
  let generation = 0;
  let current = null;

  function build() {
    shell = P.modalShell({ id: 'detail', className: 'detailpanel' });
    shell.button('Analyseeinstellungen ändern …', () => {
      if (!current) return;
      const { row, opener } = current;
      // The editors are a dialog of their own; closing them returns to where the panel came from.
      shell.close(true);
      P.taskActions.open(row, opener);
    });
    shell.button('Schließen', () => shell.close(), true);
    return shell;
  }

  async function fill(row, run) {
    const id = taskIdOf(row);
    const [tasks, future, past, stats, overrides, exclusions, rules] = await Promise.all([
      rowsOf('aufgaben'), rowsOf('zeitplan'), rowsOf('verlauf'), rowsOf('dauerstatistik'),
      settingsOf(SETTINGS_FILES.overrides), settingsOf(SETTINGS_FILES.exclusions), settingsOf(SETTINGS_FILES.rules),
    ]);
    if (run !== generation) return;
    const task = tasks.find((item) => taskIdOf(item) === id) || {};
    const body = shell.body;
    body.textContent = '';

    const about = section('Aufgabe', 'aufgabe');
    about.appendChild(facts([['Quelle', text(task.source || row.source)], ['Aktiv', task.enabled === undefined ? '' : P.formatValue('enabled', task.enabled)]]
      .concat(TASK_FACTS.map(([key, label]) => [label, P.isEmpty(task[key]) ? '' : P.formatValue(key, task[key])]))));
    if (Object.keys(task).length === 0) about.appendChild(P.element('p', 'hinweis', 'Diese Aufgabe steht nicht in der Aufgabenliste der Erfassung.'));
    body.appendChild(about);

    const next = future.filter((item) => taskIdOf(item) === id);
    const nextPart = section('Nächste Läufe', 'naechste');
    if (next.length === 0) {
      nextPart.appendChild(P.element('p', 'leer', 'Keine künftigen Läufe im Vorschauzeitraum.'));
    } else {
      nextPart.appendChild(P.element('p', 'hinweis', P.plural(next.length, 'künftiger Lauf', 'künftige Läufe') +
        (next.length > NEXT_RUNS ? ', die ersten ' + NEXT_RUNS + ':' : ':')));
      const [key, label] = FUTURE_FIGURES[P.app.settings.future_duration_mode] || FUTURE_FIGURES.mean;
      nextPart.appendChild(runTable('Nächste Läufe', [['start', 'Start'], [key, 'Dauer (' + label + ')'],
        ['concurrency_count', 'Gleichzeitig'], ['trigger', 'Auslöser']], next.slice(0, NEXT_RUNS)));
    }
    body.appendChild(nextPart);

    const earlier = past.filter((item) => taskIdOf(item) === id);
    const pastPart = section('Vergangene Läufe', 'vergangene');
    if (earlier.length === 0) {
      pastPart.appendChild(P.element('p', 'leer', 'Keine vergangenen Läufe im Archiv.'));
    } else {
      const failures = earlier.filter(failed).length;
      const line = P.element('p', 'hinweis', P.plural(earlier.length, 'Lauf', 'Läufe') + ' im Archiv' +
        (failures > 0 ? ', davon ' + P.formatNumber(failures) + ' fehlgeschlagen' : ', keiner fehlgeschlagen') +
        (earlier.length > PAST_RUNS ? '; die neuesten ' + PAST_RUNS + ':' : ':'));
      if (failures > 0) line.classList.add('detail-warnung');
      pastPart.appendChild(line);
      pastPart.appendChild(runTable('Vergangene Läufe', [['start', 'Start'], ['duration_seconds', 'Dauer'],
        ['result', 'Ergebnis'], ['result_code', 'Code']], earlier.slice(0, PAST_RUNS),
      (item) => (failed(item) ? 'fehlgeschlagen' : '')));
    }
    body.appendChild(pastPart);

    const stat = stats.find((item) => taskIdOf(item) === id);
    const figures = section('Dauerkennzahlen', 'dauer');
    if (!stat) {
      figures.appendChild(P.element('p', 'leer', 'Keine Dauerkennzahlen: die Aufgabe hat keine gemessenen Läufe.'));
    } else {
      figures.appendChild(facts(FIGURES.map(([key, label]) => [label, P.isEmpty(stat[key]) ? '' : P.formatValue(key, stat[key])])
        .concat([['Messungen', P.isEmpty(stat.sample_count) ? '' : P.formatValue('sample_count', stat.sample_count)],
          ['Herkunft', text(stat.origin)], ['Plausibilität', text(stat.plausibility_warning), 'detail-warnung']])));
    }
    body.appendChild(figures);

    const settings = section('Analyseeinstellungen', 'analyse');
    const override = isObject(overrides.tasks) ? overrides.tasks[id] : null;
    const rule = isObject(rules.tasks) ? rules.tasks[id] : null;
    const excluded = isObject(exclusions.tasks) && exclusions.tasks[id] === true;
    const list = [['Konfliktprüfung', excluded ? 'Ausgenommen' : 'Geprüft']];
    if (isObject(override) && isObject(override.values)) {
      const manual = Array.isArray(override.manual_fields) ? override.manual_fields : [];
      list.push(['Dauerwerte von Hand', Object.entries(override.values)
        .map(([key, value]) => P.label(key) + ' ' + P.formatValue(key, value) + (manual.includes(key) ? ' (von Hand)' : '')).join(' · ')]);
    } else {
      list.push(['Dauerwerte', 'gemessen (keine Anpassung)']);
    }
    if (isObject(rule) && Object.keys(rule).length > 0) {
      list.push(['Optimierungsregel', Object.entries(rule).filter(([, value]) => !P.isEmpty(value))
        .map(([key, value]) => (RULE_LABELS[key] || key) + ': ' + P.formatValue(key, value)).join(' · ')]);
    } else {
      list.push(['Optimierungsregel', 'keine eigene Regel']);
    }
    settings.appendChild(facts(list));
    if (P.rescan && P.rescan.isPending(id)) {
      settings.appendChild(P.element('p', 'ausstehend', 'Geänderte Einstellungen – ausstehend bis zur nächsten Erfassung.'));
    }
    body.appendChild(settings);
    shell.dialog.dataset.status = 'bereit';
  }

  const detail = {
    // Opens the panel for the task of `row`; `opener` gets the focus back.
    open(row, opener) {
      const id = taskIdOf(row);
      if (!id) {
        if (P.app) P.app.notify('Diese Zeile gehört zu keiner Aufgabe mit Kennung.', 'hinweis');
        return false;
      }
      if (!shell) build();
      // The first click of a double click has opened the analysis editors already.
      if (P.taskSettings && P.taskSettings.isOpen()) P.taskSettings.close();
      const from = opener || document.activeElement;
      current = { row, opener: from };
      const run = ++generation;
      const name = text(row.task_name || row.name) || id;
      shell.title.textContent = name;
      shell.subtitle.textContent = (row.source ? row.source + ' · ' : '') + 'Aufgaben-ID: ' + id;
      shell.dialog.dataset.taskId = id;
      shell.dialog.dataset.status = 'laden';
      shell.body.textContent = '';
      shell.body.appendChild(P.element('p', 'dialog-laden', 'Die Angaben werden geladen …'));
      shell.open(from, shell.dialog);
      fill(row, run).catch((error) => {
        if (run !== generation) return;
        shell.body.textContent = '';
        shell.body.appendChild(P.element('p', 'feldfehler', 'Die Angaben konnten nicht geladen werden (' + error.message + ').'));
        shell.dialog.dataset.status = 'fehler';
      });
      return true;
    },
    isOpen() {
      return Boolean(shell && shell.isOpen());
    },
    close() {
      if (shell) shell.close();
    },
  };

  // Enter stays with the tables whose rows open a dialog of their own on it.
  const OWN_ENTER = ['optimization', 'rename'];
  document.addEventListener('planwarte:row-open', (event) => {
    const info = event.detail || {};
    // A conflict window has no single task: the timeline shows its moment.
    if (info.table === 'conflicts' || !isObject(info.row)) return;
    if (info.via === 'key' && OWN_ENTER.includes(info.table)) return;
    event.preventDefault();
    // The focus goes back to the cell it came from, else to the table.
    const target = event.target instanceof Element ? event.target : null;
    const focused = document.activeElement;
    detail.open(info.row, target && focused && target.contains(focused) ? focused : target);
  });

  P.taskDetail = detail;
})(window.Planwarte);
