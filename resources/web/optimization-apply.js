// What a plan would change: the shifted Windows tasks of the chosen scenario,
// one line per task with its common offset, the number of shifted runs and
// how many of them name the trigger they would be written into.
'use strict';

(function (P) {
  function summarise(rows) {
    const tasks = new Map();
    for (const row of rows) {
      if (row.status !== 'Verschoben') continue;
      const key = row.task_id || row.source + '\u0000' + row.task_name;
      let task = tasks.get(key);
      if (!task) {
        task = { name: row.task_name || 'Unbekannte Aufgabe', offsets: new Set(), runs: 0, applicable: 0 };
        tasks.set(key, task);
      }
      task.offsets.add(row.shift_minutes);
      task.runs += 1;
      if (!P.isEmpty(row.apply_action)) task.applicable += 1;
    }
    return Array.from(tasks.values());
  }

  function offsetText(minutes) {
    const value = Number(minutes);
    if (!Number.isFinite(value)) return '';
    return (value > 0 ? '+' : value < 0 ? '−' : '') + Math.abs(value) + ' Min. (' +
      (value < 0 ? 'früher' : 'später') + ')';
  }

  P.optimizationApply = {
    render(box, rows) {
      box.textContent = '';
      const tasks = summarise(rows);
      box.appendChild(P.element('h3', '', 'Vorgeschlagene Verschiebungen je Aufgabe'));
      if (tasks.length === 0) {
        box.appendChild(P.element('p', 'leer', 'Dieser Plan verschiebt keine Aufgabe.'));
        return;
      }
      tasks.sort((a, b) => a.name.localeCompare(b.name, 'de'));
      const table = P.element('table', 'klein');
      const head = P.element('tr');
      for (const label of ['Aufgabe', 'Versatz', 'Verschobene Termine', 'Mit Auslöserbezug']) {
        head.appendChild(P.element('th', '', label));
      }
      table.appendChild(P.element('thead')).appendChild(head);
      const body = P.element('tbody');
      for (const task of tasks) {
        const tr = P.element('tr');
        tr.appendChild(P.element('td', '', task.name));
        tr.appendChild(P.element('td', '', Array.from(task.offsets).map(offsetText).join(', ')));
        tr.appendChild(P.element('td', 'zahl', P.formatNumber(task.runs)));
        tr.appendChild(P.element('td', 'zahl', P.formatNumber(task.applicable)));
        body.appendChild(tr);
      }
      table.appendChild(body);
      box.appendChild(table);
    },
  };
})(window.Planwarte);
