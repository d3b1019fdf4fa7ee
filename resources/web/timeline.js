// Day overview of future and past runs: for every calendar day of the
// scanned range the number of runs, their summed run time as a bar (future
// runs by the chosen duration figure, past runs as measured), and the highest
// number of tasks running at once that day, marked above the limit.
'use strict';

(function (P) {
  const WEEKDAYS = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'];
  const DAY_MS = 86400000;
  const MODE_KEYS = {
    minimum: 'minimum_duration_seconds',
    maximum: 'maximum_duration_seconds',
    mean: 'average_duration_seconds',
    median: 'median_duration_seconds',
    p90: 'p90_duration_seconds',
  };
  const MODE_LABELS = { minimum: 'Minimum', maximum: 'Maximum', mean: 'Mittelwert', median: 'Median', p90: 'P90' };
  const SOURCES = { future: 'zeitplan', past: 'verlauf' };

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function dayNumber(isoDate) {
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(isoDate || ''));
    return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / DAY_MS : null;
  }

  function isoSeconds(text) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})/.exec(String(text || ''));
    return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) / 1000 : null;
  }

  function dayLabel(day) {
    const date = new Date(day * DAY_MS);
    const dd = String(date.getUTCDate()).padStart(2, '0');
    const mm = String(date.getUTCMonth() + 1).padStart(2, '0');
    return WEEKDAYS[date.getUTCDay()] + ' ' + dd + '.' + mm + '.' + date.getUTCFullYear();
  }

  // "2 Std. 5 Min.", "45 s"; a readable sum of run time.
  function durationText(seconds) {
    const total = Math.round(seconds);
    if (total < 60) return total + ' s';
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    return hours > 0 ? hours + ' Std. ' + minutes + ' Min.' : minutes + ' Min.';
  }

  // Run time of one row, or null when it is not known.
  function runSeconds(row, past, mode) {
    if (past) {
      if (typeof row.duration_seconds === 'number') return row.duration_seconds;
      const start = isoSeconds(row.start);
      const end = isoSeconds(row.end);
      return start !== null && end !== null && end >= start ? end - start : null;
    }
    const value = row[MODE_KEYS[mode] || MODE_KEYS.mean];
    return typeof value === 'number' ? value : null;
  }

  const timeline = {
    views: new Map(),
    states: {},

    getState(name) {
      if (isObject(this.states[name])) return this.states[name];
      const stored = isObject(P.app.settings.timelines) ? P.app.settings.timelines[name] : null;
      return isObject(stored) ? stored : {};
    },

    setState(name, state) {
      this.states[name] = isObject(state) ? state : {};
      this.refresh();
    },

    async render(section, name) {
      const box = section.querySelector('.zeitleiste-platz');
      const exportName = SOURCES[name];
      P.app.fillDownloads(section.querySelector('.downloads'), exportName);
      box.appendChild(P.element('p', 'ladehinweis', 'Wird geladen …'));
      let rows;
      try {
        rows = await P.app.rows(exportName);
      } catch (error) {
        box.textContent = '';
        box.appendChild(P.element('p', 'fehler',
          'Die Datei data/' + exportName + '.json konnte nicht geladen werden (' + error.message + ').'));
        return;
      }
      this.views.set(name, { box, rows });
      this.draw(name);
    },

    refresh() {
      for (const name of this.views.keys()) this.draw(name);
    },

    draw(name) {
      const { box, rows } = this.views.get(name);
      const past = name === 'past';
      const settings = P.app.settings;
      const limit = P.app.concurrencyLimit();
      const mode = MODE_KEYS[settings.future_duration_mode] ? settings.future_duration_mode : 'mean';
      const minimum = Math.max(1, Math.min(100, Number(settings.minimum_pixels) || 5));
      const manifest = P.app.manifest || {};

      const days = new Map();
      for (const row of rows) {
        const day = dayNumber(row.start);
        if (day === null) continue;
        let entry = days.get(day);
        if (!entry) {
          entry = { count: 0, seconds: 0, unknown: 0, peak: 0 };
          days.set(day, entry);
        }
        entry.count += 1;
        const seconds = runSeconds(row, past, mode);
        if (seconds === null) entry.unknown += 1;
        else entry.seconds += seconds;
        const peak = typeof row.concurrency_count === 'number' ? row.concurrency_count : 0;
        if (peak > entry.peak) entry.peak = peak;
      }
      const scanDay = dayNumber(manifest.generated);
      const span = Math.max(0, Number(past ? manifest.history_days : manifest.future_days) || 0);
      let first = null;
      let last = null;
      if (scanDay !== null) {
        first = past ? scanDay - span : scanDay;
        last = past ? scanDay : scanDay + span;
      }
      for (const day of days.keys()) {
        if (first === null || day < first) first = day;
        if (last === null || day > last) last = day;
      }

      box.textContent = '';
      const note = past ? 'Laufzeit: gemessene Dauer, ersatzweise Ende minus Start.'
        : 'Laufzeit nach der Dauerkennzahl „' + MODE_LABELS[mode] + '“ (Ansichtseinstellungen).';
      const head = P.element('p', 'zeitleiste-hinweis', note + ' Tage mit mehr als ' +
        P.plural(limit, 'gleichzeitigen Aufgabe', 'gleichzeitigen Aufgaben') + ' sind markiert.');
      box.appendChild(head);
      if (days.size === 0) {
        box.appendChild(P.element('p', 'leer', 'Keine Läufe in diesem Zeitraum.'));
        return;
      }
      let longest = 1;
      for (const entry of days.values()) longest = Math.max(longest, entry.seconds);

      const list = P.element('ol', 'tagesliste');
      list.setAttribute('aria-label', past ? 'Vergangene Läufe je Tag' : 'Künftige Läufe je Tag');
      for (let day = first; day <= last; day += 1) {
        const entry = days.get(day) || { count: 0, seconds: 0, unknown: 0, peak: 0 };
        const item = P.element('li', 'tag');
        item.dataset.day = new Date(day * DAY_MS).toISOString().slice(0, 10);
        if (entry.peak > limit) item.classList.add('ueber-grenze');
        item.appendChild(P.element('span', 'tag-datum', dayLabel(day)));
        const track = P.element('span', 'tag-spur');
        if (entry.count > 0) {
          const bar = P.element('span', 'tag-balken');
          // Days with only very short or unmeasured runs stay visible.
          bar.style.width = 'max(' + minimum + 'px, ' + (entry.seconds / longest) * 100 + '%)';
          track.appendChild(bar);
        }
        item.appendChild(track);
        item.appendChild(P.element('span', 'tag-anzahl', P.plural(entry.count, 'Lauf', 'Läufe')));
        let time = entry.count > 0 ? durationText(entry.seconds) : '';
        if (entry.unknown > 0) time += ' (' + P.formatNumber(entry.unknown) + ' ohne Dauer)';
        item.appendChild(P.element('span', 'tag-laufzeit', time));
        item.appendChild(P.element('span', 'tag-spitze', entry.peak > 0 ? 'höchstens ' + entry.peak + ' gleichzeitig' : ''));
        list.appendChild(item);
      }
      box.appendChild(list);
    },
  };

  P.timeline = timeline;
})(window.Planwarte);
