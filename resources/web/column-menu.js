// Column menus of the report page. P.columnsMenu is the "Sichtbare Spalten"
// menu with a box per column, shared by the tables and the timelines. The
// rest adds to P.DataTable (table.js) what its header offers beyond sorting:
// the column menu, the filter input and value list of every column, and the
// mirroring of the filters into those inputs.
'use strict';

(function (P) {
  // The "Sichtbare Spalten" menu: a box per column and a row of buttons; the
  // last visible column cannot be hidden. Options:
  //   columns     keys in menu order
  //   label       key -> German heading
  //   isHidden    key -> whether the column is hidden now
  //   setHidden   (key, hide) -> hides or shows one column
  //   className   extra class of the menu
  //   buttons     [{ text, title, action }]; after an action the boxes
  //               follow the columns' state again
  // Returns the menu element (opened by the caller in its P.Popover) and
  // `focus`, which puts the focus on the first box that can change.
  P.columnsMenu = function (options) {
    const menu = P.element('div', 'aufklapp spaltenmenue' + (options.className ? ' ' + options.className : ''));
    menu.setAttribute('role', 'dialog');
    menu.setAttribute('aria-label', 'Sichtbare Spalten');
    menu.appendChild(P.element('p', 'aufklapp-titel', 'Sichtbare Spalten'));
    const list = P.element('div', 'spaltenliste');
    const boxes = [];
    const refresh = () => {
      for (const box of boxes) box.checked = !options.isHidden(box.dataset.column);
      const visible = boxes.filter((box) => box.checked).length;
      for (const box of boxes) {
        box.disabled = box.checked && visible <= 1;
        box.title = box.disabled ? 'Mindestens eine Spalte bleibt sichtbar.' : '';
      }
    };
    for (const key of options.columns) {
      const label = P.element('label', 'spaltenwahl');
      const box = P.element('input');
      box.type = 'checkbox';
      box.dataset.column = key;
      box.addEventListener('change', () => {
        options.setHidden(key, !box.checked);
        refresh();
      });
      boxes.push(box);
      label.appendChild(box);
      label.appendChild(P.element('span', '', options.label(key)));
      list.appendChild(label);
    }
    menu.appendChild(list);
    const buttons = P.element('div', 'aufklapp-knoepfe');
    for (const entry of options.buttons || []) {
      const button = P.element('button', 'knopf leise', entry.text);
      button.type = 'button';
      if (entry.title) button.title = entry.title;
      button.addEventListener('click', () => {
        entry.action();
        refresh();
      });
      buttons.appendChild(button);
    }
    menu.appendChild(buttons);
    refresh();
    return {
      element: menu,
      focus() {
        const first = boxes.find((box) => !box.disabled);
        if (first) first.focus();
      },
    };
  };

  const { MAX_ITEMS, MAX_TEXT, FILTER_DELAY, cut } = P.DataTable;
  const FILTER_KEYS = 'Pfeil hoch: Spaltenkopf, Pfeil runter: Zeilen, Alt+Pfeil runter: Werteliste';
  // Values a value list shows at once; its search narrows the rest down.
  const LIST_SHOWN = 500;

  Object.assign(P.DataTable.prototype, {
    toggleColumnsMenu() {
      if (this.popups.isOpen(this.columnsButton)) {
        this.popups.close(true);
        return;
      }
      const menu = P.columnsMenu({
        columns: this.order,
        label: P.label,
        isHidden: (key) => this.hidden.has(key),
        setHidden: (key, hide) => this.setHidden(key, hide),
        buttons: [
          {
            text: 'Alle zeigen',
            action: () => {
              if (this.hidden.size === 0) return;
              this.hidden.clear();
              this.buildColumns();
              this.updateView();
              this.notify();
            },
          },
          {
            text: 'Standardansicht',
            title: 'Reihenfolge, Sichtbarkeit und Breiten der Spalten zurücksetzen',
            action: () => {
              this.order = this.columns.slice();
              this.hidden.clear();
              this.widths = {};
              this.popups.close(true);
              this.buildColumns();
              this.updateView();
              this.notify();
            },
          },
        ],
      });
      this.popups.open(menu.element, this.columnsButton);
      menu.focus();
    },

    // The filter cell of one column in the filter row: a text filter and the
    // button of its value list.
    filterCell(key, label) {
      const cell = P.element('div', 'filterzelle');
      cell.setAttribute('role', 'gridcell');
      cell.style.width = 'var(--sb-' + key + ')';
      const input = P.element('input', 'spaltenfilter');
      input.type = 'search';
      input.dataset.key = key;
      input.maxLength = MAX_TEXT;
      input.placeholder = 'Filter …';
      // Reached with the arrow keys inside the grid, not with Tab.
      input.tabIndex = -1;
      input.title = FILTER_KEYS;
      input.setAttribute('aria-label', 'Filter für Spalte „' + label + '“');
      input.addEventListener('input', () => {
        this.debounce('filter-' + key, FILTER_DELAY, () => this.setTextFilter(key, input.value));
      });
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          clearTimeout(this.timers.get('filter-' + key));
          this.setTextFilter(key, input.value);
        }
      });
      cell.appendChild(input);
      const button = P.element('button', 'filterliste-knopf', '▾');
      button.type = 'button';
      button.dataset.key = key;
      button.setAttribute('aria-haspopup', 'dialog');
      button.setAttribute('aria-expanded', 'false');
      button.setAttribute('aria-label', 'Werteliste der Spalte „' + label + '“');
      button.title = 'Nach Werten filtern';
      button.tabIndex = -1;
      button.addEventListener('click', () => this.toggleFilterList(key, button));
      cell.appendChild(button);
      return cell;
    },

    // Mirrors the column filters into their inputs: a text filter as text, a
    // list of values as a note of how many are chosen.
    syncColumnFilters() {
      for (const input of this.filterRow.querySelectorAll('input.spaltenfilter')) {
        const key = input.dataset.key;
        const filter = this.filters.get(key);
        const list = Array.isArray(filter);
        input.readOnly = list;
        input.classList.toggle('liste-aktiv', list);
        if (list) {
          input.value = '';
          input.placeholder = P.plural(filter.length, 'Wert', 'Werte') + ' gewählt';
          input.title = filter.join('\n');
        } else {
          if (document.activeElement !== input && input.value !== (filter || '')) input.value = filter || '';
          input.placeholder = 'Filter …';
          input.title = FILTER_KEYS;
        }
        const button = input.nextElementSibling;
        if (button) button.classList.toggle('aktiv', list);
      }
    },

    toggleFilterList(key, button) {
      if (this.popups.isOpen(button)) {
        this.popups.close(true);
        return;
      }
      const label = P.label(key);
      const texts = this.texts(key);
      const counts = new Map();
      for (const text of texts) if (text !== '') counts.set(text, (counts.get(text) || 0) + 1);
      const collator = new Intl.Collator('de', { numeric: this.natural, sensitivity: 'base' });
      const values = [...counts.keys()].sort(collator.compare);
      const current = this.filters.get(key);
      const chosen = new Set(Array.isArray(current) ? current : []);

      const box = P.element('div', 'aufklapp filterliste');
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-label', 'Werte der Spalte „' + label + '“');
      box.dataset.key = key;
      box.appendChild(P.element('p', 'aufklapp-titel', 'Werte: ' + label));
      const search = P.element('input', 'filterliste-suche');
      search.type = 'search';
      search.placeholder = 'Werte suchen …';
      search.setAttribute('aria-label', 'Werte der Spalte „' + label + '“ durchsuchen');
      box.appendChild(search);
      const buttons = P.element('div', 'aufklapp-knoepfe');
      const all = P.element('button', 'knopf leise alle', 'Alle');
      all.type = 'button';
      all.title = 'Alle angezeigten Werte wählen (höchstens ' + MAX_ITEMS + ')';
      const none = P.element('button', 'knopf leise keine', 'Keine');
      none.type = 'button';
      none.title = 'Auswahl aufheben: alle Zeilen zeigen';
      buttons.appendChild(all);
      buttons.appendChild(none);
      box.appendChild(buttons);
      const hint = P.element('p', 'filterliste-hinweis');
      hint.setAttribute('aria-live', 'polite');
      box.appendChild(hint);
      const list = P.element('ul', 'werteliste');
      list.setAttribute('aria-label', 'Werte');
      box.appendChild(list);
      const more = P.element('p', 'filterliste-mehr');
      box.appendChild(more);

      let listed = [];
      const apply = () => {
        // Chosen items keep the order of the sorted value list.
        const items = values.filter((value) => chosen.has(cut(value, MAX_TEXT))).map((value) => cut(value, MAX_TEXT));
        for (const item of chosen) if (!items.includes(item)) items.push(item);
        this.setListFilter(key, [...new Set(items)].slice(0, MAX_ITEMS));
        const input = this.filterRow.querySelector('input.spaltenfilter[data-key="' + key + '"]');
        if (input && !Array.isArray(this.filters.get(key))) input.value = '';
      };
      const refreshHint = () => {
        const full = chosen.size >= MAX_ITEMS;
        hint.textContent = chosen.size === 0
          ? 'Keine Auswahl: alle Zeilen werden gezeigt.'
          : P.plural(chosen.size, 'Wert', 'Werte') + ' gewählt' + (full ? ' (höchstens ' + MAX_ITEMS + ')' : '') + '.';
        for (const input of list.querySelectorAll('input')) input.disabled = full && !input.checked;
      };
      const fill = () => {
        const needle = search.value.trim().toLowerCase();
        listed = needle ? values.filter((value) => value.toLowerCase().includes(needle)) : values;
        list.textContent = '';
        const fragment = document.createDocumentFragment();
        for (const value of listed.slice(0, LIST_SHOWN)) {
          const item = P.element('li');
          const row = P.element('label', 'wert');
          const check = P.element('input');
          check.type = 'checkbox';
          check.value = value;
          check.checked = chosen.has(cut(value, MAX_TEXT));
          check.addEventListener('change', () => {
            const stored = cut(value, MAX_TEXT);
            if (check.checked) {
              if (chosen.size >= MAX_ITEMS) {
                check.checked = false;
                return;
              }
              chosen.add(stored);
            } else chosen.delete(stored);
            refreshHint();
            apply();
          });
          row.appendChild(check);
          row.appendChild(P.element('span', 'wert-text', value));
          row.appendChild(P.element('span', 'wert-anzahl', P.formatNumber(counts.get(value))));
          row.title = value;
          item.appendChild(row);
          fragment.appendChild(item);
        }
        list.appendChild(fragment);
        if (values.length === 0) more.textContent = 'Diese Spalte hat keine Werte.';
        else if (listed.length === 0) more.textContent = 'Kein Wert passt zur Suche.';
        else if (listed.length > LIST_SHOWN) {
          more.textContent = 'Gezeigt werden die ersten ' + P.formatNumber(LIST_SHOWN) + ' von ' +
            P.formatNumber(listed.length) + ' Werten; die Suche grenzt die Liste ein.';
        } else more.textContent = '';
        refreshHint();
      };
      search.addEventListener('input', () => this.debounce('werteliste', FILTER_DELAY, fill));
      all.addEventListener('click', () => {
        for (const value of listed) {
          if (chosen.size >= MAX_ITEMS) break;
          chosen.add(cut(value, MAX_TEXT));
        }
        fill();
        apply();
      });
      none.addEventListener('click', () => {
        if (chosen.size === 0) return;
        chosen.clear();
        fill();
        apply();
      });
      fill();
      this.popups.open(box, button);
      search.focus();
    },
  });
})(window.Planwarte);
