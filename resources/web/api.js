// The change API of the report page: every change the page asks of the local
// web server goes through P.api.post, and a refused or failed change arrives
// as a P.ApiError with a German message. This file loads first and creates
// the window.Planwarte namespace the other page scripts add to.
'use strict';

window.Planwarte = window.Planwarte || {};

(function (P) {
  // German explanation of a plain HTTP error page, which carries no message of its own.
  const STATUS_TEXTS = {
    400: 'Der Server hat die Änderung abgelehnt (HTTP 400): eine Angabe ist ungültig, oder die Einstellungsdatei im ' +
      'Datenordner lässt sich nicht schreiben.',
    403: 'Der Server nimmt Änderungen nur von der Berichtsseite selbst an (HTTP 403).',
    404: 'Diese Änderung kennt der Server nicht (HTTP 404).',
    413: 'Die Änderung ist zu groß für den Server (HTTP 413).',
    415: 'Der Server erwartet die Änderung als JSON (HTTP 415).',
    500: 'Im lokalen Webserver ist ein Fehler aufgetreten (HTTP 500).',
    501: 'Der Server unterstützt diese Anfrage nicht (HTTP 501).',
    503: 'Diese Funktion ist gerade nicht verfügbar (HTTP 503).',
  };

  // A refused or failed change: `status` is the HTTP status (0 without an
  // answer), `code` the server's error code when it sent one, `message` German.
  class ApiError extends Error {
    constructor(status, code, message, details) {
      super(message);
      this.name = 'ApiError';
      this.status = status;
      this.code = code || '';
      this.details = details;
    }
  }

  function statusText(status) {
    if (STATUS_TEXTS[status]) return STATUS_TEXTS[status];
    return 'Der lokale Webserver hat die Änderung nicht angenommen (HTTP ' + status + ').';
  }

  // The further members of a refusal: the change routes put them beside
  // `ok`, `code` and `message` (`suggested_name`, `backup_dir`, ...).
  function detailsOf(answer) {
    if (answer.details !== null && typeof answer.details === 'object' && !Array.isArray(answer.details)) {
      return answer.details;
    }
    const details = {};
    for (const [key, value] of Object.entries(answer)) {
      if (key !== 'ok' && key !== 'code' && key !== 'message') details[key] = value;
    }
    return details;
  }

  P.ApiError = ApiError;
  P.api = {
    // Sends one change as JSON and resolves with the server's answer object.
    // Rejects with an ApiError whose message can be shown to the user as it is.
    async post(route, body) {
      let response;
      try {
        response = await fetch(route, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
          cache: 'no-store',
        });
      } catch (error) {
        throw new ApiError(0, 'no_connection',
          'Keine Verbindung zum lokalen Webserver. Läuft Planwarte noch? Nach einer neuen Erfassung hat die Seite ' +
          'oft eine neue Adresse.');
      }
      const type = (response.headers.get('Content-Type') || '').toLowerCase();
      let answer = null;
      if (type.startsWith('application/json')) {
        try {
          answer = await response.json();
        } catch (error) {
          answer = null;
        }
      }
      const object = answer !== null && typeof answer === 'object' && !Array.isArray(answer);
      if (response.ok && object && answer.ok !== false) return answer;
      if (object && typeof answer.message === 'string' && answer.message !== '') {
        throw new ApiError(response.status, answer.code, answer.message, detailsOf(answer));
      }
      if (response.ok) {
        throw new ApiError(response.status, 'bad_answer', 'Der lokale Webserver hat unverständlich geantwortet.');
      }
      throw new ApiError(response.status, '', statusText(response.status));
    },

    // German text for any failure of a change, also for errors that are not ApiErrors.
    describe(error) {
      if (error instanceof ApiError) return error.message;
      return 'Die Änderung ist fehlgeschlagen: ' + (error && error.message ? error.message : String(error));
    },
  };
})(window.Planwarte);
