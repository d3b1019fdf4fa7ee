// "Windows-Einstellungen" of one task of the Windows task catalog: a modal
// editor that reads the task's live definition through the local web server,
// shows the fields a change may touch (description, enabled state, triggers,
// program actions, execution settings) or the whole task XML, and writes the
// change into the Windows Task Scheduler when the user confirms it with the
// task's full name. Only what differs from the state read is sent; the token
// of that state lets the server refuse a change to a task that was changed
// in the meantime.
'use strict';

(function (P) {
  const ROUTE = '/api/windows-task-settings';

  // The switches of the task's settings, in the order Windows shows them.
  const BOOLEANS = [
    ['allow_start_on_demand', 'Ausführung bei Bedarf zulassen'],
    ['start_when_available', 'Verpassten Start so bald wie möglich nachholen'],
    ['run_only_if_network_available', 'Nur starten, wenn eine Netzwerkverbindung besteht'],
    ['disallow_start_if_on_batteries', 'Nicht im Akkubetrieb starten'],
    ['stop_if_going_on_batteries', 'Beenden, wenn der Computer in den Akkubetrieb wechselt'],
    ['wake_to_run', 'Computer zum Ausführen reaktivieren'],
    ['run_only_if_idle', 'Nur starten, wenn der Computer im Leerlauf ist'],
    ['hidden', 'Ausgeblendet'],
    ['allow_hard_terminate', 'Beenden erzwingen, wenn die Aufgabe nicht auf Anforderung endet'],
  ];

  const POLICIES = [
    ['IgnoreNew', 'Keine neue Instanz starten'],
    ['Queue', 'Neue Instanz in die Warteschlange stellen'],
    ['Parallel', 'Neue Instanz parallel ausführen'],
    ['StopExisting', 'Laufende Instanz beenden'],
  ];

  // Field names the server's validation messages begin with, and the kind
  // of input each names; a refused field is marked where it was changed.
  const MESSAGE_FIELDS = [
    ['Triggerbeginn', 'start'],
    ['Triggerende', 'end'],
    ['Wiederholungsintervall', 'interval'],
    ['Eine Wiederholungsdauer', 'duration'],
    ['Wiederholungsdauer', 'duration'],
    ['Maximale Ausführungszeit', 'timeLimit'],
    ['Die Beschreibung', 'description'],
    ['Die Windows-Aufgabenpriorität', 'priority'],
    ['Die Regel für parallele', 'policy'],
    ['Programm-Aktion', 'command'],
  ];

  let counter = 0;

  function input(className, type) {
    const node = P.element(type === 'textarea' ? 'textarea' : 'input', 'eingabe' + (className ? ' ' + className : ''));
    if (type !== 'textarea') node.type = type || 'text';
    node.id = 'wae-feld-' + (counter += 1);
    node.autocomplete = 'off';
    node.spellcheck = false;
    return node;
  }

  // A label over its field, with an optional hint the field is described by.
  function field(labelText, control, hintText) {
    const box = P.element('div', 'feld');
    const label = P.element('label', '', labelText);
    label.htmlFor = control.id;
    box.append(label, control);
    if (hintText) {
      const hint = P.element('p', 'feldhinweis', hintText);
      hint.id = control.id + '-hinweis';
      control.setAttribute('aria-describedby', hint.id);
      box.appendChild(hint);
    }
    return box;
  }

  function checkbox(labelText, checked) {
    const label = P.element('label', 'haken');
    const box = P.element('input');
    box.type = 'checkbox';
    box.id = 'wae-feld-' + (counter += 1);
    box.checked = Boolean(checked);
    label.append(box, document.createTextNode(labelText));
    return { label, box };
  }

  function section(legendText) {
    const fieldset = P.element('fieldset', 'wae-abschnitt');
    fieldset.appendChild(P.element('legend', '', legendText));
    return fieldset;
  }

  function text(value) {
    return P.isEmpty(value) ? '' : String(value);
  }

  const editor = {
    shell: null,
    row: null,
    payload: null,
    controls: null,
    busy: false,
    loading: 0,

    build() {
      const shell = P.modalShell({ id: 'wae', className: 'wae', describedBy: 'wae-erklaerung' });
      const explanation = P.element('p', 'formular-hinweis',
        'Übernommen wird nur, was sich gegenüber dem gelesenen Stand ändert. Planwarte prüft die Änderung erst an ' +
        'einer deaktivierten Kopie, ersetzt dann die Aufgabe und stellt bei einem Fehler das Original wieder her. ' +
        'Windows fragt nach Administratorrechten.');
      explanation.id = 'wae-erklaerung';

      const modes = P.element('div', 'wae-modus');
      modes.setAttribute('role', 'radiogroup');
      modes.setAttribute('aria-label', 'Bearbeitungsart');
      const radios = {};
      for (const [value, label] of [['structured', 'Felder'], ['xml', 'XML']]) {
        const wrap = P.element('label', 'haken');
        const radio = P.element('input');
        radio.type = 'radio';
        radio.name = 'wae-modus';
        radio.value = value;
        radio.id = 'wae-modus-' + value;
        radio.addEventListener('change', () => this.setMode(value));
        wrap.append(radio, document.createTextNode(label));
        modes.appendChild(wrap);
        radios[value] = radio;
      }
      const form = P.element('div', 'wae-formular');
      const xmlBox = P.element('div', 'wae-xml');
      const xml = input('xml-text', 'textarea');
      xml.id = 'wae-xml-text';
      xml.rows = 18;
      xmlBox.appendChild(field('XML der Aufgabe', xml,
        'Die ganze Aufgabendefinition. Pfad, Ausführungskonto und Anmeldetyp bleiben; Windows prüft alles andere ' +
        'beim Probeimport.'));

      const confirm = input('', 'text');
      confirm.id = 'wae-bestaetigung';
      const confirmBox = field('Sicherheitsbestätigung', confirm);
      confirmBox.classList.add('bestaetigung');
      const expected = P.element('p', 'feldhinweis');
      expected.id = 'wae-bestaetigung-soll';
      const expectedText = P.element('code', 'soll-text');
      expected.append(document.createTextNode('Zur Bestätigung den vollständigen Aufgabennamen eingeben: '), expectedText);
      confirm.setAttribute('aria-describedby', expected.id);
      confirmBox.appendChild(expected);
      confirm.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          this.apply();
        }
      });

      const loading = P.element('p', 'dialog-laden');
      shell.body.append(explanation, loading, modes, form, xmlBox, confirmBox);
      const renameButton = shell.button('Umbenennen …', () => this.toRename());
      renameButton.dataset.aktion = 'umbenennen';
      const reloadButton = shell.button('Neu einlesen', () => this.read());
      reloadButton.dataset.aktion = 'neu-einlesen';
      const applyButton = shell.button('In Windows übernehmen', () => this.apply(), true);
      applyButton.dataset.aktion = 'uebernehmen';
      shell.button('Schließen', () => shell.close());
      this.parts = { explanation, loading, modes, radios, form, xmlBox, xml, confirm, confirmBox, expectedText,
        renameButton, reloadButton, applyButton };
      return shell;
    },

    open(row, options) {
      const settings = options || {};
      if (!this.shell) this.shell = this.build();
      this.row = row;
      const name = text(row.name) || text(row.task_id);
      this.shell.title.textContent = 'Windows-Einstellungen – ' + name;
      this.shell.subtitle.textContent = P.windowsTaskNames.fullNameOf(row) + ' · Aufgaben-ID: ' + text(row.task_id);
      this.parts.confirm.value = '';
      this.shell.showStatus('', []);
      this.shell.open(settings.opener, this.parts.reloadButton);
      this.read().then(() => {
        // Once the task is read, the editor starts at its first field.
        if (this.row === row && this.controls && this.payload && this.shell.isOpen() &&
            document.activeElement === this.parts.reloadButton) {
          this.controls.description.focus();
        }
      });
      return true;
    },

    // Shows or hides what needs a read task.
    showLoaded(loaded) {
      const p = this.parts;
      p.modes.hidden = !loaded;
      p.confirmBox.hidden = !loaded;
      p.form.hidden = !loaded || this.mode !== 'structured';
      p.xmlBox.hidden = !loaded || this.mode !== 'xml';
      p.applyButton.disabled = !loaded || this.busy;
    },

    async read() {
      if (this.busy) return;
      const row = this.row;
      const p = this.parts;
      const reason = P.changeUnavailableReason();
      this.payload = null;
      this.showLoaded(false);
      if (reason) {
        p.loading.hidden = true;
        this.shell.showStatus('fehler', [reason]);
        return;
      }
      const ticket = (this.loading += 1);
      p.loading.hidden = false;
      p.loading.textContent = 'Die Einstellungen werden aus Windows gelesen …';
      this.shell.showStatus('', []);
      try {
        const payload = await P.api.post(ROUTE, { task_id: row.task_id, action: 'read' });
        if (ticket !== this.loading || this.row !== row) return;
        p.loading.hidden = true;
        this.render(payload, 'structured');
        this.shell.refocus(p.reloadButton);
      } catch (error) {
        if (ticket !== this.loading || this.row !== row) return;
        p.loading.hidden = true;
        this.shell.showStatus('fehler', [P.api.describe(error), P.changeServiceHint(error)]);
        this.shell.refocus(p.reloadButton);
      }
    },

    setMode(mode) {
      this.mode = mode;
      this.parts.radios[mode].checked = true;
      this.showLoaded(this.payload !== null);
    },

    // Builds the fields from a settings payload of the server; its token is
    // the state a change is checked against.
    render(payload, mode) {
      this.payload = payload;
      const p = this.parts;
      const c = { triggers: [], actions: [], booleans: {} };
      p.form.textContent = '';
      p.expectedText.textContent = text(payload.full_name);
      p.xml.value = text(payload.xml);
      p.confirm.removeAttribute('aria-invalid');

      const general = section('Allgemein');
      c.description = input('', 'textarea');
      c.description.rows = 3;
      c.description.value = text(payload.description);
      general.appendChild(field('Beschreibung', c.description));
      const enabled = checkbox('Aufgabe aktiviert', payload.enabled);
      c.enabled = enabled.box;
      general.appendChild(enabled.label);
      const principal = payload.principal || {};
      const account = [text(principal.user_id) || text(principal.group_id) || 'nicht angegeben',
        principal.logon_type ? 'Anmeldung ' + principal.logon_type : '',
        principal.run_level ? 'Stufe ' + principal.run_level : ''].filter(Boolean).join(' · ');
      general.appendChild(P.element('p', 'formular-info', 'Ausführungskonto: ' + account +
        ' (nur in Windows änderbar)'));
      p.form.appendChild(general);

      const triggers = section('Auslöser');
      const triggerList = Array.isArray(payload.triggers) ? payload.triggers : [];
      if (triggerList.length === 0) triggers.appendChild(P.element('p', 'formular-hinweis', 'Die Aufgabe hat keine Auslöser.'));
      for (const trigger of triggerList) {
        const box = P.element('fieldset', 'wae-eintrag');
        box.appendChild(P.element('legend', '', 'Auslöser ' + (Number(trigger.index) + 1) + ': ' + text(trigger.label) +
          (trigger.id ? ' (Kennung ' + trigger.id + ')' : '')));
        const on = checkbox('Auslöser aktiviert', trigger.enabled);
        const inputs = {
          trigger, enabled: on.box,
          start: input('zeitpunkt'), end: input('zeitpunkt'), interval: input('dauer'), duration: input('dauer'),
        };
        inputs.start.value = text(trigger.start_boundary);
        inputs.end.value = text(trigger.end_boundary);
        inputs.interval.value = text(trigger.repetition_interval);
        inputs.duration.value = text(trigger.repetition_duration);
        const stop = checkbox('Bei Ende der Wiederholungsdauer beenden', trigger.stop_at_duration_end);
        inputs.stop = stop.box;
        const grid = P.element('div', 'regel-raster');
        grid.append(
          field('Beginn', inputs.start, 'JJJJ-MM-TTTHH:MM:SS, Sekunden angeben'),
          field('Ende', inputs.end, 'leer: ohne Ende'),
          field('Wiederholungsintervall', inputs.interval, 'ISO-Dauer, z. B. PT15M; leer: keine Wiederholung'),
          field('Wiederholungsdauer', inputs.duration, 'z. B. PT8H oder P1D; leer: unbegrenzt'));
        box.append(on.label, grid, stop.label);
        triggers.appendChild(box);
        c.triggers.push(inputs);
      }
      p.form.appendChild(triggers);

      const actions = section('Aktionen');
      for (const action of Array.isArray(payload.actions) ? payload.actions : []) {
        const box = P.element('fieldset', 'wae-eintrag');
        box.appendChild(P.element('legend', '', 'Aktion ' + (Number(action.index) + 1) + ': ' + text(action.label)));
        if (action.editable) {
          const inputs = { action, command: input(''), arguments: input(''), working: input('') };
          inputs.command.value = text(action.command);
          inputs.arguments.value = text(action.arguments);
          inputs.working.value = text(action.working_directory);
          box.append(field('Programm', inputs.command), field('Argumente', inputs.arguments),
            field('Arbeitsordner', inputs.working));
          c.actions.push(inputs);
        } else {
          box.appendChild(P.element('p', 'formular-hinweis', 'Diese Aktion lässt sich nur im XML der Aufgabe ändern.'));
        }
        actions.appendChild(box);
      }
      p.form.appendChild(actions);

      const run = section('Ausführung');
      const values = (payload.settings && payload.settings.booleans) || {};
      for (const [key, label] of BOOLEANS) {
        const item = values[key] || {};
        const box = checkbox(label, item.value);
        box.box.dataset.einstellung = key;
        c.booleans[key] = { box: box.box, value: Boolean(item.value) };
        run.appendChild(box.label);
      }
      const grid = P.element('div', 'regel-raster');
      c.policy = P.element('select', 'eingabe');
      c.policy.id = 'wae-feld-' + (counter += 1);
      for (const [value, label] of POLICIES) {
        const option = P.element('option', '', label);
        option.value = value;
        c.policy.appendChild(option);
      }
      const policy = text(payload.settings && payload.settings.multiple_instances_policy);
      if (policy && !POLICIES.some(([value]) => value === policy)) {
        const option = P.element('option', '', policy);
        option.value = policy;
        c.policy.appendChild(option);
      }
      c.policy.value = policy || 'IgnoreNew';
      c.timeLimit = input('dauer');
      c.timeLimit.value = text(payload.settings && payload.settings.execution_time_limit);
      c.priority = input('zahl-eingabe kurz', 'number');
      c.priority.min = '0';
      c.priority.max = '10';
      c.priority.step = '1';
      c.priority.value = text(payload.settings && payload.settings.priority);
      grid.append(
        field('Wenn die Aufgabe bereits läuft', c.policy),
        field('Maximale Ausführungszeit', c.timeLimit, 'ISO-Dauer, z. B. PT72H; PT0S: ohne Grenze'),
        field('Priorität', c.priority, '0 (höchste) bis 10 (niedrigste); Windows-Vorgabe 7'));
      run.appendChild(grid);
      p.form.appendChild(run);

      this.controls = c;
      this.setMode(mode || this.mode || 'structured');
    },

    // What differs from the state read, in the form the server expects.
    changes() {
      const payload = this.payload;
      const c = this.controls;
      const changes = {};
      if (c.description.value !== text(payload.description)) changes.description = c.description.value;
      if (c.enabled.checked !== Boolean(payload.enabled)) changes.enabled = c.enabled.checked;
      const triggers = [];
      for (const inputs of c.triggers) {
        const t = inputs.trigger;
        const patch = { index: t.index };
        if (inputs.enabled.checked !== Boolean(t.enabled)) patch.enabled = inputs.enabled.checked;
        if (inputs.start.value.trim() !== text(t.start_boundary)) patch.start_boundary = inputs.start.value.trim();
        if (inputs.end.value.trim() !== text(t.end_boundary)) patch.end_boundary = inputs.end.value.trim();
        // Interval, duration and the stop switch are one repetition: sent together.
        if (inputs.interval.value.trim() !== text(t.repetition_interval) ||
            inputs.duration.value.trim() !== text(t.repetition_duration) ||
            inputs.stop.checked !== Boolean(t.stop_at_duration_end)) {
          patch.repetition_interval = inputs.interval.value.trim();
          patch.repetition_duration = inputs.duration.value.trim();
          patch.stop_at_duration_end = inputs.stop.checked;
        }
        if (Object.keys(patch).length > 1) triggers.push(patch);
      }
      if (triggers.length) changes.triggers = triggers;
      const actions = [];
      for (const inputs of c.actions) {
        const a = inputs.action;
        if (inputs.command.value !== text(a.command) || inputs.arguments.value !== text(a.arguments) ||
            inputs.working.value !== text(a.working_directory)) {
          actions.push({ index: a.index, command: inputs.command.value, arguments: inputs.arguments.value,
            working_directory: inputs.working.value });
        }
      }
      if (actions.length) changes.actions = actions;
      const settings = {};
      const booleans = {};
      for (const [key, item] of Object.entries(c.booleans)) {
        if (item.box.checked !== item.value) booleans[key] = item.box.checked;
      }
      if (Object.keys(booleans).length) settings.booleans = booleans;
      const read = payload.settings || {};
      if (c.policy.value !== text(read.multiple_instances_policy)) settings.multiple_instances_policy = c.policy.value;
      if (c.timeLimit.value.trim() !== text(read.execution_time_limit)) {
        settings.execution_time_limit = c.timeLimit.value.trim();
      }
      if (c.priority.value.trim() !== text(read.priority)) settings.priority = Number(c.priority.value.trim());
      if (Object.keys(settings).length) changes.settings = settings;
      return changes;
    },

    // Marks the inputs of the kind a validation message names, where they were changed.
    markInvalid(message) {
      const c = this.controls;
      if (!c) return;
      const entry = MESSAGE_FIELDS.find(([start]) => message.startsWith(start));
      if (!entry) return;
      const kind = entry[1];
      let nodes = [];
      if (kind === 'description' || kind === 'priority' || kind === 'policy' || kind === 'timeLimit') nodes = [c[kind]];
      else if (kind === 'command') nodes = c.actions.flatMap((inputs) => [inputs.command, inputs.arguments, inputs.working]);
      else {
        const keys = { start: 'start_boundary', end: 'end_boundary', interval: 'repetition_interval',
          duration: 'repetition_duration' };
        nodes = c.triggers.filter((inputs) => inputs[kind].value.trim() !== text(inputs.trigger[keys[kind]]))
          .map((inputs) => inputs[kind]);
      }
      for (const node of nodes) node.setAttribute('aria-invalid', 'true');
      if (nodes[0]) nodes[0].focus();
    },

    clearInvalid() {
      for (const node of this.shell.dialog.querySelectorAll('[aria-invalid]')) node.removeAttribute('aria-invalid');
    },

    async apply() {
      if (this.busy || !this.payload) return;
      const row = this.row;
      const payload = this.payload;
      const p = this.parts;
      this.clearInvalid();
      const body = { task_id: payload.task_id || row.task_id, action: 'apply', mode: this.mode, token: payload.token };
      if (this.mode === 'xml') {
        body.xml = p.xml.value;
      } else {
        const priority = this.controls.priority.value.trim();
        if (!/^\d+$/.test(priority) || Number(priority) > 10) {
          this.controls.priority.setAttribute('aria-invalid', 'true');
          this.shell.showStatus('fehler', ['Die Windows-Aufgabenpriorität muss zwischen 0 und 10 liegen.']);
          this.controls.priority.focus();
          return;
        }
        body.changes = this.changes();
      }
      body.confirmation = p.confirm.value;
      this.busy = true;
      p.applyButton.disabled = true;
      p.reloadButton.disabled = true;
      this.shell.showStatus('', ['Wird in Windows übernommen … Windows fragt gegebenenfalls nach Administratorrechten.']);
      try {
        const answer = await P.api.post(ROUTE, body);
        if (this.row !== row) return;
        this.render(answer, this.mode);
        p.confirm.value = '';
        row.description = text(answer.description);
        if (typeof answer.enabled === 'boolean') row.enabled = answer.enabled ? 'Ja' : 'Nein';
        P.windowsCatalog.refreshRow(row);
        this.shell.showStatus('erfolg', [
          text(answer.message) || 'Die Windows-Aufgabe wurde geändert.',
          answer.backup_dir ? 'Sicherung: ' + answer.backup_dir : '',
          'Das Formular zeigt den Stand, den Windows jetzt meldet.',
        ]);
        if (answer.requires_rescan && P.app) P.app.requireRescan();
      } catch (error) {
        if (this.row !== row) return;
        this.showFailure(error);
      } finally {
        this.busy = false;
        p.reloadButton.disabled = false;
        if (this.payload) p.applyButton.disabled = false;
        this.shell.refocus(p.applyButton);
      }
    },

    showFailure(error) {
      const code = error instanceof P.ApiError ? error.code : '';
      const details = error instanceof P.ApiError && error.details ? error.details : {};
      const message = P.api.describe(error);
      const lines = [message];
      let kind = 'fehler';
      if (code === 'stale_settings') {
        lines.push('Jemand oder etwas hat die Aufgabe in Windows geändert, nachdem dieser Editor sie gelesen hat. ' +
          'Damit nichts davon überschrieben wird, übernimmt Planwarte nichts. „Neu einlesen“ holt den aktuellen ' +
          'Stand; Ihre Eingaben gehen dabei verloren und müssen danach erneut gemacht werden.');
        const again = P.element('button', 'knopf klein', 'Neu einlesen');
        again.type = 'button';
        again.dataset.aktion = 'veraltet-neu-einlesen';
        again.addEventListener('click', () => this.read());
        lines.push(again);
      } else if (code === 'unchanged_settings') {
        kind = 'hinweis';
        lines.push('Die Eingaben stimmen mit der Aufgabe in Windows überein; es gibt nichts zu übernehmen.');
      } else if (code === 'invalid_settings') {
        this.markInvalid(message);
      } else if (code === 'confirmation_required') {
        this.parts.confirm.setAttribute('aria-invalid', 'true');
        lines.push('Erwartet wird genau der vollständige Name: ' + text(this.payload && this.payload.full_name));
      }
      lines.push(P.changeServiceHint(error));
      if (details.rollback_status) {
        lines.push(details.rollback_status === 'rolled_back'
          ? 'Das Original wurde wiederhergestellt.'
          : 'Die Rücknahme ist nicht vollständig; bitte Aufgabenplanung und Transaktionsjournal prüfen.');
      }
      if (details.backup_dir) lines.push('Sicherung: ' + details.backup_dir);
      this.shell.showStatus(kind, lines);
    },

    toRename() {
      const row = this.row;
      const opener = this.shell.close(true);
      P.windowsRename.open(row, { opener });
    },
  };

  P.windowsSettings = {
    open: (row, options) => editor.open(row, options),
    close: () => editor.shell && editor.shell.close(),
    isOpen: () => editor.shell !== null && editor.shell.isOpen(),
  };
})(window.Planwarte);
