// Per-task analysis editors: one modal dialog with three forms that change the
// manual duration figures, the exclusion from the conflict check and the
// optimisation rule of a single task through the change API.
//
// The server answers a refused change with a plain HTTP error page that has
// no message, so every form checks its inputs here first, with the same
// German messages the server's validators use. The server stays the judge:
// whatever it still refuses is shown at the form that sent it.
'use strict';

(function (P) {
  const DURATION_FIELDS = [
    ['minimum_seconds', 'Minimum'],
    ['maximum_seconds', 'Maximum'],
    ['mean_seconds', 'Mittelwert'],
    ['median_seconds', 'Median'],
    ['p90_seconds', 'P90'],
  ];
  const LARGEST_DURATION_SECONDS = 31536000;
  const LONG_DURATION_SECONDS = 604800;
  const DEFAULT_PRIORITY = 3;
  const DEFAULT_MAX_SHIFT = 120;
  const LARGEST_MAX_SHIFT = 720;
  const CLOCK_FIELDS = [
    ['earliest', 'Frühester Start'],
    ['latest', 'Spätester Start'],
    ['quiet_from', 'Ruhezeit von'],
    ['quiet_to', 'Ruhezeit bis'],
  ];
  const PRIORITY_TEXTS = ['1 – höchste', '2', '3', '4', '5 – niedrigste'];

  const SAVED_TEXT = 'Gespeichert. Wirksam ab der nächsten Erfassung.';
  const UNCONFIRMED_TEXT = 'Die Laufzeiten wirken unplausibel und wurden nicht bestätigt';
  const CHECK_INPUT_TEXT = 'Nicht gespeichert: Bitte die markierten Angaben prüfen.';

  // kind → settings file and change route; the kind also names the event.
  const DOCUMENTS = {
    'duration-overrides': { file: 'duration-overrides.json', route: '/api/duration-overrides' },
    'conflict-exclusions': { file: 'conflict-exclusions.json', route: '/api/conflict-exclusions' },
    'optimization-rules': { file: 'optimization-rules.json', route: '/api/optimization-rules' },
  };

  // ---- Pure helpers ---------------------------------------------------------

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // Seconds typed by the user: digits with an optional decimal comma or point.
  // Gives null for anything else; the range is checked by the caller.
  function parseSeconds(text) {
    const trimmed = String(text === undefined || text === null ? '' : text).trim();
    if (!/^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/.test(trimmed)) return null;
    const value = Number(trimmed.replace(',', '.'));
    return Number.isFinite(value) ? value : null;
  }

  // A stored figure as a number: JSON numbers, and texts as the server reads them.
  function storedNumber(value) {
    if (typeof value === 'number') return Number.isFinite(value) ? value : null;
    if (typeof value === 'boolean') return value ? 1 : 0;
    if (typeof value === 'string') return parseSeconds(value);
    return null;
  }

  // The input text of a figure: at most three decimals, German decimal comma.
  function secondsInputText(value) {
    if (value === null || value === undefined || !Number.isFinite(value)) return '';
    return String(Math.round(value * 1000) / 1000).replace('.', ',');
  }

  function unit(count, one, many) {
    return count + ' ' + (count === 1 ? one : many);
  }

  // Readable form of a duration: "45 s", "1 Std. 5 Min. 3 s", "2 Tage 3 Std.".
  // Below a minute a tenth of a second is kept; above, whole seconds suffice.
  function durationText(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '';
    const tenths = Math.round(seconds * 10) / 10;
    if (tenths < 60) return String(tenths).replace('.', ',') + ' s';
    let rest = Math.round(seconds);
    const days = Math.floor(rest / 86400);
    rest -= days * 86400;
    const hours = Math.floor(rest / 3600);
    rest -= hours * 3600;
    const minutes = Math.floor(rest / 60);
    const secs = rest - minutes * 60;
    const parts = [];
    if (days) parts.push(unit(days, 'Tag', 'Tage'));
    if (hours) parts.push(hours + ' Std.');
    if (minutes) parts.push(minutes + ' Min.');
    if (secs) parts.push(secs + ' s');
    return parts.join(' ');
  }

  // The plausibility warnings of five figures, in the server's order and words.
  function durationWarnings(values) {
    const minimum = values.minimum_seconds;
    const maximum = values.maximum_seconds;
    const within = (value) => minimum <= value && value <= maximum;
    const warnings = [];
    if (minimum > maximum) warnings.push('Minimum ist größer als Maximum.');
    if (!within(values.mean_seconds)) warnings.push('Mittelwert liegt nicht zwischen Minimum und Maximum.');
    if (!within(values.median_seconds)) warnings.push('Median liegt nicht zwischen Minimum und Maximum.');
    if (!within(values.p90_seconds)) warnings.push('P90 liegt nicht zwischen Minimum und Maximum.');
    if (values.p90_seconds < values.median_seconds) warnings.push('P90 ist kleiner als der Median.');
    if (maximum > LONG_DURATION_SECONDS) warnings.push('Die maximale Dauer überschreitet sieben Tage.');
    return warnings;
  }

  // Checks the five typed figures. Gives {values, errors}: values holds every
  // figure that is valid, errors maps a field to its message.
  function checkDurations(texts) {
    const values = {};
    const errors = {};
    for (const [field] of DURATION_FIELDS) {
      const value = parseSeconds(texts[field]);
      if (value === null || value < 0 || value > LARGEST_DURATION_SECONDS) {
        errors[field] = 'Ungültiger Dauerwert: ' + field;
      } else {
        values[field] = value;
      }
    }
    return { values, errors };
  }

  function isClockTime(text) {
    return /^([01]\d|2[0-3]):[0-5]\d$/.test(text);
  }

  function wholeNumber(text) {
    const trimmed = String(text === undefined || text === null ? '' : text).trim();
    return /^[+-]?\d+$/.test(trimmed) ? Number(trimmed) : null;
  }

  // Checks a rule as typed (all values texts, `fixed` a boolean). Gives
  // {rule, errors}: the rule to send, and errors keyed by the field where the
  // user has to act. The messages are the server's.
  function checkRule(input) {
    const errors = {};
    const priority = wholeNumber(input.priority);
    const maxShift = wholeNumber(input.max_shift_minutes);
    if (priority === null) errors.priority = 'Priorität oder Verschiebung ist ungültig';
    else if (priority < 1 || priority > 5) errors.priority = 'Priorität muss zwischen 1 und 5 liegen';
    if (maxShift === null) errors.max_shift_minutes = 'Priorität oder Verschiebung ist ungültig';
    else if (maxShift < 0 || maxShift > LARGEST_MAX_SHIFT) {
      errors.max_shift_minutes = 'Maximale Verschiebung muss zwischen 0 und 720 Minuten liegen';
    }
    const clock = {};
    for (const [field, label] of CLOCK_FIELDS) {
      clock[field] = String(input[field] === undefined || input[field] === null ? '' : input[field]).trim();
      if (clock[field] !== '' && !isClockTime(clock[field])) errors[field] = 'Ungültige Uhrzeit: ' + label;
    }
    const pair = (first, second, message) => {
      if (clock[first] === '' && clock[second] !== '') errors[first] = errors[first] || message;
      if (clock[second] === '' && clock[first] !== '') errors[second] = errors[second] || message;
    };
    pair('earliest', 'latest', 'Frühester und spätester Start müssen gemeinsam gesetzt werden');
    pair('quiet_from', 'quiet_to', 'Beginn und Ende der Ruhezeit müssen gemeinsam gesetzt werden');
    const rule = {
      priority,
      earliest: clock.earliest,
      latest: clock.latest,
      quiet_from: clock.quiet_from,
      quiet_to: clock.quiet_to,
      max_shift_minutes: maxShift,
      fixed: input.fixed === true,
    };
    return { rule, errors };
  }

  function ruleSummary(rule) {
    if (!isObject(rule)) {
      return 'Keine Regel gespeichert – es gelten Priorität 3 und höchstens 120 Minuten Verschiebung.';
    }
    const parts = ['Priorität ' + rule.priority, 'höchstens ' + rule.max_shift_minutes + ' Min. Verschiebung'];
    if (rule.earliest && rule.latest) parts.push('Start ' + rule.earliest + '–' + rule.latest);
    if (rule.quiet_from && rule.quiet_to) parts.push('Ruhezeit ' + rule.quiet_from + '–' + rule.quiet_to);
    if (rule.fixed === true) parts.push('fest');
    return 'Gespeicherte Regel: ' + parts.join(' · ') + '.';
  }

  // ---- Data -------------------------------------------------------------------

  const store = {
    loading: null,
    statistics: new Map(), // task id → row of the duration statistics
    documents: {}, // kind → the whole settings document as the server last gave it
    problems: [], // German notes about files that could not be read
  };

  async function fetchJson(path) {
    const response = await fetch(path, { cache: 'no-store' });
    if (!response.ok) throw new Error('HTTP-Status ' + response.status);
    return response.json();
  }

  async function loadStatistics() {
    try {
      const rows = P.app && typeof P.app.rows === 'function'
        ? await P.app.rows('dauerstatistik')
        : await fetchJson('data/dauerstatistik.json');
      if (!Array.isArray(rows)) throw new Error('keine Liste');
      for (const row of rows) {
        if (isObject(row) && typeof row.task_id === 'string' && row.task_id !== '') store.statistics.set(row.task_id, row);
      }
    } catch (error) {
      store.problems.push('Die Dauerstatistik konnte nicht gelesen werden; Messwerte fehlen daher.');
    }
  }

  async function loadDocument(kind) {
    let doc = null;
    try {
      doc = await fetchJson('data/' + DOCUMENTS[kind].file);
    } catch (error) {
      store.problems.push('Die Datei ' + DOCUMENTS[kind].file + ' konnte nicht gelesen werden; sie wird beim ' +
        'ersten Speichern neu angelegt.');
    }
    if (!isObject(doc) || !isObject(doc.tasks)) doc = { version: 1, tasks: {} };
    store.documents[kind] = doc;
  }

  // Loads the statistics and the three settings files once; later answers of
  // the server replace the documents, so a reopened dialog shows what was saved.
  function load() {
    if (!store.loading) {
      store.loading = Promise.all([loadStatistics()].concat(Object.keys(DOCUMENTS).map(loadDocument)))
        .then(() => store);
    }
    return store.loading;
  }

  function adopt(kind, answer) {
    const doc = Object.assign({}, answer);
    delete doc.requires_rescan;
    if (!isObject(doc.tasks)) doc.tasks = {};
    store.documents[kind] = doc;
    return doc;
  }

  function taskEntry(kind, taskId) {
    const tasks = store.documents[kind] && store.documents[kind].tasks;
    return isObject(tasks) && Object.prototype.hasOwnProperty.call(tasks, taskId) ? tasks[taskId] : undefined;
  }

  // The measured figures of a task, or null when the last scan measured none.
  function measuredFigures(row) {
    if (!isObject(row)) return null;
    const figures = {};
    let found = false;
    for (const [field] of DURATION_FIELDS) {
      let value = storedNumber(row['measured_' + field]);
      if (value === null && row.origin === 'Gemessen') value = storedNumber(row[field]);
      figures[field] = value;
      if (value !== null) found = true;
    }
    return found ? figures : null;
  }

  function storedOverride(entry) {
    if (!isObject(entry)) return null;
    const source = Object.prototype.hasOwnProperty.call(entry, 'values') ? entry.values : entry;
    if (!isObject(source)) return null;
    const figures = {};
    for (const [field] of DURATION_FIELDS) figures[field] = storedNumber(source[field]);
    const manual = Array.isArray(entry.manual_fields) ? entry.manual_fields : [];
    return { figures, manual };
  }

  // ---- DOM helpers ----------------------------------------------------------

  function el(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'className') node.className = value;
      else if (name === 'text') node.textContent = value;
      else node.setAttribute(name, value === true ? '' : value);
    }
    for (const child of [].concat(children || [])) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  function describedBy(input, id, on) {
    const ids = (input.getAttribute('aria-describedby') || '').split(/\s+/).filter((item) => item && item !== id);
    if (on) ids.push(id);
    if (ids.length) input.setAttribute('aria-describedby', ids.join(' '));
    else input.removeAttribute('aria-describedby');
  }

  // Shows or clears the error of one control; the text sits below the field and
  // is part of the control's description.
  const errorNotes = new WeakMap(); // control → the paragraph that shows its error

  function showFieldError(control, message) {
    const note = errorNotes.get(control);
    if (message) {
      control.setAttribute('aria-invalid', 'true');
      note.textContent = message;
      note.hidden = false;
    } else {
      control.removeAttribute('aria-invalid');
      note.textContent = '';
      note.hidden = true;
    }
    describedBy(control, note.id, Boolean(message));
  }

  function fieldError(control) {
    const note = el('p', { id: control.id + '-fehler', className: 'feldfehler', hidden: true });
    errorNotes.set(control, note);
    return note;
  }

  function setStatus(form, kind, text) {
    const line = form.querySelector('.abschnitt-status');
    line.setAttribute('role', kind === 'fehler' ? 'alert' : 'status');
    line.dataset.art = kind;
    line.classList.toggle('fehlerhaft', kind === 'fehler');
    line.textContent = text;
  }

  function buttonRow(buttons) {
    return el('div', { className: 'formular-knoepfe' }, buttons);
  }

  function statusLine() {
    return el('p', { className: 'abschnitt-status', role: 'status' });
  }

  function requireRescan() {
    // With the scan note on the page, the event below tells it what changed.
    if (P.rescan) return;
    if (P.app && typeof P.app.requireRescan === 'function') P.app.requireRescan();
  }

  // Sends one change for a form: buttons off and aria-busy while it runs, the
  // answer kept as the current document, the outcome in the form's status line.
  async function send(form, kind, taskId, body, onSaved) {
    if (form.getAttribute('aria-busy') === 'true') return false;
    const focused = document.activeElement;
    const buttons = Array.from(form.querySelectorAll('button'));
    form.setAttribute('aria-busy', 'true');
    for (const button of buttons) button.disabled = true;
    setStatus(form, 'laeuft', 'Wird gespeichert …');
    let saved = false;
    try {
      const answer = await P.api.post(DOCUMENTS[kind].route, Object.assign({ task_id: taskId }, body));
      const doc = adopt(kind, answer);
      onSaved(doc);
      setStatus(form, 'ok', SAVED_TEXT);
      saved = true;
      if (answer.requires_rescan === true) requireRescan();
      document.dispatchEvent(new CustomEvent('planwarte:analyseeinstellungen', {
        detail: { kind, taskId, document: doc },
      }));
    } catch (error) {
      setStatus(form, 'fehler', P.api.describe(error));
    } finally {
      form.removeAttribute('aria-busy');
      for (const button of buttons) button.disabled = false;
      // A disabled button drops the focus; give it back if nothing else took it.
      const active = document.activeElement;
      if (focused && form.contains(focused) && (active === document.body || active === null ||
        (shell && active === shell.dialog))) {
        focused.focus();
      }
    }
    return saved;
  }

  // ---- Form: duration figures ----------------------------------------------

  function durationForm(taskId) {
    const row = store.statistics.get(taskId);
    const measured = measuredFigures(row);
    const form = el('form', { id: 'dauer-formular', className: 'analyse-formular', novalidate: true });
    const inputs = {};
    const outputs = {};
    const manual = {};
    let warningsShown = [];

    const origin = el('span', { className: 'herkunft' });
    const samples = el('span', { className: 'messungen' });
    const separator = el('span', { 'aria-hidden': 'true', text: ' · ' });
    const grid = el('div', { className: 'dauer-raster' }, [
      el('span', { className: 'raster-kopf', 'aria-hidden': 'true' }),
      el('span', { className: 'raster-kopf', 'aria-hidden': 'true', text: 'Sekunden' }),
      el('span', { className: 'raster-kopf', 'aria-hidden': 'true', text: 'Lesbar' }),
      el('span', { className: 'raster-kopf', 'aria-hidden': 'true' }),
    ]);
    for (const [field, label] of DURATION_FIELDS) {
      const id = 'dauer-' + field;
      inputs[field] = el('input', {
        id, name: field, type: 'text', inputmode: 'decimal', autocomplete: 'off', spellcheck: 'false',
        className: 'eingabe zahl-eingabe', 'aria-describedby': id + '-lesbar',
      });
      outputs[field] = el('output', { id: id + '-lesbar', for: id, className: 'lesbar' });
      manual[field] = el('input', {
        id: id + '-manuell', name: 'manual-' + field, type: 'checkbox', 'aria-label': label + ' von Hand gesetzt',
      });
      grid.append(
        el('label', { for: id, className: 'feldname', text: label }),
        inputs[field],
        outputs[field],
        el('label', { className: 'haken klein' }, [manual[field], el('span', { text: 'von Hand gesetzt' })]),
        fieldError(inputs[field]),
      );
    }

    const warningList = el('ul', { className: 'warnliste' });
    const accept = el('input', { id: 'dauer-accept_warnings', name: 'accept_warnings', type: 'checkbox' });
    const warningBox = el('div', { className: 'warnbox', id: 'dauer-hinweise', hidden: true }, [
      el('p', { className: 'warnbox-titel', text: 'Plausibilitätshinweise' }),
      warningList,
      el('label', { className: 'haken' }, [accept, el('span', { text: 'Hinweise geprüft – trotzdem speichern' })]),
      fieldError(accept),
    ]);

    const save = el('button', { type: 'submit', className: 'knopf primaer', text: 'Dauerwerte speichern' });
    const reset = el('button', { type: 'button', className: 'knopf', text: 'Auf Messwerte zurücksetzen' });

    form.append(
      el('fieldset', {}, [
        el('legend', { text: 'Dauerwerte' }),
        el('p', { className: 'formular-info' }, ['Herkunft: ', origin, separator, samples]),
        el('p', { className: 'formular-hinweis', text: 'Angaben in Sekunden, mit Dezimalkomma oder -punkt. ' +
          'Gespeicherte Dauerwerte ersetzen alle fünf Messwerte; „von Hand gesetzt“ merkt sich, welche Werte ' +
          'Sie geändert haben.' }),
        grid,
        warningBox,
      ]),
      buttonRow([save, reset]),
      statusLine(),
    );

    function showOrigin() {
      const stored = taskEntry('duration-overrides', taskId) !== undefined;
      const count = isObject(row) ? Number(row.sample_count) || 0 : 0;
      if (!stored && count === 0 && !measured) {
        // Nothing measured and nothing set: there is no origin to name yet.
        origin.textContent = 'keine Messwerte vorhanden';
        separator.hidden = true;
        samples.textContent = '';
        return;
      }
      const current = stored ? 'Manuell angepasst' : 'Gemessen';
      const lastScan = isObject(row) && typeof row.origin === 'string' ? row.origin : 'Gemessen';
      origin.textContent = current + (current !== lastScan ? ' (ab der nächsten Erfassung)' : '');
      separator.hidden = false;
      samples.textContent = count === 0 ? 'keine Messungen' : unit(count, 'Messung', 'Messungen');
    }

    function fill(figures, manualFields) {
      for (const [field] of DURATION_FIELDS) {
        inputs[field].value = figures ? secondsInputText(figures[field]) : '';
        manual[field].checked = manualFields.includes(field);
        showFieldError(inputs[field], '');
      }
      accept.checked = false;
      showFieldError(accept, '');
      update();
    }

    // Readable forms and warnings follow every keystroke.
    function update() {
      const texts = {};
      for (const [field] of DURATION_FIELDS) {
        texts[field] = inputs[field].value;
        const value = parseSeconds(inputs[field].value);
        outputs[field].textContent = value === null || value < 0 || value > LARGEST_DURATION_SECONDS
          ? (inputs[field].value.trim() === '' ? '' : '–')
          : durationText(value);
      }
      const checked = checkDurations(texts);
      const warnings = Object.keys(checked.errors).length === 0 ? durationWarnings(checked.values) : [];
      if (warnings.join('\n') !== warningsShown.join('\n')) {
        // Confirmation covers the warnings the user saw, not later ones.
        accept.checked = false;
        showFieldError(accept, '');
        warningList.textContent = '';
        for (const text of warnings) warningList.append(el('li', { text }));
        warningsShown = warnings;
      }
      warningBox.hidden = warnings.length === 0;
      return { checked, warnings };
    }

    for (const [field] of DURATION_FIELDS) {
      inputs[field].addEventListener('input', () => {
        manual[field].checked = true;
        showFieldError(inputs[field], '');
        update();
      });
    }
    accept.addEventListener('change', () => showFieldError(accept, ''));

    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const { checked, warnings } = update();
      let first = null;
      for (const [field] of DURATION_FIELDS) {
        showFieldError(inputs[field], checked.errors[field] || '');
        if (checked.errors[field] && !first) first = inputs[field];
      }
      if (!first && warnings.length && !accept.checked) {
        showFieldError(accept, UNCONFIRMED_TEXT);
        first = accept;
      }
      if (first) {
        setStatus(form, 'fehler', CHECK_INPUT_TEXT);
        first.focus();
        return;
      }
      const manualFields = DURATION_FIELDS.map(([field]) => field).filter((field) => manual[field].checked);
      const body = { action: 'set', values: checked.values, manual_fields: manualFields };
      if (warnings.length) body.accept_warnings = true;
      send(form, 'duration-overrides', taskId, body, showOrigin);
    });

    reset.addEventListener('click', () => {
      send(form, 'duration-overrides', taskId, { action: 'reset' }, () => {
        fill(measured, []);
        showOrigin();
      });
    });

    const stored = storedOverride(taskEntry('duration-overrides', taskId));
    if (stored) fill(stored.figures, stored.manual);
    else fill(measured, []);
    showOrigin();
    return form;
  }

  // ---- Form: conflict check -------------------------------------------------

  function exclusionForm(taskId) {
    const form = el('form', { id: 'ausnahme-formular', className: 'analyse-formular', novalidate: true });
    const excluded = el('input', {
      id: 'ausnahme-excluded', name: 'excluded', type: 'checkbox', 'aria-describedby': 'ausnahme-erklaerung',
    });
    excluded.checked = taskEntry('conflict-exclusions', taskId) === true;
    form.append(
      el('fieldset', {}, [
        el('legend', { text: 'Konfliktprüfung' }),
        el('label', { className: 'haken' }, [excluded, el('span', { text: 'Von der Konfliktprüfung ausnehmen' })]),
        el('p', { id: 'ausnahme-erklaerung', className: 'formular-hinweis', text: 'Die Läufe dieser Aufgabe ' +
          'zählen dann weder bei der Gleichzeitigkeit noch bei den Konfliktzeiträumen mit. In allen Tabellen ' +
          'bleibt die Aufgabe sichtbar und ist als „Ausgenommen“ markiert.' }),
      ]),
      buttonRow([el('button', { type: 'submit', className: 'knopf primaer', text: 'Speichern' })]),
      statusLine(),
    );
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      send(form, 'conflict-exclusions', taskId, { excluded: excluded.checked }, (doc) => {
        excluded.checked = isObject(doc.tasks) && doc.tasks[taskId] === true;
      });
    });
    return form;
  }

  // ---- Form: optimisation rule ----------------------------------------------

  function ruleForm(taskId) {
    const form = el('form', { id: 'regel-formular', className: 'analyse-formular', novalidate: true });
    const controls = {};
    const summary = el('p', { className: 'formular-info regel-stand' });

    function field(name, label, control, hint) {
      control.id = 'regel-' + name;
      control.name = name;
      controls[name] = control;
      if (hint) describedBy(control, control.id + '-hinweis', true);
      return el('div', { className: 'feld' }, [
        el('label', { for: control.id, text: label }),
        control,
        hint ? el('p', { id: control.id + '-hinweis', className: 'feldhinweis', text: hint }) : null,
        fieldError(control),
      ]);
    }

    function clockInput() {
      return el('input', {
        type: 'text', className: 'eingabe uhrzeit', placeholder: 'hh:mm', inputmode: 'numeric',
        autocomplete: 'off', spellcheck: 'false',
      });
    }

    const priority = el('select', { className: 'eingabe' },
      PRIORITY_TEXTS.map((text, index) => el('option', { value: String(index + 1), text })));
    const maxShift = el('input', {
      type: 'text', className: 'eingabe zahl-eingabe kurz', inputmode: 'numeric', autocomplete: 'off',
    });
    const fixed = el('input', { id: 'regel-fixed', name: 'fixed', type: 'checkbox' });
    controls.fixed = fixed;

    const save = el('button', { type: 'submit', className: 'knopf primaer', text: 'Regel speichern' });
    const remove = el('button', { type: 'button', className: 'knopf', text: 'Regel entfernen' });

    form.append(
      el('fieldset', {}, [
        el('legend', { text: 'Optimierungsregel' }),
        summary,
        el('div', { className: 'regel-raster' }, [
          field('priority', 'Priorität', priority, '1 wird zuerst eingeplant und am wenigsten verschoben, ' +
            '5 zuletzt.'),
          field('max_shift_minutes', 'Maximale Verschiebung (Min.)', maxShift, '0 bis 720 Minuten.'),
          field('earliest', 'Frühester Start', clockInput()),
          field('latest', 'Spätester Start', clockInput()),
          field('quiet_from', 'Ruhezeit von', clockInput()),
          field('quiet_to', 'Ruhezeit bis', clockInput()),
        ]),
        el('p', { className: 'formular-hinweis', text: 'Uhrzeiten als hh:mm, zum Beispiel 07:30. Beide Zeitfenster ' +
          'gelten einschließlich ihrer Grenzen und dürfen über Mitternacht reichen (22:00 bis 06:00). In der ' +
          'Ruhezeit beginnt kein verschobener Lauf.' }),
        el('label', { className: 'haken' }, [fixed, el('span', { text: 'Termine nicht verschieben (fest)' })]),
      ]),
      buttonRow([save, remove]),
      statusLine(),
    );

    function fill(rule) {
      const source = isObject(rule) ? rule : {};
      priority.value = String(source.priority === undefined ? DEFAULT_PRIORITY : source.priority);
      if (priority.value === '') priority.value = String(DEFAULT_PRIORITY);
      maxShift.value = String(source.max_shift_minutes === undefined ? DEFAULT_MAX_SHIFT : source.max_shift_minutes);
      for (const [name] of CLOCK_FIELDS) controls[name].value = typeof source[name] === 'string' ? source[name] : '';
      fixed.checked = source.fixed === true;
      for (const name of ['priority', 'max_shift_minutes'].concat(CLOCK_FIELDS.map(([key]) => key))) {
        showFieldError(controls[name], '');
      }
      summary.textContent = ruleSummary(rule);
    }

    for (const name of ['priority', 'max_shift_minutes'].concat(CLOCK_FIELDS.map(([key]) => key))) {
      controls[name].addEventListener(name === 'priority' ? 'change' : 'input', () => {
        showFieldError(controls[name], '');
        // A partner left empty is only wrong while the other is set.
        const partner = { earliest: 'latest', latest: 'earliest', quiet_from: 'quiet_to', quiet_to: 'quiet_from' }[name];
        if (partner && controls[partner].value.trim() === '' && controls[name].value.trim() === '') {
          showFieldError(controls[partner], '');
        }
      });
    }

    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const input = { fixed: fixed.checked };
      for (const name of ['priority', 'max_shift_minutes'].concat(CLOCK_FIELDS.map(([key]) => key))) {
        input[name] = controls[name].value;
      }
      const { rule, errors } = checkRule(input);
      let first = null;
      for (const name of ['priority', 'max_shift_minutes'].concat(CLOCK_FIELDS.map(([key]) => key))) {
        showFieldError(controls[name], errors[name] || '');
        if (errors[name] && !first) first = controls[name];
      }
      if (first) {
        setStatus(form, 'fehler', CHECK_INPUT_TEXT);
        first.focus();
        return;
      }
      send(form, 'optimization-rules', taskId, { action: 'set', rule }, (doc) => {
        const stored = isObject(doc.tasks) ? doc.tasks[taskId] : undefined;
        summary.textContent = ruleSummary(stored);
        for (const [name] of CLOCK_FIELDS) controls[name].value = rule[name];
      });
    });

    remove.addEventListener('click', () => {
      send(form, 'optimization-rules', taskId, { action: 'reset' }, () => fill(undefined));
    });

    fill(taskEntry('optimization-rules', taskId));
    return form;
  }

  // ---- The dialog -----------------------------------------------------------

  let shell = null; // the dialog's lasting nodes, built on first use
  let opener = null;
  let generation = 0; // ignores a slow load for a task that is no longer shown

  function focusables() {
    return P.focusableIn(shell.dialog);
  }

  function onKeyDown(event) {
    if (isOpen()) P.modalKeyDown(event, shell.dialog, close);
  }

  // Focus that leaves the open dialog by any other way comes straight back.
  function onFocusIn(event) {
    if (isOpen() && !shell.dialog.contains(event.target)) {
      const nodes = focusables();
      (nodes[0] || shell.dialog).focus();
    }
  }

  function buildShell() {
    const title = el('h2', { id: 'analyse-dialog-titel', className: 'dialog-titel' });
    const subtitle = el('p', { id: 'analyse-dialog-untertitel', className: 'dialog-untertitel' });
    const body = el('div', { className: 'dialog-inhalt' });
    const closeButton = el('button', { type: 'button', className: 'knopf', text: 'Schließen' });
    const dialog = el('div', {
      id: 'analyse-dialog', className: 'dialog', role: 'dialog', 'aria-modal': 'true',
      'aria-labelledby': 'analyse-dialog-titel', 'aria-describedby': 'analyse-dialog-untertitel', tabindex: '-1',
    }, [
      el('div', { className: 'dialog-kopf' }, [title, subtitle]),
      body,
      el('div', { className: 'dialog-fuss' }, [
        el('p', { className: 'dialog-fusshinweis', text: 'Gespeicherte Änderungen wirken ab der nächsten ' +
          'Erfassung.' }),
        closeButton,
      ]),
    ]);
    const backdrop = el('div', { className: 'dialog-hintergrund', hidden: true }, dialog);
    closeButton.addEventListener('click', close);
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn);
    document.body.append(backdrop);
    return { backdrop, dialog, title, subtitle, body, closeButton };
  }

  function isOpen() {
    return shell !== null && !shell.backdrop.hidden;
  }

  function close() {
    if (!isOpen()) return;
    generation += 1;
    shell.backdrop.hidden = true;
    shell.body.textContent = '';
    document.body.classList.remove('dialog-offen');
    const target = opener;
    opener = null;
    if (target && target.isConnected && typeof target.focus === 'function') target.focus();
  }

  // Opens the editors for one task. Gives false, and shows nothing, for a row
  // without a task id: such rows have nothing the analysis could key on.
  function open(taskId, options) {
    const id = typeof taskId === 'string' ? taskId.trim() : '';
    if (id === '') return false;
    const settings = options || {};
    if (!shell) shell = buildShell();
    if (!isOpen()) {
      const active = document.activeElement;
      opener = settings.opener || (active && active !== document.body ? active : null);
    } else if (settings.opener) {
      opener = settings.opener;
    }
    const run = ++generation;
    const name = settings.name ? String(settings.name) : id;
    shell.title.textContent = 'Analyseeinstellungen – ' + name;
    shell.subtitle.textContent = (settings.source ? settings.source + ' · ' : '') + 'Aufgaben-ID: ' + id;
    shell.body.textContent = '';
    shell.body.append(el('p', { className: 'dialog-laden', text: 'Die Einstellungen werden geladen …' }));
    shell.dialog.dataset.status = 'laden';
    shell.dialog.dataset.taskId = id;
    shell.backdrop.hidden = false;
    document.body.classList.add('dialog-offen');
    shell.dialog.focus();

    load().then(() => {
      if (run !== generation) return;
      shell.body.textContent = '';
      if (store.problems.length) {
        shell.body.append(el('div', { className: 'warnbox dialog-problem', role: 'note' },
          store.problems.map((text) => el('p', { text }))));
      }
      shell.body.append(durationForm(id), exclusionForm(id), ruleForm(id));
      shell.body.scrollTop = 0;
      shell.dialog.dataset.status = 'bereit';
      const active = document.activeElement;
      if (active === shell.dialog || active === document.body || !shell.dialog.contains(active)) {
        const first = focusables().find((node) => shell.body.contains(node));
        if (first) first.focus();
      }
    }).catch(() => {
      if (run !== generation) return;
      store.loading = null;
      shell.body.textContent = '';
      shell.body.append(el('p', { className: 'feldfehler', role: 'alert',
        text: 'Die Einstellungen konnten nicht geladen werden. Bitte den Dialog schließen und erneut öffnen.' }));
      shell.dialog.dataset.status = 'fehler';
    });
    return true;
  }

  P.taskSettings = {
    open,
    close,
    isOpen,
    // Promise of {statistics, documents}; documents hold the server's latest answers.
    load,
    // Pure checks, shared with the browser tests.
    parseSeconds,
    durationText,
    durationWarnings,
    checkDurations,
    checkRule,
  };
})(window.Planwarte = window.Planwarte || {});
