// Entry points to the per-task analysis editors for the tables: a row of the
// task, schedule, history or duration tables names its task by `task_id` and
// by `name` or `task_name`, depending on the table.
'use strict';

(function (P) {
  function taskId(row) {
    return row && typeof row.task_id === 'string' ? row.task_id.trim() : '';
  }

  function taskName(row) {
    const name = row.name !== undefined && row.name !== null && row.name !== '' ? row.name : row.task_name;
    return name === undefined || name === null || name === '' ? taskId(row) : String(name);
  }

  P.taskActions = {
    // Whether the row names a task whose analysis settings can be changed.
    editable(row) {
      return taskId(row) !== '';
    },

    // Opens the analysis editors for the row's task; false for a row without task id.
    open(row, opener) {
      if (!P.taskActions.editable(row)) return false;
      return P.taskSettings.open(taskId(row), { name: taskName(row), source: row.source || '', opener });
    },

    // The button "Analyse einstellen …" for row details, or null for a row
    // without task id. The focus returns to the button when the dialog closes.
    button(row, opener) {
      if (!P.taskActions.editable(row)) return null;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'knopf';
      button.dataset.aktion = 'analyse';
      button.textContent = 'Analyse einstellen …';
      button.setAttribute('aria-haspopup', 'dialog');
      button.addEventListener('click', () => P.taskActions.open(row, opener || button));
      return button;
    },
  };
})(window.Planwarte = window.Planwarte || {});
