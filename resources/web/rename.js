// Catalog of the Windows Task Scheduler tasks (the set the rename function
// works on): a table with a folder choice that narrows it to the tasks of
// one Task Scheduler folder. The choice is the table's filter list on the
// folder column, so it is stored with the table's other settings. A row
// opens the rename dialog ("Umbenennen …"), and from there the editor of
// the task's Windows settings; both change the task through the local web
// server and show the changed row at once.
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
        onRowActivate: (row) => P.windowsRename.open(row, { opener: () => this.focusRow(row) }),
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

    // Gives the focus back to a row after a dialog: the table recycles its row
    // elements, so the element that was focused may show another row by now.
    focusRow(row) {
      if (!this.table) return;
      const pos = this.table.visibleRows().indexOf(row);
      if (pos >= 0) this.table.focusRow(pos);
    },

    // Shows a changed row: the table's caches hold the texts of the old values.
    refreshRow(row) {
      if (this.table && this.table.rows.includes(row)) this.table.setRows(this.table.rows);
    },

    // Keeps the folder choice in step with the table's folder filter.
    sync() {
      if (!this.table || !this.select) return;
      const filter = (this.table.getState().filters || {}).folder;
      this.select.value = Array.isArray(filter) && filter.length === 1 && this.counts.has(filter[0]) ? filter[0] : '';
    },
  };

  // ---- rename dialog ---------------------------------------------------------

  const RENAME_ROUTE = '/api/windows-task-rename';
  const CATALOG_FILE = 'data/' + EXPORT_NAME + '.json';

  // The folder as Windows names it: backslashes, one in front and one at the end.
  function normalizeFolder(value) {
    let text = P.isEmpty(value) ? '\\' : String(value).trim().replace(/\//g, '\\');
    if (!text.startsWith('\\')) text = '\\' + text;
    if (!text.endsWith('\\')) text += '\\';
    return text;
  }

  function rowFolder(row) {
    return normalizeFolder(P.isEmpty(row.folder) ? row.path : row.folder);
  }

  function fullNameOf(row) {
    return P.isEmpty(row.full_name) ? rowFolder(row) + String(row.name || '').trim() : String(row.full_name);
  }

  // The text the server compares the typed confirmation with.
  // A one-line text field for names, which no browser should complete or correct.
  function textInput(id, describedBy) {
    const input = P.element('input', 'eingabe');
    input.id = id;
    input.type = 'text';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('aria-describedby', describedBy);
    return input;
  }

  function renameConfirmation(oldFullName, newFullName) {
    return oldFullName + ' => ' + newFullName;
  }

  const rename = {
    shell: null,
    row: null,
    busy: false,
    fields: null,

    build() {
      const shell = P.modalShell({ id: 'umbenennen', className: 'umbenennen', describedBy: 'umbenennen-erklaerung' });
      const facts = P.element('dl', 'uebernahme-angaben');
      const currentLabel = P.element('dt', '', 'Bisheriger Name');
      const current = P.element('dd', 'vollname');
      current.id = 'umbenennen-bisher';
      facts.append(currentLabel, current);

      const explanation = P.element('p', 'formular-hinweis');
      explanation.id = 'umbenennen-erklaerung';

      const nameField = P.element('div', 'feld breit');
      const nameLabel = P.element('label', '', 'Neuer Name');
      const name = textInput('umbenennen-name', 'umbenennen-namenshinweis');
      nameLabel.htmlFor = name.id;
      const nameHint = P.element('p', 'feldhinweis',
        'Nicht erlaubt sind \\ / : * ? " < > | und Steuerzeichen; der Name darf nicht mit Leerzeichen oder Punkt enden.');
      nameHint.id = 'umbenennen-namenshinweis';
      const suggestion = P.element('div', 'vorschlag');
      suggestion.hidden = true;
      nameField.append(nameLabel, name, nameHint, suggestion);

      const duplicateLabel = P.element('label', 'haken');
      const duplicate = P.element('input');
      duplicate.type = 'checkbox';
      duplicate.id = 'umbenennen-doppelt';
      duplicateLabel.append(duplicate, document.createTextNode(
        'Namen zulassen, den eine Aufgabe in einem anderen Ordner schon trägt'));

      const confirmField = P.element('div', 'feld breit bestaetigung');
      const confirmLabel = P.element('label', '', 'Sicherheitsbestätigung');
      const confirm = textInput('umbenennen-bestaetigung', 'umbenennen-soll');
      confirmLabel.htmlFor = confirm.id;
      const expected = P.element('p', 'feldhinweis');
      expected.id = 'umbenennen-soll';
      const expectedText = P.element('code', 'soll-text');
      expected.append(document.createTextNode('Zur Bestätigung genau diesen Text eingeben: '), expectedText);
      confirmField.append(confirmLabel, confirm, expected);

      shell.body.append(facts, explanation, nameField, duplicateLabel, confirmField);
      const settingsButton = shell.button('Windows-Einstellungen …', () => this.toSettings());
      settingsButton.dataset.aktion = 'einstellungen';
      const applyButton = shell.button('Umbenennen', () => this.apply(), true);
      applyButton.dataset.aktion = 'umbenennen';
      shell.button('Schließen', () => shell.close());
      name.addEventListener('input', () => this.updateExpected());
      for (const input of [name, confirm]) {
        input.addEventListener('keydown', (event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            this.apply();
          }
        });
      }
      this.fields = { current, explanation, name, suggestion, duplicate, confirm, expectedText, applyButton };
      return shell;
    },

    newFullName() {
      return rowFolder(this.row) + this.fields.name.value.trim();
    },

    updateExpected() {
      if (!this.row) return;
      this.fields.expectedText.textContent = renameConfirmation(fullNameOf(this.row), this.newFullName());
    },

    show(row) {
      const f = this.fields;
      const name = String(row.name || '');
      this.shell.title.textContent = 'Windows-Aufgabe umbenennen – ' + name;
      this.shell.subtitle.textContent = 'Ordner ' + rowFolder(row) + ' · Aufgaben-ID: ' + String(row.task_id || '');
      f.current.textContent = fullNameOf(row);
      f.explanation.textContent = 'Windows kennt kein Umbenennen: Planwarte sichert die Aufgabe, legt sie unter dem ' +
        'neuen Namen im selben Ordner an, prüft sie, entfernt den alten Eintrag und aktiviert die neue Aufgabe ' +
        'wieder, wenn die alte aktiv war. Windows fragt nach Administratorrechten.';
      this.updateExpected();
    },

    open(row, options) {
      const settings = options || {};
      if (!this.shell) this.shell = this.build();
      this.row = row;
      this.onChange = settings.onChange || null;
      const f = this.fields;
      f.name.value = String(row.name || '');
      f.duplicate.checked = false;
      f.confirm.value = '';
      f.suggestion.hidden = true;
      f.suggestion.textContent = '';
      f.name.removeAttribute('aria-invalid');
      f.confirm.removeAttribute('aria-invalid');
      this.show(row);
      const reason = P.changeUnavailableReason();
      this.shell.showStatus(reason ? 'fehler' : '', [reason]);
      f.applyButton.disabled = this.busy || reason !== '';
      this.shell.open(settings.opener, f.name);
      f.name.select();
      return true;
    },

    // From the rename dialog on to the task's Windows settings; closing the
    // editor gives the focus back to where the rename dialog was opened from.
    toSettings() {
      const row = this.row;
      const opener = this.shell.close(true);
      P.windowsSettings.open(row, { opener });
    },

    // A name clash: the server's proposal goes into the field with one click.
    offerSuggestion(suggested) {
      const box = this.fields.suggestion;
      box.textContent = '';
      if (P.isEmpty(suggested)) {
        box.hidden = true;
        return;
      }
      const button = P.element('button', 'knopf klein', 'Vorschlag übernehmen: ' + suggested);
      button.type = 'button';
      button.dataset.aktion = 'vorschlag';
      button.addEventListener('click', () => {
        this.fields.name.value = String(suggested);
        this.updateExpected();
        box.hidden = true;
        this.shell.showStatus('', ['Der vorgeschlagene Name steht im Feld. Bitte die Bestätigung neu eingeben.']);
        this.fields.confirm.value = '';
        this.fields.confirm.focus();
      });
      box.appendChild(button);
      box.hidden = false;
    },

    async apply() {
      if (this.busy || !this.row || this.fields.applyButton.disabled) return;
      const row = this.row;
      const f = this.fields;
      const oldFullName = fullNameOf(row);
      this.busy = true;
      f.applyButton.disabled = true;
      f.name.removeAttribute('aria-invalid');
      f.confirm.removeAttribute('aria-invalid');
      f.suggestion.hidden = true;
      this.shell.showStatus('', ['Wird umbenannt … Windows fragt gegebenenfalls nach Administratorrechten.']);
      try {
        const answer = await P.api.post(RENAME_ROUTE, {
          task_id: row.task_id,
          new_name: f.name.value,
          allow_duplicate_name: f.duplicate.checked,
          confirmation: f.confirm.value,
        });
        if (this.row !== row) return;
        const newFullName = String(answer.new_full_name || this.newFullName());
        await updateRenamedRow(row, answer, newFullName);
        f.name.value = String(row.name);
        f.confirm.value = '';
        this.show(row);
        this.shell.showStatus('erfolg', [
          String(answer.message || 'Die Aufgabe heißt jetzt „' + newFullName + '“.'),
          'Vorher: ' + oldFullName,
          answer.backup_dir ? 'Sicherung: ' + answer.backup_dir : '',
          'Die Tabelle zeigt den neuen Namen; Zeitplan und Verlauf folgen mit der nächsten Erfassung.',
        ]);
        if (answer.requires_rescan && P.app) P.app.requireRescan();
        if (this.onChange) this.onChange(row);
      } catch (error) {
        if (this.row !== row) return;
        const details = error instanceof P.ApiError && error.details ? error.details : {};
        const code = error instanceof P.ApiError ? error.code : '';
        const lines = [P.api.describe(error)];
        if (code === 'duplicate_name' || code === 'target_exists') {
          const duplicates = Array.isArray(details.duplicates) ? details.duplicates.filter((item) => item) : [];
          if (duplicates.length) lines.push('Schon vergeben: ' + duplicates.join(', '));
          if (code === 'duplicate_name') {
            lines.push('Einen anderen Namen wählen oder den Haken bei „Namen zulassen, den eine Aufgabe in einem ' +
              'anderen Ordner schon trägt“ setzen.');
          }
          this.offerSuggestion(details.suggested_name);
          f.name.setAttribute('aria-invalid', 'true');
        } else if (code === 'invalid_name' || code === 'unchanged_name') {
          f.name.setAttribute('aria-invalid', 'true');
        } else if (code === 'confirmation_required') {
          f.confirm.setAttribute('aria-invalid', 'true');
          lines.push('Erwartet wird genau: ' + renameConfirmation(oldFullName, this.newFullName()));
        }
        lines.push(P.changeServiceHint(error));
        if (details.backup_dir) lines.push('Sicherung: ' + details.backup_dir);
        this.shell.showStatus('fehler', lines);
      } finally {
        this.busy = false;
        if (this.row === row) {
          f.applyButton.disabled = false;
          this.shell.refocus(f.applyButton);
        }
      }
    },
  };

  // After a rename: the row takes the new name, full name and task id. The
  // server has written the same into the catalog file; its row is the
  // authority for the id, the answer the fallback.
  async function updateRenamedRow(row, answer, newFullName) {
    const slash = newFullName.lastIndexOf('\\');
    const newName = String(answer.new_name || (slash >= 0 ? newFullName.slice(slash + 1) : newFullName));
    let taskId = 'windows:' + newFullName.toLowerCase();
    try {
      const catalog = await P.loadJson(CATALOG_FILE);
      const stored = Array.isArray(catalog) ? catalog.find((item) => item && item.full_name === newFullName) : null;
      if (stored && !P.isEmpty(stored.task_id)) taskId = String(stored.task_id);
    } catch (error) {
      // The computed id is the one the server writes; the catalog only confirms it.
    }
    row.name = newName;
    row.full_name = newFullName;
    row.task_id = taskId;
    P.windowsCatalog.refreshRow(row);
  }

  P.windowsRename = {
    open: (row, options) => rename.open(row, options),
    close: () => rename.shell && rename.shell.close(),
    isOpen: () => rename.shell !== null && rename.shell.isOpen(),
  };
  P.windowsTaskNames = { normalizeFolder, fullNameOf, rowFolder };
})(window.Planwarte);
