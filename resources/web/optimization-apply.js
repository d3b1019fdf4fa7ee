// "In Windows übernehmen …" for a shifted plan row: a modal dialog that names
// the proposed change (task, trigger, old and new start, the common offset of
// the task's runs) and explains that writing it into the Windows Task
// Scheduler is not available in this edition – the change API refuses it
// with 503 not_available – together with the way to make the change by hand.
'use strict';

(function (P) {
  let shell = null;
  let opener = null;
  let row = null;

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
    const closeButton = P.element('button', 'knopf primaer', 'Schließen');
    closeButton.type = 'button';
    const foot = P.element('div', 'dialog-fuss');
    foot.append(P.element('p', 'dialog-fusshinweis', 'Planwarte ändert keine Aufgabe.'), settingsButton, closeButton);
    const head = P.element('div', 'dialog-kopf');
    head.append(title, subtitle);
    const dialog = P.element('div', 'dialog uebernahme');
    dialog.id = 'uebernahme-dialog';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', title.id);
    dialog.setAttribute('aria-describedby', 'uebernahme-erklaerung');
    dialog.tabIndex = -1;
    dialog.append(head, body, foot);
    const backdrop = P.element('div', 'dialog-hintergrund');
    backdrop.hidden = true;
    backdrop.appendChild(dialog);
    // A click on the dimmed page beside the dialog closes it like Escape.
    backdrop.addEventListener('pointerdown', (event) => {
      if (event.target === backdrop) close();
    });
    closeButton.addEventListener('click', () => close());
    settingsButton.addEventListener('click', () => {
      const target = row;
      close();
      // The analysis settings hand the focus back to whatever had it before them.
      P.taskActions.open(target);
    });
    dialog.addEventListener('keydown', onKeyDown);
    document.body.appendChild(backdrop);
    return { backdrop, dialog, title, subtitle, body, settingsButton, closeButton };
  }

  // Closes the dialog; the focus goes back to where it was opened (an
  // element, or a function that knows where).
  function close() {
    if (!isOpen()) return;
    shell.backdrop.hidden = true;
    shell.body.textContent = '';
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
    box.appendChild(P.element('p', 'warnbox-titel', 'In dieser Ausgabe noch nicht verfügbar'));
    box.appendChild(P.element('p', '',
      'Das Übernehmen eines Vorschlags in die Windows-Aufgabenplanung ist in dieser Ausgabe von Planwarte ' +
      'noch nicht verfügbar: Der lokale Webserver lehnt Änderungen an Windows-Aufgaben ab. Der Plan bleibt ' +
      'ein Vorschlag; an der Aufgabe wurde nichts geändert.'));
    body.appendChild(box);

    const boundary = movedClock(planRow.trigger_boundary, planRow.shift_minutes);
    let manual = 'Von Hand: In der Windows-Aufgabenplanung die Aufgabe „' + name + '“ öffnen, unter „Trigger“ ' +
      'den Auslöser „' + trigger + '“ bearbeiten und seine Startzeit ';
    manual += boundary
      ? 'von ' + clockOf(planRow.trigger_boundary) + ' auf ' + boundary + ' Uhr setzen'
      : 'um ' + offsetText(planRow.shift_minutes) + ' verlegen';
    manual += '. Die nächste Erfassung zeigt dann die neuen Zeiten.';
    body.appendChild(P.element('p', 'uebernahme-anleitung', manual));

    shell.backdrop.hidden = false;
    document.body.classList.add('dialog-offen');
    document.addEventListener('focusin', onFocusIn);
    shell.closeButton.focus();
    return true;
  }

  P.optimizationApply = { open, close, isOpen };
})(window.Planwarte);
