// "Neu einlesen" and changes waiting for the next scan. Analysis settings
// take effect only at the next scan; the page keeps a note of the saved
// changes for the scan it shows, so they stay marked "ausstehend" after a
// reload until a new scan has been written. When the page is served by
// `planwarte --serve`, the button "Neu einlesen" asks the server for that
// scan, follows its progress and loads the new data when it is done.
'use strict';

(function (P) {
  const POLL_MS = 500;
  const NOTE_KEY = 'ausstehend';
  const KIND_LABELS = {
    'duration-overrides': 'Dauerwerte', 'conflict-exclusions': 'Konfliktprüfung', 'optimization-rules': 'Optimierungsregel',
  };

  const byId = (id) => document.getElementById(id);

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // The task's name as the open dialog shows it, else its id.
  function taskName(taskId) {
    const dialog = document.querySelector('#analyse-dialog[data-task-id], #detail-dialog[data-task-id]');
    const title = dialog && dialog.dataset.taskId === taskId ? dialog.querySelector('h2') : null;
    const name = title ? title.textContent.replace(/^Analyseeinstellungen – /, '') : '';
    return name || taskId;
  }

  const rescan = {
    generated: '',
    available: false,
    running: false,
    button: null,

    // The note of pending changes, when it belongs to the scan shown.
    note() {
      const stored = P.viewMemory ? P.viewMemory.get(NOTE_KEY) : null;
      if (!isObject(stored) || stored.generated !== this.generated || !isObject(stored.tasks)) return null;
      return stored;
    },

    isPending(taskId) {
      const note = this.note();
      return Boolean(note && Object.prototype.hasOwnProperty.call(note.tasks, taskId));
    },

    remember(taskId, kind) {
      if (!P.viewMemory) return;
      const note = this.note() || { generated: this.generated, tasks: {}, other: false };
      if (taskId) {
        const entry = isObject(note.tasks[taskId]) ? note.tasks[taskId] : { name: taskName(taskId), kinds: [] };
        if (kind && !entry.kinds.includes(kind)) entry.kinds.push(kind);
        note.tasks[taskId] = entry;
      } else {
        note.other = true;
      }
      P.viewMemory.set(NOTE_KEY, note);
    },

    async init(manifest) {
      this.generated = String(manifest.generated || '');
      document.addEventListener('planwarte:analyseeinstellungen', (event) => {
        const info = event.detail || {};
        this.remember(String(info.taskId || ''), String(info.kind || ''));
        this.showPending();
      });
      if (this.note()) this.showPending();
      if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
      let state;
      try {
        state = await P.api.post('api/rescan', { action: 'status' });
      } catch (error) {
        // An older server, or the server of the desktop window: no scan from the page.
        return;
      }
      this.available = Boolean(state && state.available);
      if (!this.available) return;
      this.addButton();
      if (this.note()) this.showPending();
      // A scan started from another window of this page is followed here too.
      if (state.state === 'running') this.follow(state.run);
    },

    addButton() {
      if (this.button) return;
      const button = P.element('button', 'kopf-knopf neu-einlesen', 'Neu einlesen');
      button.type = 'button';
      button.id = 'neu-einlesen-knopf';
      button.title = 'Die Aufgaben und Läufe jetzt neu einlesen und den Bericht neu schreiben';
      button.addEventListener('click', () => this.start());
      const settings = byId('einstellungen-knopf');
      settings.parentNode.insertBefore(button, settings);
      const status = P.element('div', 'erfassungsstatus');
      status.id = 'erfassungsstatus';
      status.setAttribute('role', 'status');
      status.setAttribute('aria-live', 'polite');
      status.hidden = true;
      const banner = byId('neuerfassung');
      banner.parentNode.insertBefore(status, banner);
      this.button = button;
      this.status = status;
    },

    // The banner of changes that wait for the next scan.
    showPending() {
      const banner = byId('neuerfassung');
      const note = this.note();
      banner.textContent = '';
      const tasks = note ? Object.entries(note.tasks) : [];
      const head = P.element('strong', '', 'Ausstehend bis zur nächsten Erfassung');
      banner.appendChild(head);
      let line = ': ';
      if (tasks.length > 0) {
        const names = tasks.slice(0, 5).map(([id, entry]) => {
          const kinds = entry.kinds.map((kind) => KIND_LABELS[kind] || kind).join(', ');
          return (entry.name || id) + (kinds ? ' – ' + kinds : '');
        }).join('; ');
        line += 'gespeicherte Änderungen für ' + P.plural(tasks.length, 'Aufgabe', 'Aufgaben') + ' (' + names +
          (tasks.length > 5 ? ', …' : '') + '). ';
      } else {
        line += 'Die Änderung wirkt ab der nächsten Erfassung. ';
      }
      banner.appendChild(document.createTextNode(line));
      if (this.available) {
        banner.appendChild(document.createTextNode('„Neu einlesen“ startet sie.'));
      } else {
        banner.appendChild(document.createTextNode('Bitte eine neue Erfassung starten (Programmfenster oder „planwarte --scan“).'));
      }
      banner.hidden = false;
      // A change saved without its editor open knows only the task id: the task list has the name.
      if (note && !this.naming && tasks.some(([id, entry]) => entry.name === id) && P.app) {
        this.naming = P.app.rows('aufgaben').then((rows) => {
          const current = this.note();
          if (!current) return;
          for (const row of rows) {
            const entry = current.tasks[row.task_id];
            if (entry && entry.name === row.task_id && row.name) entry.name = String(row.name);
          }
          P.viewMemory.set(NOTE_KEY, current);
          this.showPending();
        }).catch(() => {}).then(() => { this.naming = null; });
      }
    },

    async start() {
      if (this.running) return;
      this.setBusy(true);
      this.showProgress('Die Erfassung wird gestartet …', []);
      let state;
      try {
        state = await P.api.post('api/rescan', { action: 'start' });
      } catch (error) {
        if (error.code === 'scan_running') {
          this.follow(error.details && error.details.run);
          return;
        }
        this.setBusy(false);
        this.showFailure(P.api.describe(error));
        return;
      }
      this.follow(state.run);
    },

    // Asks for the state until the scan has ended, then loads the new report.
    async follow(run) {
      this.setBusy(true);
      for (;;) {
        let state;
        try {
          state = await P.api.post('api/rescan', { action: 'status' });
        } catch (error) {
          this.setBusy(false);
          this.showFailure('Der Stand der Erfassung ist nicht abrufbar. ' + P.api.describe(error));
          return;
        }
        const steps = Array.isArray(state.steps) ? state.steps : [];
        if (state.state === 'running') {
          this.showProgress('Erfassung läuft …', steps);
        } else if (state.state === 'done' && (typeof run !== 'number' || state.run >= run)) {
          this.showProgress('Erfassung abgeschlossen. Die neuen Daten werden geladen …', steps);
          if (P.viewMemory) P.viewMemory.set(NOTE_KEY, undefined);
          location.reload();
          return;
        } else if (state.state === 'failed') {
          this.setBusy(false);
          this.showFailure(String(state.message || 'Die Erfassung ist gescheitert.'));
          return;
        } else {
          this.setBusy(false);
          return;
        }
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      }
    },

    setBusy(busy) {
      this.running = busy;
      if (!this.button) return;
      this.button.disabled = busy;
      this.button.setAttribute('aria-busy', String(busy));
      this.button.textContent = busy ? 'Erfassung läuft …' : 'Neu einlesen';
    },

    showProgress(title, steps) {
      const box = this.status;
      if (!box) return;
      box.className = 'erfassungsstatus';
      box.setAttribute('role', 'status');
      box.textContent = '';
      box.appendChild(P.element('strong', '', title));
      const bar = P.element('progress', 'erfassung-fortschritt');
      bar.setAttribute('aria-label', 'Fortschritt der Erfassung');
      box.appendChild(bar);
      box.appendChild(P.element('span', 'erfassung-schritt', steps.length ? String(steps[steps.length - 1]) : ''));
      box.dataset.schritte = String(steps.length);
      box.hidden = false;
    },

    showFailure(text) {
      const box = this.status;
      if (!box) {
        if (P.app) P.app.notify(text, 'fehler');
        return;
      }
      box.className = 'erfassungsstatus fehlerhaft';
      box.setAttribute('role', 'alert');
      box.textContent = text;
      box.hidden = false;
    },
  };

  P.rescan = rescan;
})(window.Planwarte);
