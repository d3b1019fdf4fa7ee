<#
    Reads the runs of the last days from the Task Scheduler's operational log
    for Planwarte.

    -HistoryDays <n>  period in days (at least 1) before now.

    Output: UTF-8 JSON on standard output, one object:
      Enabled  true when the log Microsoft-Windows-TaskScheduler/Operational
               is switched on
      Error    why the log is off or unreadable (empty when it is on)
      Events   the start, completion and failure events of the period, each
               with Id, TimeCreated (ISO 8601 in UTC, so that the texts sort
               like their times even across a clock change), Message (the
               rendered text or null) and Data (the event's named data fields)
      Skipped  how many events of the period could not be read (and are
               missing from Events)
      SkipReason  why the first of them could not be read (empty when none)

    Event 201 (action completed) carries the program's exit code as
    ResultCode; event 102 (task completed) carries none, so the caller pairs
    the two by instance id.

    One record that cannot be read or rendered costs only that record: it is
    skipped and counted. A failure of the query itself (no events could be
    read at all) ends the script with code 1 and the reason on the error
    output.

    The file stays ASCII: Windows PowerShell 5.1 reads a script without byte
    order mark in the ANSI code page.
#>
[CmdletBinding()]
param(
    [int]$HistoryDays = 30
)

$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
$Invariant = [System.Globalization.CultureInfo]::InvariantCulture
$LogName = 'Microsoft-Windows-TaskScheduler/Operational'
# Started, start failed, completed, action start failed, terminated, action
# completed (with the program's exit code), action failed, action failed to
# start: all the caller turns into runs.
$EventIds = 100, 101, 102, 103, 111, 201, 202, 203

$answer = [ordered]@{
    Enabled    = $false
    Error      = ''
    Events     = @()
    Skipped    = 0
    SkipReason = ''
}

function Get-Reason($ErrorRecord) {
    $exception = $ErrorRecord.Exception
    while ($exception.InnerException) { $exception = $exception.InnerException }
    return ([string]$exception.Message).Trim()
}

try {
    $log = Get-WinEvent -ListLog $LogName -ErrorAction Stop
    $answer.Enabled = [bool]$log.IsEnabled
} catch {
    $answer.Error = "Das Protokoll $LogName ist nicht lesbar: $(Get-Reason $_)"
}

if ($answer.Enabled) {
    $since = (Get-Date).AddDays(-[math]::Max(1, $HistoryDays))
    $filter = @{ LogName = $LogName; Id = $EventIds; StartTime = $since }
    # Get-WinEvent reports a record it cannot read as a non-terminating
    # error and goes on with the next; under 'Stop' the first such record
    # would end the whole read. The errors are collected instead.
    $readErrors = $null
    try {
        $records = @(Get-WinEvent -FilterHashtable $filter -ErrorAction SilentlyContinue -ErrorVariable readErrors)
    } catch {
        # A query that cannot even start (the log gone meanwhile) reads nothing.
        [Console]::Error.WriteLine("Get-WinEvent ist fehlgeschlagen: $(Get-Reason $_)")
        exit 1
    }
    $skipped = New-Object System.Collections.Generic.List[string]
    foreach ($failure in @($readErrors)) {
        # An empty period is an error to Get-WinEvent, but no error here.
        if ($failure.FullyQualifiedErrorId -like 'NoMatchingEventsFound*') { continue }
        $skipped.Add((Get-Reason $failure))
    }
    if ($records.Count -eq 0 -and $skipped.Count -gt 0) {
        [Console]::Error.WriteLine("Get-WinEvent ist fehlgeschlagen: $($skipped[0])")
        exit 1
    }

    $events = New-Object System.Collections.Generic.List[object]
    foreach ($record in $records) {
        try {
            # The named fields live only in the event's XML; the Properties
            # list of the record has the values without their names. An
            # event without them cannot be paired and is skipped.
            $xml = [xml]$record.ToXml()
            $data = [ordered]@{}
            foreach ($field in @($xml.Event.EventData.Data)) {
                if ($field -and $field.Name) { $data[[string]$field.Name] = [string]$field.InnerText }
            }
            $time = $record.TimeCreated.ToUniversalTime().ToString('o', $Invariant)
            $id = [int]$record.Id
        } catch {
            $skipped.Add((Get-Reason $_))
            continue
        }
        # A message Windows cannot render (missing resource DLL) is no loss:
        # the caller has a text of its own for every event kind.
        $message = $null
        try { $message = $record.Message } catch { }
        $events.Add([ordered]@{
            Id          = $id
            TimeCreated = $time
            Message     = $message
            Data        = $data
        })
    }
    $answer.Events = $events.ToArray()
    $answer.Skipped = $skipped.Count
    if ($skipped.Count -gt 0) { $answer.SkipReason = $skipped[0] }
}

# answer > Events > event > Data > value: four levels below the top.
$json = ConvertTo-Json -InputObject $answer -Depth 6 -Compress
[Console]::Out.Write($json)
exit 0
