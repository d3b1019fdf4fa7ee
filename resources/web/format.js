// Shared building blocks of the report page: German column labels, the
// columns of each export set, loading the data files, value and number
// formatting, the element helper and the export download links.
'use strict';

(function (P) {
  // German heading of every column key that an export set or its JSON rows carry.
  const LABELS = {
    enabled: 'Aktiv',
    source: 'Quelle',
    name: 'Name',
    status: 'Status',
    schedule: 'Zeitplan',
    trigger_type: 'Auslöserart',
    next_run: 'Nächster Lauf',
    last_run: 'Letzter Lauf',
    last_result: 'Letztes Ergebnis',
    calls_per_day: 'Aufrufe pro Tag',
    conflict_check: 'Konfliktprüfung',
    optimization_rule: 'Optimierungsregel',
    action: 'Aktion',
    path: 'Pfad',
    description: 'Beschreibung',
    owner: 'Besitzer',
    task_id: 'Aufgaben-ID',
    folder: 'Ordner',
    created: 'Erstellt',
    missed_runs: 'Verpasste Läufe',
    full_name: 'Vollständiger Name',
    rename_action: 'Umbenennen',
    start: 'Start',
    in_seconds: 'Beginnt in',
    minimum_duration_seconds: 'Dauer Minimum',
    maximum_duration_seconds: 'Dauer Maximum',
    average_duration_seconds: 'Dauer Mittelwert',
    median_duration_seconds: 'Dauer Median',
    p90_duration_seconds: 'Dauer P90',
    concurrency_count: 'Gleichzeitig',
    concurrency_at: 'Gleichzeitig um',
    concurrency_tasks: 'Gleichzeitige Aufgaben',
    task_name: 'Aufgabe',
    trigger: 'Auslöser',
    note: 'Hinweis',
    trigger_index: 'Auslöser-Nr.',
    trigger_id: 'Auslöser-ID',
    trigger_boundary: 'Auslöser-Startgrenze',
    end: 'Ende',
    duration_seconds: 'Dauer',
    result: 'Ergebnis',
    result_code: 'Ergebniscode',
    details: 'Details',
    precision: 'Genauigkeit',
    minimum_seconds: 'Minimum',
    maximum_seconds: 'Maximum',
    mean_seconds: 'Mittelwert',
    median_seconds: 'Median',
    p90_seconds: 'P90',
    sample_count: 'Messungen',
    origin: 'Herkunft',
    plausibility_warning: 'Plausibilitätshinweis',
    area: 'Bereich',
    peak_count: 'Spitze',
    peak_at: 'Spitze um',
    run_count: 'Läufe',
    sources: 'Quellen',
    tasks: 'Aufgaben',
    peak_tasks: 'Aufgaben zur Spitze',
    task_items: 'Aufgabeneinträge',
    date: 'Datum',
    original_start: 'Ursprünglicher Start',
    proposed_start: 'Vorgeschlagener Start',
    shift_minutes: 'Versatz (Min.)',
    estimated_duration_seconds: 'Geschätzte Dauer',
    duration_basis: 'Dauergrundlage',
    original_concurrency: 'Gleichzeitig vorher',
    proposed_concurrency: 'Gleichzeitig nachher',
    zcron_conflict_before: 'Z-Cron-Konflikt vorher',
    zcron_conflict_after: 'Z-Cron-Konflikt nachher',
    priority: 'Priorität',
    constraint: 'Bedingung',
    scenario: 'Szenario',
    apply_action: 'Übernahme',
    forecast_occurrences: 'Künftige Läufe',
    forecast_days: 'Vorschautage',
    conflict_excluded: 'Von Konfliktprüfung ausgenommen',
    manual_fields: 'Manuell gesetzt',
    measured_minimum_seconds: 'Gemessenes Minimum',
    measured_maximum_seconds: 'Gemessenes Maximum',
    measured_mean_seconds: 'Gemessener Mittelwert',
    measured_median_seconds: 'Gemessener Median',
    measured_p90_seconds: 'Gemessenes P90',
  };

  // Columns of each export set, in the order of its CSV and spreadsheet files.
  const EXPORT_COLUMNS = {
    aufgaben: ['enabled', 'source', 'name', 'status', 'schedule', 'trigger_type', 'next_run', 'last_run',
      'last_result', 'calls_per_day', 'conflict_check', 'optimization_rule', 'action', 'path',
      'description', 'owner', 'task_id'],
    'windows-aufgaben-umbenennen': ['folder', 'name', 'status', 'trigger_type', 'schedule', 'next_run',
      'last_run', 'last_result', 'calls_per_day', 'enabled', 'owner', 'created', 'missed_runs', 'action',
      'description', 'full_name', 'task_id', 'rename_action'],
    zeitplan: ['start', 'in_seconds', 'minimum_duration_seconds', 'maximum_duration_seconds',
      'average_duration_seconds', 'median_duration_seconds', 'p90_duration_seconds', 'concurrency_count',
      'concurrency_at', 'concurrency_tasks', 'conflict_check', 'source', 'task_name', 'trigger', 'action',
      'note', 'task_id', 'trigger_index', 'trigger_id', 'trigger_boundary'],
    verlauf: ['start', 'end', 'duration_seconds', 'concurrency_count', 'concurrency_at', 'concurrency_tasks',
      'conflict_check', 'source', 'task_name', 'result', 'result_code', 'details', 'precision', 'task_id'],
    dauerstatistik: ['source', 'task_name', 'minimum_seconds', 'maximum_seconds', 'mean_seconds',
      'median_seconds', 'p90_seconds', 'sample_count', 'origin', 'plausibility_warning', 'conflict_check',
      'task_id'],
    konfliktzeitraeume: ['area', 'start', 'end', 'duration_seconds', 'peak_count', 'peak_at', 'run_count',
      'sources', 'tasks', 'peak_tasks'],
    optimierungsplan: ['date', 'original_start', 'proposed_start', 'shift_minutes',
      'estimated_duration_seconds', 'duration_basis', 'original_concurrency', 'proposed_concurrency',
      'zcron_conflict_before', 'zcron_conflict_after', 'priority', 'status', 'source', 'task_name', 'trigger',
      'constraint', 'task_id', 'scenario', 'trigger_index', 'trigger_id', 'trigger_boundary', 'apply_action'],
  };

  // The task first: a run table is read row by row as "which task, when",
  // and the name must be in view without scrolling sideways.
  function taskFirst(columns) {
    return ['task_name', ...columns.filter((key) => key !== 'task_name')];
  }

  // Default column order of each table on the page. The exports keep theirs.
  const COLUMNS = Object.assign({}, EXPORT_COLUMNS, {
    zeitplan: taskFirst(EXPORT_COLUMNS.zeitplan),
    verlauf: taskFirst(EXPORT_COLUMNS.verlauf),
    optimierungsplan: taskFirst(EXPORT_COLUMNS.optimierungsplan),
  });

  const EXPORT_FORMATS = ['json', 'csv', 'txt', 'xml', 'ods', 'xls'];

  // Keys whose values are the program's ISO date-times or dates; other texts
  // that look like dates (the verbatim trigger start boundary) stay as they are.
  const DATE_KEYS = new Set(['start', 'end', 'next_run', 'last_run', 'concurrency_at', 'peak_at', 'date',
    'original_start', 'proposed_start', 'generated', 'created']);

  // Keys whose numbers are seconds of a duration or a wait: shown as h:mm:ss.
  const DURATION_KEYS = new Set(['in_seconds', 'minimum_duration_seconds', 'maximum_duration_seconds',
    'average_duration_seconds', 'median_duration_seconds', 'p90_duration_seconds', 'duration_seconds',
    'minimum_seconds', 'maximum_seconds', 'mean_seconds', 'median_seconds', 'p90_seconds',
    'estimated_duration_seconds', 'measured_minimum_seconds', 'measured_maximum_seconds',
    'measured_mean_seconds', 'measured_median_seconds', 'measured_p90_seconds']);

  // The states the Task Scheduler reports in English, as a German Windows names them.
  const TASK_STATES = {
    Ready: 'Bereit', Disabled: 'Deaktiviert', Running: 'Wird ausgeführt', Queued: 'In Warteschlange',
    Unknown: 'Unbekannt',
  };

  // Well-known accounts that task definitions name by SID, as a German Windows shows them.
  const WELL_KNOWN_SIDS = {
    'S-1-5-18': 'SYSTEM', 'S-1-5-19': 'LOKALER DIENST', 'S-1-5-20': 'NETZWERKDIENST',
    'S-1-1-0': 'Jeder', 'S-1-5-4': 'INTERAKTIV', 'S-1-5-6': 'DIENST', 'S-1-5-11': 'Authentifizierte Benutzer',
    'S-1-5-32-544': 'Administratoren', 'S-1-5-32-545': 'Benutzer', 'S-1-5-32-546': 'Gäste',
    'S-1-5-32-547': 'Hauptbenutzer', 'S-1-5-32-551': 'Sicherungs-Operatoren',
  };

  const NUMBER_FORMAT = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 3 });
  const ISO_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/;
  // Task registration dates come as Windows writes them, with up to seven
  // fraction digits and sometimes an offset; the page shows whole seconds.
  const ISO_DATE_TIME_FRACTION = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}:\d{2}:\d{2})\.\d+(Z|[+-]\d{2}:?\d{2})?$/;
  const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
  const SHORT_DECIMAL = /^(-?)(\d+)\.(\d{1,3})$/;

  P.LABELS = LABELS;
  P.COLUMNS = COLUMNS;
  P.EXPORT_COLUMNS = EXPORT_COLUMNS;
  P.DURATION_KEYS = DURATION_KEYS;
  P.EXPORT_FORMATS = EXPORT_FORMATS;
  P.DATE_KEYS = DATE_KEYS;

  P.label = function (key) {
    return Object.prototype.hasOwnProperty.call(LABELS, key) ? LABELS[key] : key;
  };

  // The JSON of a fetch under way; rejects with an Error whose message says what failed.
  P.readJsonResponse = async function (pending) {
    let response;
    try {
      response = await pending;
    } catch (error) {
      throw new Error('keine Verbindung');
    }
    if (!response.ok) {
      throw new Error('HTTP-Status ' + response.status);
    }
    try {
      return await response.json();
    } catch (error) {
      throw new Error('kein gültiges JSON');
    }
  };

  // Reads one data file as JSON, never from the browser's cache.
  P.loadJson = function (path) {
    return P.readJsonResponse(fetch(path, { cache: 'no-store' }));
  };

  P.isEmpty = function (value) {
    return value === null || value === undefined || value === '';
  };

  function groupDigits(digits) {
    if (digits.length <= 3) return digits;
    let result = '';
    let head = digits.length % 3 || 3;
    result = digits.slice(0, head);
    for (; head < digits.length; head += 3) result += '.' + digits.slice(head, head + 3);
    return result;
  }

  // German number text (decimal comma, dot grouping, at most three decimals).
  // Whole numbers and numbers with at most three decimals are built directly,
  // which is many times faster than Intl for the tens of thousands of cells
  // of a large table and gives the same text; everything else goes to Intl.
  function formatNumber(value) {
    if (Number.isInteger(value) && Math.abs(value) < 1e15) {
      if (value === 0) return Object.is(value, -0) ? '-0' : '0';
      const text = String(Math.abs(value));
      return (value < 0 ? '-' : '') + groupDigits(text);
    }
    if (Number.isFinite(value)) {
      const m = SHORT_DECIMAL.exec(String(value));
      if (m) return m[1] + groupDigits(m[2]) + ',' + m[3];
      return NUMBER_FORMAT.format(value);
    }
    return String(value);
  }

  // Display text of one cell: dates in German form, numbers with a decimal comma,
  // truth values as Ja/Nein, lists joined by commas.
  P.formatValue = function (key, value) {
    if (value === null || value === undefined || value === '') return '';
    if (typeof value === 'number') return DURATION_KEYS.has(key) ? formatDuration(value) : formatNumber(value);
    if (typeof value === 'boolean') return value ? 'Ja' : 'Nein';
    if (Array.isArray(value)) return value.map((item) => P.formatValue('', item)).join(', ');
    if (typeof value === 'object') return JSON.stringify(value);
    const text = String(value);
    if (DATE_KEYS.has(key)) {
      // Cheap shape check first; this runs for every cell of large date columns.
      if (text.length === 19 && text.charCodeAt(10) === 84 && ISO_DATE_TIME.test(text)) {
        return text.slice(8, 10) + '.' + text.slice(5, 7) + '.' + text.slice(0, 4) + ' ' + text.slice(11);
      }
      if (text.length === 10 && ISO_DATE.test(text)) {
        return text.slice(8, 10) + '.' + text.slice(5, 7) + '.' + text.slice(0, 4);
      }
      const m = text.length > 19 ? ISO_DATE_TIME_FRACTION.exec(text) : null;
      if (m && !m[5]) return m[3] + '.' + m[2] + '.' + m[1] + ' ' + m[4];
      // With an offset: the same moment on this computer's clock.
      const moment = m ? new Date(text) : null;
      if (moment && !Number.isNaN(moment.getTime())) {
        return twoDigits(moment.getDate()) + '.' + twoDigits(moment.getMonth() + 1) + '.' + moment.getFullYear() + ' ' +
          twoDigits(moment.getHours()) + ':' + twoDigits(moment.getMinutes()) + ':' + twoDigits(moment.getSeconds());
      }
    } else if (key === 'status' && Object.prototype.hasOwnProperty.call(TASK_STATES, text)) {
      return TASK_STATES[text];
    } else if (key === 'owner' && Object.prototype.hasOwnProperty.call(WELL_KNOWN_SIDS, text)) {
      return WELL_KNOWN_SIDS[text];
    } else if (key === 'result_code') {
      return resultCodeText(text);
    }
    return text;
  };

  // Windows reports a task's result as a 32-bit code in decimal; its tools
  // and every reference show such codes in hex (0x80070005 is "Zugriff
  // verweigert"), so they read that way here. Small numbers are a program's
  // own exit codes and stay decimal.
  const DECIMAL_CODE = /^-?\d{5,11}$/;
  function resultCodeText(text) {
    if (!DECIMAL_CODE.test(text)) return text;
    const value = Number(text);
    if (Math.abs(value) < 0x10000 || value < -0x80000000 || value > 0xFFFFFFFF) return text;
    return '0x' + (value >>> 0).toString(16).toUpperCase();
  }

  function twoDigits(number) {
    return number < 10 ? '0' + number : String(number);
  }

  // Seconds as h:mm:ss, rounded to whole seconds; hours grow past 24 (a
  // run that starts in three days "Beginnt in" 72:00:00).
  function formatDuration(seconds) {
    if (!Number.isFinite(seconds)) return String(seconds);
    const whole = Math.round(Math.abs(seconds));
    const hours = Math.floor(whole / 3600);
    const text = groupDigits(String(hours)) + ':' + twoDigits(Math.floor(whole / 60) % 60) + ':' + twoDigits(whole % 60);
    return seconds < 0 && whole > 0 ? '-' + text : text;
  }
  P.formatDuration = formatDuration;

  // A message of the scan with its counts grouped by thousands. Only whole
  // numbers that stand as a word and are followed by a word count (dates,
  // times, codes and paths hold dots, colons, letters or slashes next to
  // their digits, or lead with a zero, and stay as they are).
  const BARE_COUNT = /(^|[\s(])([1-9]\d{3,})(?=\s+\p{L})/gu;
  P.formatMessage = function (text) {
    return String(text).replace(BARE_COUNT, (match, before, digits) => before + groupDigits(digits));
  };

  P.element = function (tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = text;
    return node;
  };

  P.plural = function (count, one, many) {
    return formatNumber(count) + ' ' + (count === 1 ? one : many);
  };

  P.formatNumber = function (value) {
    return formatNumber(value);
  };

  // The six export files of one set as download links.
  P.downloadLinks = function (exportName) {
    const box = P.element('div', 'downloads');
    box.appendChild(P.element('span', 'downloads-titel', 'Herunterladen:'));
    for (const format of EXPORT_FORMATS) {
      const link = P.element('a', 'download', format.toUpperCase());
      link.href = 'data/' + encodeURIComponent(exportName) + '.' + format;
      link.setAttribute('download', exportName + '.' + format);
      link.title = exportName + '.' + format + ' herunterladen';
      link.dataset.format = format;
      box.appendChild(link);
    }
    return box;
  };
})(window.Planwarte);
