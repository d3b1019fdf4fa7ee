// Details of one task: a click on a row of the task table shows every field of
// the task and offers to show its future and past runs, which switches to the
// schedule or history table filtered to that task.
'use strict';

(function (P) {
  function countRuns(table, taskId) {
    if (!table) return 0;
    let count = 0;
    for (const row of table.rows) if (row.task_id === taskId) count += 1;
    return count;
  }

  function runButton(text, exportName, section, taskId) {
    const table = P.app.tables[exportName];
    const count = countRuns(table, taskId);
    const button = P.element('button', 'knopf', text + ' (' + P.formatNumber(count) + ')');
    button.type = 'button';
    button.disabled = !table || count === 0;
    button.addEventListener('click', () => {
      table.setFilter('task_id', [taskId]);
      P.app.showSection(section);
    });
    return button;
  }

  P.taskActions = {
    show(box, task) {
      box.textContent = '';
      box.hidden = false;
      box.appendChild(P.element('h3', '', task.name || 'Unbekannte Aufgabe'));
      const list = P.element('dl', 'feldliste');
      for (const [key, value] of Object.entries(task)) {
        list.appendChild(P.element('dt', '', P.label(key)));
        list.appendChild(P.element('dd', '', P.formatValue(key, value)));
      }
      box.appendChild(list);
      const actions = P.element('div', 'werkzeugleiste');
      if (!P.isEmpty(task.task_id)) {
        actions.appendChild(runButton('Künftige Läufe anzeigen', 'zeitplan', 'zeitplan', task.task_id));
        actions.appendChild(runButton('Vergangene Läufe anzeigen', 'verlauf', 'verlauf', task.task_id));
      }
      const close = P.element('button', 'knopf leise', 'Schließen');
      close.type = 'button';
      close.addEventListener('click', () => {
        box.hidden = true;
        box.textContent = '';
      });
      actions.appendChild(close);
      box.appendChild(actions);
      box.scrollIntoView({ block: 'nearest' });
    },
  };
})(window.Planwarte);
