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

    A failure while reading the events ends the script with code 1 and the
    reason on the error output.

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
# failed, action failed to start: all the caller turns into runs.
$EventIds = 100, 101, 102, 103, 111, 202, 203

$answer = [ordered]@{
    Enabled = $false
    Error   = ''
    Events  = @()
}

try {
    $log = Get-WinEvent -ListLog $LogName
    $answer.Enabled = [bool]$log.IsEnabled
} catch {
    $answer.Error = "Das Protokoll $LogName ist nicht lesbar: $($_.Exception.Message)"
}

if ($answer.Enabled) {
    $since = (Get-Date).AddDays(-[math]::Max(1, $HistoryDays))
    $filter = @{ LogName = $LogName; Id = $EventIds; StartTime = $since }
    try {
        $records = @(Get-WinEvent -FilterHashtable $filter)
    } catch {
        # An empty period is an error to Get-WinEvent, but no error here.
        if ($_.FullyQualifiedErrorId -like 'NoMatchingEventsFound*') {
            $records = @()
        } else {
            [Console]::Error.WriteLine("Get-WinEvent ist fehlgeschlagen: $($_.Exception.Message)")
            exit 1
        }
    }

    $events = New-Object System.Collections.Generic.List[object]
    foreach ($record in $records) {
        # The named fields live only in the event's XML; the Properties list
        # of the record has the values without their names.
        $data = [ordered]@{}
        try {
            $xml = [xml]$record.ToXml()
            foreach ($field in @($xml.Event.EventData.Data)) {
                if ($field -and $field.Name) { $data[[string]$field.Name] = [string]$field.InnerText }
            }
        } catch { }
        $message = $null
        try { $message = $record.Message } catch { }
        $events.Add([ordered]@{
            Id          = [int]$record.Id
            TimeCreated = $record.TimeCreated.ToUniversalTime().ToString('o', $Invariant)
            Message     = $message
            Data        = $data
        })
    }
    $answer.Events = $events.ToArray()
}

# answer > Events > event > Data > value: four levels below the top.
$json = ConvertTo-Json -InputObject $answer -Depth 6 -Compress
[Console]::Out.Write($json)
exit 0
