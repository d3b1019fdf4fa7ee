// Day overview above the schedule and history tables: for every calendar day
// of the scanned range the number of runs as a bar, and the highest number of
// tasks running at once that day (marked when above the concurrency limit).
'use strict';

(function (P) {
  const WEEKDAYS = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'];
  const DAY_MS = 86400000;

  function dayNumber(isoDate) {
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(isoDate || ''));
    return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / DAY_MS : null;
  }

  function dayLabel(day) {
    const date = new Date(day * DAY_MS);
    const dd = String(date.getUTCDate()).padStart(2, '0');
    const mm = String(date.getUTCMonth() + 1).padStart(2, '0');
    return WEEKDAYS[date.getUTCDay()] + ' ' + dd + '.' + mm + '.' + date.getUTCFullYear();
  }

  // options: generated (scan time, ISO), days (future or past days),
  // past (true for the history), limit (concurrency limit), title.
  P.renderDayCounts = function (container, rows, options) {
    container.textContent = '';
    const counts = new Map();
    const peaks = new Map();
    for (const row of rows) {
      const day = dayNumber(row.start);
      if (day === null) continue;
      counts.set(day, (counts.get(day) || 0) + 1);
      const peak = typeof row.concurrency_count === 'number' ? row.concurrency_count : 0;
      if (peak > (peaks.get(day) || 0)) peaks.set(day, peak);
    }
    const scanDay = dayNumber(options.generated);
    const span = Math.max(0, Number(options.days) || 0);
    let first = null;
    let last = null;
    if (scanDay !== null) {
      first = options.past ? scanDay - span : scanDay;
      last = options.past ? scanDay : scanDay + span;
    }
    for (const day of counts.keys()) {
      if (first === null || day < first) first = day;
      if (last === null || day > last) last = day;
    }

    container.appendChild(P.element('h3', '', options.title));
    if (counts.size === 0) {
      container.appendChild(P.element('p', 'leer', 'Keine Läufe in diesem Zeitraum.'));
      return;
    }
    let highest = 1;
    for (const count of counts.values()) highest = Math.max(highest, count);

    const list = P.element('ol', 'tagesliste');
    for (let day = first; day <= last; day += 1) {
      const count = counts.get(day) || 0;
      const peak = peaks.get(day) || 0;
      const item = P.element('li', 'tag');
      if (peak > options.limit) item.classList.add('ueber-grenze');
      item.appendChild(P.element('span', 'tag-datum', dayLabel(day)));
      const track = P.element('span', 'tag-spur');
      const bar = P.element('span', 'tag-balken');
      bar.style.width = (count / highest) * 100 + '%';
      track.appendChild(bar);
      item.appendChild(track);
      item.appendChild(P.element('span', 'tag-anzahl', P.plural(count, 'Lauf', 'Läufe')));
      item.appendChild(P.element('span', 'tag-spitze', peak > 0 ? 'höchstens ' + peak + ' gleichzeitig' : ''));
      list.appendChild(item);
    }
    container.appendChild(list);
  };
})(window.Planwarte);
