// Per-task analysis settings as the last scan used them: the tasks left out of
// the conflict check, the manual duration figures and the optimisation rules,
// read from the copies of the three settings files in data/.
'use strict';

(function (P) {
  const FIGURES = [
    ['minimum_seconds', 'Minimum (s)'],
    ['maximum_seconds', 'Maximum (s)'],
    ['mean_seconds', 'Mittelwert (s)'],
    ['median_seconds', 'Median (s)'],
    ['p90_seconds', 'P90 (s)'],
  ];

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  async function loadTasks(file) {
    try {
      const envelope = await P.loadJson('data/' + file);
      return isObject(envelope) && isObject(envelope.tasks) ? envelope.tasks : {};
    } catch (error) {
      return null;
    }
  }

  function table(headings, rows) {
    const node = P.element('table', 'klein');
    const head = P.element('tr');
    for (const heading of headings) head.appendChild(P.element('th', '', heading));
    node.appendChild(P.element('thead')).appendChild(head);
    const body = P.element('tbody');
    for (const cells of rows) {
      const tr = P.element('tr');
      for (const cell of cells) tr.appendChild(P.element('td', typeof cell === 'number' ? 'zahl' : '', P.formatValue('', cell)));
      body.appendChild(tr);
    }
    node.appendChild(body);
    return node;
  }

  function ruleText(rule) {
    if (!isObject(rule)) return '';
    const parts = ['Priorität ' + (rule.priority ?? 3), '±' + (rule.max_shift_minutes ?? 120) + ' Min.'];
    if (rule.fixed === true) parts.push('fix');
    if (rule.earliest && rule.latest) parts.push('Start ' + rule.earliest + '–' + rule.latest);
    if (rule.quiet_from && rule.quiet_to) parts.push('Ruhe ' + rule.quiet_from + '–' + rule.quiet_to);
    return parts.join(' · ');
  }

  function block(box, title, tasks, empty, build) {
    box.appendChild(P.element('h4', '', title));
    if (tasks === null) {
      box.appendChild(P.element('p', 'leer', 'Die Datei konnte nicht gelesen werden.'));
    } else if (Object.keys(tasks).length === 0) {
      box.appendChild(P.element('p', 'leer', empty));
    } else {
      box.appendChild(build(tasks));
    }
  }

  P.taskSettings = {
    // names: Map from task id to the task's display name.
    async render(box, names) {
      const [exclusions, overrides, rules] = await Promise.all([
        loadTasks('conflict-exclusions.json'),
        loadTasks('duration-overrides.json'),
        loadTasks('optimization-rules.json'),
      ]);
      const name = (id) => names.get(id) || id + ' (nicht in dieser Erfassung)';
      box.textContent = '';
      block(box, 'Von der Konfliktprüfung ausgenommen', exclusions, 'Keine Aufgabe ist ausgenommen.',
        (tasks) => table(['Aufgabe', 'Aufgaben-ID'], Object.keys(tasks).map((id) => [name(id), id])));
      block(box, 'Manuelle Dauerwerte', overrides, 'Keine manuellen Dauerwerte.',
        (tasks) => table(['Aufgabe'].concat(FIGURES.map((f) => f[1]), ['Manuell gesetzt', 'Hinweise']),
          Object.entries(tasks).map(([id, entry]) => {
            const source = isObject(entry) && isObject(entry.values) ? entry.values : (isObject(entry) ? entry : {});
            const manual = isObject(entry) && Array.isArray(entry.manual_fields) ? entry.manual_fields : [];
            const warnings = isObject(entry) && Array.isArray(entry.warnings) ? entry.warnings.join(' ') : '';
            return [name(id)].concat(FIGURES.map((f) => source[f[0]] ?? ''),
              [manual.map((key) => P.label(key)).join(', '), warnings]);
          })));
      block(box, 'Optimierungsregeln', rules, 'Keine Optimierungsregeln.',
        (tasks) => table(['Aufgabe', 'Regel'], Object.entries(tasks).map(([id, rule]) => [name(id), ruleText(rule)])));
    },
  };
})(window.Planwarte);
