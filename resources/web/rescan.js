// "Neu einlesen" and changes waiting for the next scan. Analysis settings
// take effect only at the next scan. Which saved changes the shown report
// lacks is the server's answer (it compares the settings files with what the
// scan applied), so every browser and every port of the page says the same,
// and the note ends when a scan has run, whoever started it. When the page
// is served by `planwarte --serve`, the button "Neu einlesen" asks the
// server for that scan, follows its progress and loads the new data when it
// is done.
'use strict';

(function (P) {
  const POLL_MS = 500;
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
    // {taskId: {name, kinds}} as the server last reported it, plus the
    // changes this page saved since (the answer may still be under way).
    tasks: {},
    // A change of a Windows task that only a scan shows; known to this page only.
    other: false,

    // The note of pending changes, or null when nothing waits for a scan.
    note() {
      if (Object.keys(this.tasks).length === 0 && !this.other) return null;
      return { tasks: this.tasks, other: this.other };
    },

    isPending(taskId) {
      return Object.prototype.hasOwnProperty.call(this.tasks, taskId);
    },

    remember(taskId, kind) {
      if (!taskId) {
        this.other = true;
        return;
      }
      const entry = isObject(this.tasks[taskId]) ? this.tasks[taskId] : { name: taskName(taskId), kinds: [] };
      if (kind && !entry.kinds.includes(kind)) entry.kinds.push(kind);
      this.tasks[taskId] = entry;
    },

    // Takes the server's list {taskId: [kinds]}; names already known stay.
    adopt(pending) {
      if (!isObject(pending) || !isObject(pending.tasks)) return;
      const tasks = {};
      for (const [taskId, kinds] of Object.entries(pending.tasks)) {
        const known = this.tasks[taskId];
        tasks[taskId] = {
          name: isObject(known) && known.name ? known.name : taskName(taskId),
          kinds: Array.isArray(kinds) ? kinds.map(String) : [],
        };
      }
      this.tasks = tasks;
    },

    // Asks the server what is pending now; false when it cannot tell.
    async refresh() {
      let state;
      try {
        state = await P.api.post('api/rescan', { action: 'status' });
      } catch (error) {
        return false;
      }
      this.adopt(state && state.pending);
      return state;
    },

    async init(manifest) {
      this.generated = String(manifest.generated || '');
      document.addEventListener('planwarte:analyseeinstellungen', (event) => {
        const info = event.detail || {};
        this.remember(String(info.taskId || ''), String(info.kind || ''));
        this.showPending();
        // The server has the last word: a change taken back is no longer pending.
        this.refresh().then((state) => { if (state) this.showPending(); });
      });
      if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
      // An older server answers without `pending`; then nothing is known.
      const state = await this.refresh();
      if (!state) return;
      this.available = Boolean(state.available);
      if (this.available) this.addButton();
      if (this.note()) this.showPending();
      // A scan started from another window of this page is followed here too.
      if (this.available && state.state === 'running') this.follow(state.run);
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
      if (!note) {
        banner.hidden = true;
        banner.textContent = '';
        return;
      }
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
          for (const row of rows) {
            const entry = this.tasks[row.task_id];
            if (entry && entry.name === row.task_id && row.name) entry.name = String(row.name);
          }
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
