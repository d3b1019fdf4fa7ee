// "In Windows übernehmen …" for a shifted plan row: a modal dialog that names
// the proposed change (task, trigger, old and new start, the common offset of
// the task's runs), writes it into the Windows Task Scheduler through the
// change API when the user confirms, and shows the server's answer: the
// confirmation with the backup folder, or the German reason it was refused.
// The way to make the change by hand stays beside it.
'use strict';

(function (P) {
  let shell = null;
  let opener = null;
  let row = null;
  let busy = false;

  // What the server checks the proposal against: the plan row's own texts.
  function confirmationOf(planRow) {
    return String(planRow.task_id) + ' | ' + String(planRow.original_start) + ' => ' + String(planRow.proposed_start);
  }

  function showStatus(kind, lines) {
    const status = shell.status;
    status.textContent = '';
    status.className = 'uebernahme-status' + (kind ? ' ' + kind : '');
    for (const line of lines) if (line) status.appendChild(P.element('p', '', line));
  }

  async function apply() {
    if (busy || !row) return;
    const planRow = row;
    busy = true;
    shell.applyButton.disabled = true;
    showStatus('', ['Wird in Windows übernommen … Windows fragt gegebenenfalls nach Administratorrechten.']);
    try {
      const answer = await P.api.post('/api/windows-task-optimization', {
        task_id: planRow.task_id,
        scenario: planRow.scenario || '',
        original_start: planRow.original_start,
        proposed_start: planRow.proposed_start,
        trigger_index: planRow.trigger_index,
        confirmation: confirmationOf(planRow),
      });
      if (row !== planRow) return;
      showStatus('erfolg', [
        String(answer.message || 'Übernommen.'),
        answer.old_boundary && answer.new_boundary
          ? 'Triggerbeginn: ' + answer.old_boundary + ' → ' + answer.new_boundary : '',
        answer.backup_dir ? 'Sicherung: ' + answer.backup_dir : '',
        'Eine neue Erfassung zeigt Plan und Tabellen mit den neuen Zeiten.',
      ]);
    } catch (error) {
      if (row !== planRow) return;
      const details = error instanceof P.ApiError && error.details ? error.details : {};
      showStatus('fehler', [
        P.api.describe(error),
        details.backup_dir ? 'Sicherung: ' + details.backup_dir : '',
      ]);
      shell.applyButton.disabled = false;
    } finally {
      busy = false;
      // The button had the focus when it was disabled; the dialog keeps it.
      if (isOpen() && !shell.dialog.contains(document.activeElement)) {
        (shell.applyButton.disabled ? shell.closeButton : shell.applyButton).focus();
      }
    }
  }

  function clockOf(iso) {
    const match = /T(\d{2}):(\d{2})/.exec(String(iso || ''));
    return match ? match[1] + ':' + match[2] : '';
  }

  function offsetText(minutes) {
    const value = Number(minutes);
    if (!Number.isFinite(value) || value === 0) return 'unverändert';
    return P.formatNumber(Math.abs(value)) + ' Min. ' + (value < 0 ? 'früher' : 'später');
  }

  // Start time of the trigger moved by the offset, or '' when it would leave the day.
  function movedClock(iso, minutes) {
    const match = /T(\d{2}):(\d{2})/.exec(String(iso || ''));
    const offset = Number(minutes);
    if (!match || !Number.isFinite(offset)) return '';
    const total = Number(match[1]) * 60 + Number(match[2]) + offset;
    if (total < 0 || total >= 24 * 60) return '';
    const h = Math.floor(total / 60);
    const m = total % 60;
    return (h < 10 ? '0' : '') + h + ':' + (m < 10 ? '0' : '') + m;
  }

  function focusables() {
    return P.focusableIn(shell.dialog);
  }

  function isOpen() {
    return shell !== null && !shell.backdrop.hidden;
  }

  function onKeyDown(event) {
    if (isOpen()) P.modalKeyDown(event, shell.dialog, close);
  }

  // Focus that leaves the open dialog by any other way comes straight back.
  function onFocusIn(event) {
    if (isOpen() && !shell.dialog.contains(event.target)) (focusables()[0] || shell.dialog).focus();
  }

  function buildShell() {
    const title = P.element('h2', 'dialog-titel');
    title.id = 'uebernahme-titel';
    const subtitle = P.element('p', 'dialog-untertitel');
    subtitle.id = 'uebernahme-untertitel';
    const body = P.element('div', 'dialog-inhalt');
    const settingsButton = P.element('button', 'knopf', 'Analyseeinstellungen …');
    settingsButton.type = 'button';
    settingsButton.dataset.aktion = 'analyse';
    const applyButton = P.element('button', 'knopf primaer', 'In Windows übernehmen');
    applyButton.type = 'button';
    applyButton.dataset.aktion = 'uebernehmen';
    const closeButton = P.element('button', 'knopf', 'Schließen');
    closeButton.type = 'button';
    const status = P.element('div', 'uebernahme-status');
    status.setAttribute('role', 'status');
    const foot = P.element('div', 'dialog-fuss');
    foot.append(settingsButton, applyButton, closeButton);
    const head = P.element('div', 'dialog-kopf');
    head.append(title, subtitle);
    const dialog = P.element('div', 'dialog uebernahme');
    dialog.id = 'uebernahme-dialog';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', title.id);
    dialog.setAttribute('aria-describedby', 'uebernahme-erklaerung');
    dialog.tabIndex = -1;
    dialog.append(head, body, status, foot);
    const backdrop = P.element('div', 'dialog-hintergrund');
    backdrop.hidden = true;
    backdrop.appendChild(dialog);
    // A click on the dimmed page beside the dialog closes it like Escape.
    backdrop.addEventListener('pointerdown', (event) => {
      if (event.target === backdrop) close();
    });
    closeButton.addEventListener('click', () => close());
    applyButton.addEventListener('click', () => apply());
    settingsButton.addEventListener('click', () => {
      const target = row;
      close();
      // The analysis settings hand the focus back to whatever had it before them.
      P.taskActions.open(target);
    });
    dialog.addEventListener('keydown', onKeyDown);
    document.body.appendChild(backdrop);
    return { backdrop, dialog, title, subtitle, body, status, settingsButton, applyButton, closeButton };
  }

  // Closes the dialog; the focus goes back to where it was opened (an
  // element, or a function that knows where).
  function close() {
    if (!isOpen()) return;
    shell.backdrop.hidden = true;
    shell.body.textContent = '';
    shell.status.textContent = '';
    row = null;
    document.body.classList.remove('dialog-offen');
    document.removeEventListener('focusin', onFocusIn);
    const target = opener;
    opener = null;
    if (typeof target === 'function') target();
    else if (target && target.isConnected && typeof target.focus === 'function') target.focus();
  }

  function fact(list, label, value) {
    if (value === '') return;
    list.appendChild(P.element('dt', '', label));
    list.appendChild(P.element('dd', '', value));
  }

  // Opens the dialog for one plan row; `rows` are the plan's rows (to count
  // the runs that share the task's offset), `opener` (an element, or a
  // function that focuses the right one) gets the focus back.
  function open(planRow, options) {
    const settings = options || {};
    if (!shell) shell = buildShell();
    row = planRow;
    opener = settings.opener || document.activeElement;
    const name = String(planRow.task_name || planRow.task_id || 'Unbekannte Aufgabe');
    shell.title.textContent = 'In Windows übernehmen – ' + name;
    shell.subtitle.textContent = (planRow.source ? planRow.source + ' · ' : '') +
      (planRow.task_id ? 'Aufgaben-ID: ' + planRow.task_id : '');
    shell.settingsButton.hidden = P.isEmpty(planRow.task_id);

    const body = shell.body;
    body.textContent = '';
    const facts = P.element('dl', 'uebernahme-angaben');
    const trigger = P.isEmpty(planRow.trigger) ? 'ohne Bezeichnung' : String(planRow.trigger);
    fact(facts, 'Auslöser', trigger + (P.isEmpty(planRow.trigger_index) ? '' : ' (Index ' +
      P.formatValue('trigger_index', planRow.trigger_index) + ')') +
      (P.isEmpty(planRow.trigger_id) ? '' : ' · Kennung ' + planRow.trigger_id));
    fact(facts, 'Geplanter Start', P.formatValue('original_start', planRow.original_start));
    fact(facts, 'Vorgeschlagener Start', P.formatValue('proposed_start', planRow.proposed_start) + ' (' +
      offsetText(planRow.shift_minutes) + ')');
    if (Array.isArray(settings.rows)) {
      const same = settings.rows.filter((item) => item.status === 'Verschoben' &&
        (planRow.task_id ? item.task_id === planRow.task_id
          : item.source === planRow.source && item.task_name === planRow.task_name)).length;
      if (same > 0) {
        fact(facts, 'Betroffene Läufe', P.plural(same, 'Lauf', 'Läufe') +
          ' dieser Aufgabe im Plan, alle um denselben Versatz');
      }
    }
    body.appendChild(facts);

    const box = P.element('div', 'warnbox uebernahme-hinweis');
    box.id = 'uebernahme-erklaerung';
    box.setAttribute('role', 'note');
    box.appendChild(P.element('p', 'warnbox-titel', 'Was „In Windows übernehmen“ ändert'));
    box.appendChild(P.element('p', '',
      'Planwarte verschiebt den Beginn dieses Auslösers in der Windows-Aufgabenplanung um ' +
      offsetText(planRow.shift_minutes) + '; bei einem wiederkehrenden Auslöser verschieben sich alle ' +
      'späteren Läufe mit. Windows fragt nach Administratorrechten. Die Aufgabe wird vorher gesichert, ' +
      'geprüft und bei einem Fehler wiederhergestellt.'));
    body.appendChild(box);

    const boundary = movedClock(planRow.trigger_boundary, planRow.shift_minutes);
    let manual = 'Von Hand: In der Windows-Aufgabenplanung die Aufgabe „' + name + '“ öffnen, unter „Trigger“ ' +
      'den Auslöser „' + trigger + '“ bearbeiten und seine Startzeit ';
    manual += boundary
      ? 'von ' + clockOf(planRow.trigger_boundary) + ' auf ' + boundary + ' Uhr setzen'
      : 'um ' + offsetText(planRow.shift_minutes) + ' verlegen';
    manual += '. Die nächste Erfassung zeigt dann die neuen Zeiten.';
    body.appendChild(P.element('p', 'uebernahme-anleitung', manual));

    shell.status.textContent = '';
    shell.status.className = 'uebernahme-status';
    shell.applyButton.disabled = busy;
    shell.backdrop.hidden = false;
    document.body.classList.add('dialog-offen');
    document.addEventListener('focusin', onFocusIn);
    shell.closeButton.focus();
    return true;
  }

  P.optimizationApply = { open, close, isOpen };
})(window.Planwarte);
