// Dialogs of the report page: key and focus handling of the modal dialogs
// (the analysis settings and the hand-over to Windows build on it) and
// P.Popover, the small non-modal popup under a button that the tables and
// the timelines open for their column menus and value lists.
'use strict';

(function (P) {
  const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), ' +
    'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

  // The controls inside `container` that Tab can reach, in document order.
  P.focusableIn = function (container) {
    return Array.from(container.querySelectorAll(FOCUSABLE))
      .filter((node) => !node.closest('[hidden]') && node.getClientRects().length > 0);
  };

  // Keys of an open modal dialog: Escape calls `close`; Tab and Shift+Tab
  // stay inside, from its last control on to its first and back.
  P.modalKeyDown = function (event, dialog, close) {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    }
    if (event.key !== 'Tab') return;
    const nodes = P.focusableIn(dialog);
    if (nodes.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = nodes[0];
    const last = nodes[nodes.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !dialog.contains(active) || active === dialog)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !dialog.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  // A modal dialog over the page built the way every dialog of the page is:
  // a dimmed backdrop, a head with title and subtitle, a scrolling body, a
  // status line read out by screen readers and a foot for the buttons.
  // Escape, a press on the backdrop and `close()` close it; Tab stays
  // inside; focus that leaves it comes back. On closing, the focus goes to
  // where the dialog was opened from (an element, or a function that knows
  // where). `onClose` runs after it was hidden.
  P.modalShell = function (options) {
    const prefix = options.id;
    const title = P.element('h2', 'dialog-titel');
    title.id = prefix + '-titel';
    const subtitle = P.element('p', 'dialog-untertitel');
    subtitle.id = prefix + '-untertitel';
    const head = P.element('div', 'dialog-kopf');
    head.append(title, subtitle);
    const body = P.element('div', 'dialog-inhalt');
    const status = P.element('div', 'uebernahme-status');
    status.id = prefix + '-status';
    status.setAttribute('role', 'status');
    status.setAttribute('aria-live', 'polite');
    const foot = P.element('div', 'dialog-fuss');
    const dialog = P.element('div', 'dialog ' + (options.className || ''));
    dialog.id = prefix + '-dialog';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', title.id);
    if (options.describedBy) dialog.setAttribute('aria-describedby', options.describedBy);
    dialog.tabIndex = -1;
    dialog.append(head, body, status, foot);
    const backdrop = P.element('div', 'dialog-hintergrund');
    backdrop.hidden = true;
    backdrop.appendChild(dialog);
    document.body.appendChild(backdrop);

    let opener = null;
    const shell = {
      backdrop, dialog, title, subtitle, body, status, foot,
      isOpen: () => !backdrop.hidden,
      // Adds a button to the foot; `primary` marks the main action.
      button(text, action, primary) {
        const button = P.element('button', 'knopf' + (primary ? ' primaer' : ''), text);
        button.type = 'button';
        button.addEventListener('click', action);
        foot.appendChild(button);
        return button;
      },
      // Shows lines in the status area: kind '' (work in progress), 'erfolg' or 'fehler'.
      showStatus(kind, lines) {
        status.textContent = '';
        status.className = 'uebernahme-status' + (kind ? ' ' + kind : '');
        for (const line of lines) {
          if (!line) continue;
          status.appendChild(typeof line === 'string' ? P.element('p', '', line) : line);
        }
      },
      open(from, focus) {
        opener = from || document.activeElement;
        if (backdrop.hidden) {
          backdrop.hidden = false;
          document.body.classList.add('dialog-offen');
          document.addEventListener('focusin', onFocusIn);
        }
        (focus || P.focusableIn(dialog)[0] || dialog).focus();
      },
      // A button that was disabled while it had the focus, or a part that
      // was rebuilt, leaves the focus on the page body: it goes to `node`.
      refocus(node) {
        if (backdrop.hidden || dialog.contains(document.activeElement)) return;
        (node && !node.disabled && dialog.contains(node) ? node : P.focusableIn(dialog)[0] || dialog).focus();
      },
      // Closes the dialog; `keepFocus` leaves the focus alone (another dialog takes over).
      close(keepFocus) {
        if (backdrop.hidden) return;
        backdrop.hidden = true;
        document.body.classList.remove('dialog-offen');
        document.removeEventListener('focusin', onFocusIn);
        const target = opener;
        opener = null;
        if (options.onClose) options.onClose();
        if (keepFocus) return target;
        if (typeof target === 'function') target();
        else if (target && target.isConnected && typeof target.focus === 'function') target.focus();
        return null;
      },
    };
    function onFocusIn(event) {
      if (!backdrop.hidden && !dialog.contains(event.target)) (P.focusableIn(dialog)[0] || dialog).focus();
    }
    dialog.addEventListener('keydown', (event) => {
      if (!backdrop.hidden) P.modalKeyDown(event, dialog, () => shell.close());
    });
    backdrop.addEventListener('pointerdown', (event) => {
      if (event.target === backdrop) shell.close();
    });
    return shell;
  };

  // Why a change of a Windows task cannot be made from this page, or '' when
  // it can be tried: only the local web server of Planwarte carries the changes.
  P.changeUnavailableReason = function () {
    if (location.protocol === 'file:') {
      return 'Die Seite wurde direkt als Datei geöffnet. Windows-Aufgaben lassen sich nur ändern, wenn Planwarte ' +
        'die Seite selbst ausliefert: im Programmfenster oder mit „planwarte --serve --open“.';
    }
    return '';
  };

  // German explanation added to a server answer that says the change service is missing.
  P.changeServiceHint = function (error) {
    if (!(error instanceof P.ApiError)) return '';
    if (error.code === 'not_available' || error.code === 'no_connection' || error.status === 404 ||
        error.status === 501) {
      return 'Windows-Aufgaben lassen sich nur ändern, wenn Planwarte selbst die Seite ausliefert ' +
        '(Programmfenster oder „planwarte --serve“) und die Aufgabenplanung von Windows erreichbar ist.';
    }
    return '';
  };

  // Holds at most one open popup of an owner (a table or a timeline) inside
  // `container`, which must be positioned. The popup sits under the control
  // that opened it, moved left when it would stick out on the right; Escape
  // inside it closes it and gives the focus back to that control, and a
  // press anywhere outside both closes it quietly. Opening another popup
  // closes the one before.
  P.Popover = class Popover {
    constructor(container) {
      this.container = container;
      this.element = null;
      this.anchor = null;
      this.outsideHandler = (event) => {
        if (!this.element) return;
        if (this.element.contains(event.target) || this.anchor.contains(event.target)) return;
        this.close(false);
      };
      document.addEventListener('pointerdown', this.outsideHandler, true);
    }

    // Whether a popup is open; with `anchor`, whether the one of that control is.
    isOpen(anchor) {
      return this.element !== null && (anchor === undefined || this.anchor === anchor);
    }

    open(element, anchor) {
      this.close(false);
      this.container.appendChild(element);
      this.element = element;
      this.anchor = anchor;
      anchor.setAttribute('aria-expanded', 'true');
      const root = this.container.getBoundingClientRect();
      const rect = anchor.getBoundingClientRect();
      const width = element.offsetWidth;
      let left = rect.left - root.left;
      if (left + width > root.width) left = Math.max(0, rect.right - root.left - width);
      element.style.left = left + 'px';
      element.style.top = rect.bottom - root.top + 4 + 'px';
      element.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          this.close(true);
        }
      });
    }

    close(returnFocus) {
      if (!this.element) return;
      const { element, anchor } = this;
      this.element = null;
      this.anchor = null;
      element.remove();
      anchor.setAttribute('aria-expanded', 'false');
      if (returnFocus && anchor.isConnected) anchor.focus();
    }

    destroy() {
      this.close(false);
      document.removeEventListener('pointerdown', this.outsideHandler, true);
    }
  };
})(window.Planwarte);
