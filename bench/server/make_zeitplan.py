#!/usr/bin/env python3
"""Writes a run table in the form of the report's data/zeitplan.json: a JSON
array of future-run rows with the report's fields, two-space indent, non-ASCII
as is, until the file reaches the wanted size.

    make_zeitplan.py FILE [MEGABYTES]
"""
import datetime
import json
import sys

SOURCES = ["Windows-Aufgabenplanung", "Z-Cron", "SyncBackFree", "Autostart"]
TRIGGERS = ["Täglich um 02:00, alle 15 Minuten für 1 Tag", "Wöchentlich am Montag um 06:30",
            "Bei Anmeldung", "Monatlich am 1. um 03:00"]


def row(n, now):
    task = n % 1000
    source = SOURCES[task % len(SOURCES)]
    start = now + datetime.timedelta(minutes=5 * (n // 40), seconds=0)
    duration = 60 + (task * 37) % 3600
    concurrent = 1 + (n * 7) % 5
    name = f"Sicherung Büro {task:04d}"
    return {
        "start": start.isoformat(timespec="seconds"),
        "in_seconds": int((start - now).total_seconds()),
        "minimum_duration_seconds": duration // 2,
        "maximum_duration_seconds": duration * 2,
        "average_duration_seconds": float(duration) + 0.5,
        "median_duration_seconds": float(duration),
        "p90_duration_seconds": duration * 1.5,
        "concurrency_count": concurrent,
        "concurrency_at": start.isoformat(timespec="seconds"),
        "concurrency_tasks": "; ".join(f"Sicherung Büro {(task + k) % 1000:04d}"
                                       for k in range(concurrent)),
        "conflict_check": "Ja" if task % 9 else "Nein",
        "source": source,
        "task_name": name,
        "trigger": TRIGGERS[task % len(TRIGGERS)],
        "action": f"C:\\Programme\\Werkzeug\\werkzeug.exe /auftrag {task} /ziel \"D:\\Sicherung\"",
        "note": "" if task % 5 else "Dauer geschätzt",
        "task_id": f"windows:\\Planwarte\\Gruppe {task % 12}\\{name}",
        "trigger_index": task % 3,
        "trigger_id": f"Trigger{task % 3}",
        "trigger_boundary": (now - datetime.timedelta(days=365)).isoformat(timespec="seconds"),
    }


def main():
    target = sys.argv[1]
    wanted = int(float(sys.argv[2] if len(sys.argv) > 2 else 5) * 1_000_000)
    now = datetime.datetime(2026, 12, 15, 6, 0, 0)
    rows = []
    size = 4
    while size < wanted:
        rows.append(row(len(rows), now))
        size += len(json.dumps(rows[-1], indent=2, ensure_ascii=False).encode()) + 4
    with open(target, "w", encoding="utf-8", newline="\n") as out:
        json.dump(rows, out, indent=2, ensure_ascii=False)
        out.write("\n")


if __name__ == "__main__":
    main()
