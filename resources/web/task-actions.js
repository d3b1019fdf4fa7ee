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

    // Opens the analysis editors for the row's task. A row without task id
    // (a run of an unknown task) has nothing to set; the page says so.
    open(row, opener) {
      if (!P.taskActions.editable(row)) {
        if (P.app) P.app.notify('Diese Zeile gehört zu keiner Aufgabe mit Kennung; es gibt nichts einzustellen.', 'hinweis');
        return false;
      }
      return P.taskSettings.open(taskId(row), { name: taskName(row), source: row.source || '', opener });
    },
  };
})(window.Planwarte = window.Planwarte || {});
