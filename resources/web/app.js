// Start of the report page: reads data/manifest.json and the view settings,
// fills the header, wires the view tabs (the current view lives in the
// address, since every scan may bring a new port and browser storage would
// not follow it), builds each view when it is first shown and stores every
// change of the view settings through the change API.
'use strict';

(function (P) {
  // View name → what it shows. Table views name their table (the key of its
  // state in the view settings) and the export set they read and offer.
  const VIEWS = {
    tasks: { table: 'tasks', exportName: 'aufgaben', editable: true },
    schedule: { table: 'schedule', exportName: 'zeitplan', concurrencyKey: 'concurrency_count', editable: true },
    history: { table: 'history', exportName: 'verlauf', concurrencyKey: 'concurrency_count', editable: true },
    'duration-stats': { table: 'duration-stats', exportName: 'dauerstatistik', editable: true },
    conflicts: { table: 'conflicts', exportName: 'konfliktzeitraeume', concurrencyKey: 'peak_count' },
    optimization: { table: 'optimization', custom: true },
    rename: { table: 'rename', exportName: 'windows-aufgaben-umbenennen', custom: true },
    future: { timeline: 'future' },
    past: { timeline: 'past' },
  };
  const DEFAULT_VIEW = 'tasks';
  const FORMATS = ['json', 'csv', 'txt', 'xml', 'ods', 'xls'];
  const FORMAT_TITLES = {
    json: 'JSON (alle Felder)', csv: 'CSV für Tabellenkalkulationen', txt: 'Text mit Tabulatoren', xml: 'XML',
    ods: 'OpenDocument-Tabelle', xls: 'Excel 2003 (XML-Tabelle)',
  };
  const DEFAULT_SETTINGS = { concurrency_limit: 3, minimum_pixels: 5, future_duration_mode: 'mean', tables: {}, timelines: {} };
  const DURATION_MODES = ['p90', 'mean', 'median', 'maximum', 'minimum'];
  const LEVEL_ORDER = ['Fehler', 'Warnung', 'Hinweis', 'Info'];
  const LEVEL_PLURALS = {
    Fehler: ['Fehler', 'Fehler'], Warnung: ['Warnung', 'Warnungen'], Hinweis: ['Hinweis', 'Hinweise'], Info: ['Info', 'Infos'],
  };
  const HISTORY_STATES = {
    true: ['ein', 'Windows-Aufgabenverlauf ist eingeschaltet.'],
    false: ['aus', 'Achtung: Windows-Aufgabenverlauf ist ausgeschaltet. Exakte Laufzeiten werden nicht vollständig erfasst.'],
    null: ['unbekannt', 'Achtung: Der Zustand des Windows-Aufgabenverlaufs konnte nicht ermittelt werden.'],
  };
  const SAVE_DELAY_MS = 400;
  // What a header figure counts, where its label does not say it: always
  // beside the figure, and at length in its tooltip.
  const FIGURE_UNITS = { peak_conflict_count: 'Läufe' };
  const FIGURE_TITLES = {
    peak_conflict_count: 'Die meisten Läufe, die zugleich aktiv waren oder sein werden, sekundengenau über ' +
      'vergangene und künftige Läufe (Spitze der Konfliktzeiträume). Die Optimierung zählt dagegen je ' +
      '5-Minuten-Abschnitt nur künftige Läufe der Windows-Aufgabenplanung und von Z-Cron.',
  };

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  const byId = (id) => document.getElementById(id);

  const rowCache = new Map();
  const built = new Map();
  let noticeTimer = 0;

  const app = {
    manifest: null,
    settings: Object.assign({}, DEFAULT_SETTINGS),
    presets: { version: 1, views: {} },
    tables: {},
    current: '',

    // Rows of one export set, loaded once and shared by every view that shows them.
    rows(exportName) {
      if (!rowCache.has(exportName)) {
        const early = window.PlanwarteVorab;
        const compact = P.pageData.path(exportName);
        let loading;
        if (early && early.name === exportName && Boolean(early.compact) === Boolean(compact)) {
          // index.html asked for this file before the scripts arrived.
          window.PlanwarteVorab = null;
          loading = P.readJsonResponse(early.response);
        } else {
          loading = P.loadJson(compact || 'data/' + exportName + '.json');
        }
        if (compact) {
          // A folder written before the compact copies existed has only the export.
          loading = loading.then(P.pageData.expand, () => P.loadJson('data/' + exportName + '.json'));
        }
        rowCache.set(exportName, loading.then((rows) => {
          if (!Array.isArray(rows)) throw new Error('keine Zeilenliste');
          return rows;
        }));
      }
      return rowCache.get(exportName);
    },

    // A short message in the live region at the bottom; errors stay until the next message.
    notify(text, kind) {
      const box = byId('meldung');
      clearTimeout(noticeTimer);
      box.textContent = text;
      box.className = 'meldung sichtbar meldung-' + (kind || 'hinweis');
      box.setAttribute('role', kind === 'fehler' ? 'alert' : 'status');
      if (kind !== 'fehler') {
        noticeTimer = setTimeout(() => { box.className = 'meldung'; }, 5000);
      }
    },

    requireRescan() {
      if (P.rescan) {
        // A change of a Windows task: the page knows it, the settings files do not.
        P.rescan.remember('', '');
        P.rescan.showPending();
        return;
      }
      const banner = byId('neuerfassung');
      banner.textContent = 'Die Änderung wirkt ab der nächsten Erfassung. Bitte eine neue Erfassung starten ' +
        '(Programmfenster oder „planwarte --scan“).';
      banner.hidden = false;
    },

    tableState(name) {
      const tables = isObject(this.settings.tables) ? this.settings.tables : {};
      return isObject(tables[name]) ? tables[name] : {};
    },

    concurrencyLimit() {
      const limit = Number(this.settings.concurrency_limit);
      return Number.isInteger(limit) && limit >= 1 ? limit : DEFAULT_SETTINGS.concurrency_limit;
    },

    // Stores the whole state of one table; bursts of changes (typing a
    // filter, dragging a width) end in one request, and requests go out one
    // after the other so the last state always wins.
    saveTableState(name, state) {
      pendingTables.set(name, state);
      clearTimeout(saveTimer);
      saveTimer = setTimeout(flushTableStates, SAVE_DELAY_MS);
    },

    saveTimelineState(name, state) {
      return this.saveSettings({ timeline_state: { name, state } });
    },

    // The choices a view remembers beyond its layout (the switches of a
    // timeline, the scenario of the optimisation view), as stored in the
    // program's view settings: `view_choices` of ui-settings.json.
    viewChoice(name) {
      const choices = isObject(this.settings.view_choices) ? this.settings.view_choices : {};
      return isObject(choices[name]) ? Object.assign({}, choices[name]) : {};
    },

    // Takes effect on the page at once; the server gets the last choice of a
    // burst (typing a filter) in one request. Without a server (no http
    // address) it lasts as long as the page.
    saveViewChoice(name, choice) {
      const choices = isObject(this.settings.view_choices) ? Object.assign({}, this.settings.view_choices) : {};
      choices[name] = Object.assign({}, choice);
      this.settings = Object.assign({}, this.settings, { view_choices: choices });
      if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
      pendingChoices.set(name, choices[name]);
      clearTimeout(saveTimer);
      saveTimer = setTimeout(flushTableStates, SAVE_DELAY_MS);
    },

    // Sends one settings patch; the answer is the complete new settings.
    saveSettings(patch) {
      const send = () => P.api.post('api/ui-settings', patch).then((answer) => {
        // The page's view choices are never older than the stored ones: a
        // choice made while a request was under way is only sent after it.
        if (isObject(answer)) {
          const choices = this.settings.view_choices;
          this.settings = isObject(choices) ? Object.assign({}, answer, { view_choices: choices }) : answer;
        }
        return answer;
      });
      saveChain = saveChain.then(send, send);
      return saveChain;
    },

    // The table of a view (created by the view itself) reports its changes here.
    registerTable(view, table) {
      this.tables[view] = table;
    },

    showView(name, focusTab) {
      if (!VIEWS[name]) name = DEFAULT_VIEW;
      this.current = name;
      for (const tab of document.querySelectorAll('#ansichten [role=tab]')) {
        const active = tab.dataset.view === name;
        tab.setAttribute('aria-selected', active ? 'true' : 'false');
        tab.tabIndex = active ? 0 : -1;
        if (active && focusTab) tab.focus();
      }
      for (const section of document.querySelectorAll('.ansicht')) {
        section.hidden = section.id !== 'ansicht-' + name;
      }
      if (location.hash !== '#' + name) history.replaceState(null, '', '#' + name);
      return buildView(name);
    },

    fillDownloads(box, exportName) {
      box.textContent = '';
      box.dataset.export = exportName;
      box.appendChild(P.element('span', 'downloads-titel', 'Export:'));
      for (const format of FORMATS) {
        const link = P.element('a', 'download', format.toUpperCase());
        link.href = 'data/' + encodeURIComponent(exportName) + '.' + format;
        link.setAttribute('download', exportName + '.' + format);
        link.title = exportName + '.' + format + ' herunterladen – ' + FORMAT_TITLES[format];
        link.dataset.format = format;
        box.appendChild(link);
      }
      // Beside the full exports, the table as it is shown now.
      const section = box.closest('.ansicht');
      const view = section ? section.id.replace('ansicht-', '') : '';
      if (VIEWS[view] && VIEWS[view].table) {
        const button = P.element('button', 'knopf leise ansicht-export', 'Export der aktuellen Ansicht');
        button.type = 'button';
        button.title = 'Die gefilterten und sortierten Zeilen mit den sichtbaren Spalten als CSV, so wie sie hier stehen';
        button.addEventListener('click', () => {
          const table = app.tables[view];
          if (table) table.downloadView();
        });
        box.appendChild(button);
      }
    },
  };
  P.app = app;

  const pendingTables = new Map();
  const pendingChoices = new Map();
  let saveTimer = 0;
  let saveChain = Promise.resolve();

  // The view choices waiting to be sent, as one patch (null when none).
  function takeChoices() {
    if (pendingChoices.size === 0) return null;
    const patch = { view_choices: Object.fromEntries(pendingChoices) };
    pendingChoices.clear();
    return patch;
  }

  function flushTableStates() {
    const batch = Array.from(pendingTables.entries());
    pendingTables.clear();
    for (const [name, state] of batch) {
      app.saveSettings({ table_state: { name, state } }).catch((error) => {
        app.notify('Die Tabelleneinstellungen konnten nicht gespeichert werden. ' + P.api.describe(error), 'fehler');
      });
    }
    const choices = takeChoices();
    if (choices) {
      app.saveSettings(choices).catch((error) => {
        app.notify('Die Ansichtswahl konnte nicht gespeichert werden. ' + P.api.describe(error), 'fehler');
      });
    }
  }

  // Unsaved table changes and view choices still go out when the page is left.
  window.addEventListener('pagehide', () => {
    if (pendingTables.size === 0 && pendingChoices.size === 0) return;
    clearTimeout(saveTimer);
    const bodies = Array.from(pendingTables, ([name, state]) => ({ table_state: { name, state } }));
    const choices = takeChoices();
    if (choices) bodies.push(choices);
    for (const body of bodies) {
      fetch('api/ui-settings', {
        method: 'POST', keepalive: true, headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      }).catch(() => {});
    }
    pendingTables.clear();
  });

  // ---- header -------------------------------------------------------------

  function showLogo() {
    const image = new Image();
    image.alt = '';
    image.addEventListener('load', () => byId('logo').appendChild(image));
    image.src = 'assets/planwarte-logo.svg';
  }

  function renderHeader(manifest) {
    const parts = [];
    if (manifest.generated) parts.push(['', 'Erfasst ' + P.formatValue('generated', manifest.generated)]);
    if (typeof manifest.future_days === 'number') {
      parts.push(['vorschautage', P.plural(manifest.future_days, 'Tag', 'Tage') + ' Vorschau']);
    }
    if (typeof manifest.history_days === 'number') {
      parts.push(['', P.plural(manifest.history_days, 'Tag', 'Tage') + ' Rückblick']);
    }
    const stand = byId('stand');
    stand.textContent = '';
    parts.forEach(([className, text], n) => {
      if (n > 0) stand.appendChild(document.createTextNode(' · '));
      stand.appendChild(P.element('span', className, text));
    });

    const counts = isObject(manifest.counts) ? manifest.counts : {};
    const figures = byId('kennzahlen');
    figures.textContent = '';
    const shown = [
      ['tasks', 'Aufgaben', counts.enabled_tasks !== undefined ? P.formatNumber(counts.enabled_tasks) + ' aktiv' : ''],
      ['occurrences', 'Künftige Läufe', ''],
      ['history', 'Vergangene Läufe', counts.durations !== undefined ? P.formatNumber(counts.durations) + ' mit Dauer' : ''],
      ['conflict_windows', 'Konfliktzeiträume', ''],
      ['peak_conflict_count', 'Spitze gleichzeitig', 'sekundengenau, vergangen und künftig'],
    ];
    for (const [key, label, extra] of shown) {
      if (typeof counts[key] !== 'number') continue;
      const item = P.element('div', 'kennzahl');
      item.dataset.key = key;
      if (FIGURE_TITLES[key]) item.title = FIGURE_TITLES[key];
      item.appendChild(P.element('dt', '', label));
      const value = P.element('dd', '', P.formatNumber(counts[key]));
      if (FIGURE_UNITS[key]) value.appendChild(P.element('span', 'kennzahl-einheit', FIGURE_UNITS[key]));
      if (extra) value.appendChild(P.element('span', 'kennzahl-extra', extra));
      item.appendChild(value);
      figures.appendChild(item);
    }

    const TAB_COUNTS = {
      tasks: 'tasks', schedule: 'occurrences', history: 'history', 'duration-stats': 'duration_tasks',
      conflicts: 'conflict_windows', optimization: 'optimized_occurrences', rename: 'windows_rename_tasks',
    };
    for (const tab of document.querySelectorAll('#ansichten [role=tab]')) {
      const key = TAB_COUNTS[tab.dataset.view];
      if (key && typeof counts[key] === 'number') {
        const badge = P.element('span', 'anzahl', P.formatNumber(counts[key]));
        badge.setAttribute('aria-label', '(' + P.formatNumber(counts[key]) + ')');
        tab.appendChild(badge);
      }
    }

    const status = isObject(manifest.status) ? manifest.status.windows_task_history_enabled : null;
    const [kind, text] = HISTORY_STATES[status === true ? 'true' : status === false ? 'false' : 'null'];
    const history = byId('verlaufsstatus');
    history.className = 'verlaufsstatus verlauf-' + kind;
    history.textContent = text;

    const sources = isObject(manifest.sources) ? Object.entries(manifest.sources) : [];
    const sourceLine = byId('quellen');
    sourceLine.textContent = '';
    sourceLine.appendChild(P.element('span', 'quellen-titel', 'Quellen:'));
    if (sources.length === 0) sourceLine.appendChild(P.element('span', 'quelle', 'keine Aufgaben gefunden'));
    for (const [source, count] of sources) {
      const item = P.element('span', 'quelle');
      item.appendChild(document.createTextNode(source + ' '));
      item.appendChild(P.element('strong', '', P.formatNumber(Number(count) || 0)));
      sourceLine.appendChild(item);
    }

    renderMessages(Array.isArray(manifest.messages) ? manifest.messages : []);
    byId('statusleiste').hidden = false;
    showRunLimit(manifest);
  }

  // The scan's message when the run limit cut the coming runs (its text is
  // fixed: "{total} zukünftige Aufrufe berechnet; die Webseite zeigt aus
  // Leistungsgründen die ersten {kept}.").
  const RUN_LIMIT = /^(\d+) zukünftige Aufrufe berechnet; die Webseite zeigt aus Leistungsgründen die ersten (\d+)\./;

  function localTime(text) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/.exec(String(text || ''));
    return m ? new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : null;
  }

  // A cut leaves the later days of the preview empty: the header's day count
  // and a notice say how far the kept runs reach, and how many were cut.
  async function showRunLimit(manifest) {
    const messages = Array.isArray(manifest.messages) ? manifest.messages : [];
    let match = null;
    for (const message of messages) {
      if (isObject(message) && message.source === 'Zeitplan') match = RUN_LIMIT.exec(String(message.message || ''));
      if (match) break;
    }
    if (!match) return;
    const total = Number(match[1]);
    const kept = Number(match[2]);
    const notice = P.element('p', 'grenzmeldung');
    notice.id = 'laufgrenze';
    notice.setAttribute('role', 'status');
    const text = 'Laufgrenze erreicht: ' + P.formatNumber(total) + ' künftige Läufe berechnet, davon die ersten ' +
      P.formatNumber(kept) + ' behalten. ';
    notice.textContent = text + 'Spätere Läufe fehlen in Zeitplan, Zeitleiste und Optimierung.';
    byId('statusleiste').insertBefore(notice, byId('statusleiste').firstChild);
    let rows;
    try {
      rows = await app.rows('zeitplan');
    } catch (error) {
      return;
    }
    let last = '';
    for (const row of rows) if (typeof row.start === 'string' && row.start > last) last = row.start;
    const end = localTime(last);
    const from = localTime(manifest.generated);
    if (!end || !from) return;
    // Tenths of a day, cut rather than rounded: the figure never promises
    // more than the kept runs cover.
    const days = Math.max(0, Math.floor((end - from) / 8640000) / 10);
    const planned = typeof manifest.future_days === 'number' ? manifest.future_days : days;
    notice.textContent = text + 'Sie reichen bis ' + P.formatValue('start', last) + ', also ' +
      P.formatNumber(days) + ' von ' + P.plural(planned, 'Tag', 'Tagen') +
      ' Vorschau; spätere Läufe fehlen in Zeitplan, Zeitleiste und Optimierung.';
    const preview = byId('stand').querySelector('.vorschautage');
    if (preview) {
      preview.textContent = 'Vorschau ' + P.formatNumber(days) + ' von ' + P.plural(planned, 'Tag', 'Tagen') +
        ' (Laufgrenze)';
    }
  }

  function renderMessages(messages) {
    const groups = new Map(LEVEL_ORDER.map((level) => [level, []]));
    for (const message of messages) {
      if (!isObject(message)) continue;
      const level = LEVEL_ORDER.includes(message.level) ? message.level : 'Info';
      groups.get(level).push(message);
    }
    const title = byId('meldungen-titel');
    title.textContent = '';
    title.appendChild(document.createTextNode('Meldungen der Erfassung: '));
    const list = byId('meldungen-liste');
    list.textContent = '';
    let any = false;
    for (const [level, items] of groups) {
      if (items.length === 0) continue;
      any = true;
      const [one, many] = LEVEL_PLURALS[level];
      title.appendChild(P.element('span', 'stufe stufe-' + level.toLowerCase(), P.plural(items.length, one, many)));
      for (const message of items) {
        const item = P.element('li', 'meldung-eintrag stufe-' + level.toLowerCase());
        item.appendChild(P.element('span', 'stufe', level));
        item.appendChild(P.element('span', 'meldung-quelle', String(message.source || '')));
        item.appendChild(P.element('span', 'meldung-text', P.formatMessage(message.message || '')));
        list.appendChild(item);
      }
    }
    if (!any) {
      title.appendChild(P.element('span', 'stufe', 'keine'));
      list.appendChild(P.element('li', 'leer', 'Keine Meldungen.'));
    }
    // Errors deserve attention at once; warnings and infos stay folded.
    byId('meldungen').open = groups.get('Fehler').length > 0;
  }

  function showLoadError(error) {
    byId('ladehinweis').hidden = true;
    const box = byId('fehler');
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

  // ---- global view settings --------------------------------------------------

  function limitHint() {
    const text = 'Markiert: mehr als ' + P.plural(app.concurrencyLimit(), 'Lauf', 'Läufe') +
      ' gleichzeitig. Ein Klick auf eine Zeile öffnet die Analyseeinstellungen, Doppelklick oder Enter die Einzelheiten der Aufgabe.';
    for (const hint of document.querySelectorAll('.grenzhinweis')) hint.textContent = text;
  }

  // Applies the three global settings to everything already on the page.
  function applyGlobalSettings() {
    const limit = app.concurrencyLimit();
    for (const table of Object.values(app.tables)) {
      if (table && typeof table.setConcurrencyLimit === 'function') table.setConcurrencyLimit(limit);
    }
    limitHint();
    if (P.timeline && typeof P.timeline.refresh === 'function') P.timeline.refresh();
    if (P.optimization && typeof P.optimization.refresh === 'function') P.optimization.refresh();
  }

  function fillSettingsForm() {
    byId('einstellung-concurrency_limit').value = String(app.settings.concurrency_limit);
    byId('einstellung-minimum_pixels').value = String(app.settings.minimum_pixels);
    byId('einstellung-future_duration_mode').value = app.settings.future_duration_mode;
  }

  function fieldError(key, text) {
    const input = byId('einstellung-' + key);
    const box = byId('fehler-' + key);
    if (!box) return;
    box.textContent = text || '';
    box.hidden = !text;
    input.setAttribute('aria-invalid', text ? 'true' : 'false');
  }

  function wireSettingsDialog() {
    const dialog = byId('einstellungen-dialog');
    const button = byId('einstellungen-knopf');
    const status = byId('einstellungen-status');
    button.hidden = false;
    button.addEventListener('click', () => {
      fillSettingsForm();
      status.textContent = '';
      fieldError('concurrency_limit', '');
      fieldError('minimum_pixels', '');
      dialog.showModal();
    });
    dialog.addEventListener('close', () => button.focus());
    // Enter in a field stores that field instead of closing the dialog.
    byId('einstellungen-formular').addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.target.tagName !== 'INPUT') return;
      event.preventDefault();
      event.target.dispatchEvent(new Event('change'));
    });

    const change = async (key, value) => {
      status.className = 'abschnitt-status';
      status.textContent = 'Wird gespeichert …';
      try {
        await app.saveSettings({ [key]: value });
        status.textContent = 'Gespeichert.';
        applyGlobalSettings();
      } catch (error) {
        status.className = 'abschnitt-status fehlerhaft';
        status.textContent = P.api.describe(error);
      }
    };
    for (const key of ['concurrency_limit', 'minimum_pixels']) {
      const input = byId('einstellung-' + key);
      input.addEventListener('change', () => {
        const text = input.value.trim();
        const number = Number(text);
        if (!/^\d+$/.test(text) || number < 1 || number > 100) {
          fieldError(key, 'Bitte eine ganze Zahl von 1 bis 100 eingeben.');
          return;
        }
        fieldError(key, '');
        change(key, number);
      });
    }
    const mode = byId('einstellung-future_duration_mode');
    mode.addEventListener('change', () => {
      if (DURATION_MODES.includes(mode.value)) change('future_duration_mode', mode.value);
    });
  }

  // ---- views -------------------------------------------------------------------

  function openTaskSettings(row) {
    P.taskActions.open(row, document.activeElement);
  }

  // A table that stores its layout in the view settings and whose rows open
  // the task's analysis settings where that makes sense.
  function makeTable(box, rows, options) {
    return new P.DataTable(box, rows, Object.assign({
      state: app.tableState(options.name),
      concurrencyLimit: app.concurrencyLimit(),
      onStateChange: (state) => app.saveTableState(options.name, state),
    }, options));
  }
  app.makeTable = makeTable;

  // The part of a view that a preset stores and brings back.
  function presetAdapter(name) {
    const view = VIEWS[name];
    if (view.timeline) {
      return {
        getState: () => (P.timeline ? { timeline: P.timeline.getState(name), schalter: P.timeline.getSwitches(name) } : { timeline: {} }),
        applyState: (state) => {
          if (!isObject(state.timeline) || !P.timeline) return false;
          P.timeline.setState(name, state.timeline);
          if (isObject(state.schalter)) P.timeline.setSwitches(name, state.schalter);
          app.saveTimelineState(name, state.timeline).catch((error) => app.notify(P.api.describe(error), 'fehler'));
          return true;
        },
      };
    }
    return {
      getState: () => {
        const table = app.tables[name];
        const state = { table: table ? table.getState() : app.tableState(view.table) };
        if (name === 'optimization' && P.optimization.current) state.scenario = P.optimization.current;
        return state;
      },
      applyState: async (state) => {
        if (!isObject(state.table)) return false;
        if (name === 'optimization' && typeof state.scenario === 'string') await P.optimization.choose(state.scenario);
        const table = app.tables[name];
        if (!table) return false;
        table.setState(state.table);
        app.saveTableState(view.table, table.getState());
        if (name === 'rename' && P.windowsCatalog) P.windowsCatalog.sync();
        return true;
      },
    };
  }

  async function buildTableView(name, view, section) {
    const box = section.querySelector('.tabellen-platz');
    app.fillDownloads(section.querySelector('.downloads'), view.exportName);
    let rows;
    try {
      rows = await app.rows(view.exportName);
    } catch (error) {
      box.textContent = '';
      box.appendChild(P.element('p', 'fehler',
        'Die Datei data/' + view.exportName + '.json konnte nicht geladen werden (' + error.message + ').'));
      return;
    }
    const table = makeTable(box, rows, {
      name: view.table,
      columns: P.COLUMNS[view.exportName],
      concurrencyKey: view.concurrencyKey || null,
      onRowActivate: view.editable ? openTaskSettings : undefined,
    });
    app.registerTable(name, table);
  }

  function buildView(name) {
    if (built.has(name)) return built.get(name);
    const view = VIEWS[name];
    const section = byId('ansicht-' + name);
    section.dataset.status = 'laden';
    let work;
    if (view.timeline) {
      work = P.timeline.render(section, name);
    } else if (name === 'optimization') {
      work = P.optimization.init(section, app.manifest);
    } else if (name === 'rename') {
      work = P.windowsCatalog.init(section);
    } else {
      work = buildTableView(name, view, section);
    }
    const done = Promise.resolve(work).catch((error) => {
      const box = P.element('p', 'fehler', 'Diese Ansicht konnte nicht aufgebaut werden (' + error.message + ').');
      section.appendChild(box);
    }).then(() => {
      P.viewPresets.render(section.querySelector('.vorlagen'), name, presetAdapter(name));
      section.dataset.status = 'bereit';
    });
    built.set(name, done);
    return done;
  }

  function wireTabs() {
    const tabs = Array.from(document.querySelectorAll('#ansichten [role=tab]'));
    for (const tab of tabs) {
      tab.addEventListener('click', () => app.showView(tab.dataset.view));
      tab.addEventListener('keydown', (event) => {
        const index = tabs.indexOf(tab);
        let next = -1;
        if (event.key === 'ArrowRight') next = (index + 1) % tabs.length;
        else if (event.key === 'ArrowLeft') next = (index - 1 + tabs.length) % tabs.length;
        else if (event.key === 'Home') next = 0;
        else if (event.key === 'End') next = tabs.length - 1;
        if (next < 0) return;
        event.preventDefault();
        app.showView(tabs[next].dataset.view, true);
      });
    }
    window.addEventListener('hashchange', () => app.showView(location.hash.slice(1)));
  }

  async function loadSettings() {
    try {
      const stored = await P.loadJson('data/ui-settings.json');
      if (isObject(stored)) app.settings = Object.assign({}, DEFAULT_SETTINGS, stored);
    } catch (error) {
      // A missing or damaged copy only means the defaults; the next scan rewrites it.
      app.settings = Object.assign({}, DEFAULT_SETTINGS);
    }
  }

  // Every export set a scan writes; the Z-Cron plan exists only with an
  // enabled Z-Cron job.
  const FILE_EXPORTS = [
    ['aufgaben', 'Aufgaben'], ['zeitplan', 'Zeitplan – künftige Läufe'], ['verlauf', 'Verlauf – vergangene Läufe'],
    ['dauerstatistik', 'Dauerstatistik'], ['konfliktzeitraeume', 'Konfliktzeiträume'],
    ['optimierungsplan-spitze', 'Optimierung: Spitze minimieren'],
    ['optimierungsplan-gleichmaessig', 'Optimierung: möglichst gleichmäßig verteilen'],
    ['optimierungsplan-zcron', 'Optimierung: Abstand zu Z-Cron (nur mit aktivem Z-Cron-Auftrag)'],
    ['windows-aufgaben-umbenennen', 'Windows-Aufgaben'],
  ];

  // Opened from the file system the browser lets the page read no data file
  // and reach no server, so it asks for nothing (no failed request in the
  // console) and offers what works anyway: the export files as downloads.
  function showFileMode() {
    byId('ladehinweis').hidden = true;
    const box = byId('fehler');
    box.textContent = '';
    box.removeAttribute('role');
    box.className = 'dateimodus';
    box.appendChild(P.element('h2', '', 'Der Bericht ist als Datei geöffnet.'));
    box.appendChild(P.element('p', '',
      'Tabellen, Zeitleisten, Suche, Filter, Vorlagen und Änderungen an Aufgaben brauchen den lokalen Webserver ' +
      'von Planwarte: Eine als Datei geöffnete Seite darf im Browser keine Daten nachladen und nichts speichern. ' +
      'Öffnen Sie den Bericht im Programmfenster oder mit „planwarte --serve --open“.'));
    box.appendChild(P.element('p', '', 'Die Exportdateien dieser Erfassung lassen sich auch so öffnen oder herunterladen:'));
    for (const [name, title] of FILE_EXPORTS) {
      box.appendChild(P.element('h3', '', title));
      const links = P.element('div', 'downloads');
      app.fillDownloads(links, name);
      box.appendChild(links);
    }
    box.hidden = false;
    document.body.dataset.status = 'datei';
  }

  async function start() {
    showLogo();
    if (location.protocol === 'file:') {
      showFileMode();
      return;
    }
    let manifest;
    try {
      manifest = await P.loadJson('data/manifest.json');
      if (!isObject(manifest)) throw new Error('kein gültiger Bericht');
    } catch (error) {
      showLoadError(error);
      return;
    }
    app.manifest = manifest;
    await Promise.all([loadSettings(), P.viewPresets.load()]);
    renderHeader(manifest);
    if (P.rescan) P.rescan.init(manifest);
    limitHint();
    wireSettingsDialog();
    wireTabs();
    byId('ladehinweis').hidden = true;
    byId('ansichten').hidden = false;
    await app.showView(location.hash.slice(1));
    document.body.dataset.status = 'bereit';
  }

  start();
})(window.Planwarte);
