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
