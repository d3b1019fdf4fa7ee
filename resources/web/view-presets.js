// Named view presets: each view can save its current state (table layout,
// sorting, filters; the scenario of the optimisation view; the columns of a
// timeline) under a name, bring it back and delete it. The program keeps
// them in view-presets.json; the page only sends single changes.
'use strict';

(function (P) {
  const MAX_NAME = 80;
  const MAX_STATE_BYTES = 32768;

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // The same checks the server makes, so the user learns what is wrong
  // before sending (the server's refusal carries no reason).
  function nameProblem(name) {
    const length = Array.from(name).length;
    if (length === 0) return 'Bitte einen Namen für die Vorlage eingeben.';
    if (length > MAX_NAME) return 'Der Name darf höchstens ' + MAX_NAME + ' Zeichen lang sein.';
    if (/[\u0000-\u001f]/.test(name)) return 'Der Name darf keine Steuerzeichen wie Tabulatoren enthalten.';
    return '';
  }

  function stateProblem(state) {
    const bytes = new TextEncoder().encode(JSON.stringify(state)).length;
    if (bytes > MAX_STATE_BYTES) {
      return 'Die Ansicht ist für eine Vorlage zu umfangreich (' + P.formatNumber(bytes) + ' Byte, höchstens ' +
        P.formatNumber(MAX_STATE_BYTES) + '). Bitte Filterlisten kürzen.';
    }
    return '';
  }

  let uid = 0;

  const presets = {
    document: { version: 1, views: {} },
    bars: new Map(),

    async load() {
      try {
        const stored = await P.loadJson('data/view-presets.json');
        if (isObject(stored) && (stored.views === undefined || isObject(stored.views))) {
          this.document = { version: 1, views: isObject(stored.views) ? stored.views : {} };
        }
      } catch (error) {
        this.document = { version: 1, views: {} };
      }
    },

    names(view) {
      const entries = isObject(this.document.views[view]) ? this.document.views[view] : {};
      return Object.keys(entries);
    },

    // adapter: getState() → object to store; applyState(state) → true when applied.
    render(box, view, adapter) {
      if (!box) return;
      uid += 1;
      box.textContent = '';
      const selectId = 'vorlage-' + view + '-' + uid;
      const label = P.element('label', 'vorlagen-titel', 'Vorlage');
      label.htmlFor = selectId;
      const select = P.element('select', 'vorlagen-auswahl');
      select.id = selectId;
      const apply = P.element('button', 'knopf klein', 'Anwenden');
      apply.type = 'button';
      const save = P.element('button', 'knopf klein', 'Speichern …');
      save.type = 'button';
      save.setAttribute('aria-expanded', 'false');
      const remove = P.element('button', 'knopf klein', 'Löschen');
      remove.type = 'button';

      const form = P.element('form', 'vorlage-speichern');
      form.hidden = true;
      form.noValidate = true;
      const inputId = 'vorlage-name-' + view + '-' + uid;
      const nameLabel = P.element('label', '', 'Name der Vorlage');
      nameLabel.htmlFor = inputId;
      const input = P.element('input', 'vorlage-name');
      input.id = inputId;
      input.type = 'text';
      input.maxLength = 200;
      input.autocomplete = 'off';
      const problem = P.element('span', 'feldfehler');
      problem.id = inputId + '-fehler';
      problem.hidden = true;
      input.setAttribute('aria-describedby', problem.id);
      const confirm = P.element('button', 'knopf klein primaer', 'Speichern');
      confirm.type = 'submit';
      const cancel = P.element('button', 'knopf klein', 'Abbrechen');
      cancel.type = 'button';
      form.append(nameLabel, input, confirm, cancel, problem);

      box.append(label, select, apply, save, remove, form);

      const fill = (chosen) => {
        const names = this.names(view);
        select.textContent = '';
        const none = P.element('option', '', names.length ? '– Vorlage wählen –' : 'Keine Vorlagen');
        none.value = '';
        select.appendChild(none);
        for (const name of names) {
          const option = P.element('option', '', name);
          option.value = name;
          select.appendChild(option);
        }
        select.value = names.includes(chosen) ? chosen : '';
        select.disabled = names.length === 0;
        apply.disabled = remove.disabled = select.value === '';
      };
      fill('');
      select.addEventListener('change', () => { apply.disabled = remove.disabled = select.value === ''; });
      this.bars.set(view, fill);

      const showProblem = (text) => {
        problem.textContent = text;
        problem.hidden = !text;
        input.setAttribute('aria-invalid', text ? 'true' : 'false');
      };
      const closeForm = () => {
        form.hidden = true;
        save.setAttribute('aria-expanded', 'false');
        showProblem('');
        save.focus();
      };

      apply.addEventListener('click', async () => {
        const name = select.value;
        const entries = isObject(this.document.views[view]) ? this.document.views[view] : {};
        const state = entries[name];
        if (!isObject(state)) return;
        let applied = false;
        try {
          applied = await adapter.applyState(state);
        } catch (error) {
          applied = false;
        }
        if (applied) P.app.notify('Vorlage „' + name + '“ angewendet.', 'ok');
        else P.app.notify('Die Vorlage „' + name + '“ passt nicht zu dieser Ansicht.', 'fehler');
      });

      save.addEventListener('click', () => {
        form.hidden = !form.hidden;
        save.setAttribute('aria-expanded', form.hidden ? 'false' : 'true');
        if (!form.hidden) {
          input.value = select.value;
          showProblem('');
          input.focus();
          input.select();
        }
      });
      cancel.addEventListener('click', closeForm);
      form.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          closeForm();
        }
      });
      form.addEventListener('submit', async (event) => {
        event.preventDefault();
        const name = input.value.trim();
        const state = adapter.getState();
        const text = nameProblem(name) || stateProblem(state);
        if (text) {
          showProblem(text);
          input.focus();
          return;
        }
        showProblem('');
        form.setAttribute('aria-busy', 'true');
        confirm.disabled = true;
        try {
          this.document = await P.api.post('api/view-presets', { action: 'save', view, name, state });
          fill(name);
          closeForm();
          P.app.notify('Vorlage „' + name + '“ gespeichert.', 'ok');
        } catch (error) {
          // The typed name stays in the field so nothing is lost.
          showProblem(P.api.describe(error));
        } finally {
          form.removeAttribute('aria-busy');
          confirm.disabled = false;
        }
      });

      remove.addEventListener('click', async () => {
        const name = select.value;
        if (!name || !window.confirm('Vorlage „' + name + '“ löschen?')) return;
        try {
          this.document = await P.api.post('api/view-presets', { action: 'delete', view, name });
          fill('');
          P.app.notify('Vorlage „' + name + '“ gelöscht.', 'ok');
        } catch (error) {
          P.app.notify('Die Vorlage wurde nicht gelöscht. ' + P.api.describe(error), 'fehler');
        }
      });
    },
  };

  P.viewPresets = presets;
})(window.Planwarte);
