<#
    Lists every task of the Windows Task Scheduler for Planwarte.

    Output: UTF-8 JSON on standard output, an array with one object per task:
      TaskName, TaskPath      name and folder ("\" for the root folder)
      Xml                     the task's full XML definition
      State                   the state's name ("Ready", "Disabled", "Running", ...)
      NextRunTime, LastRunTime  ISO 8601 text ("o" format) or null
      LastTaskResult          integer result code of the last run
      NumberOfMissedRuns      integer
      ReadErrors              empty when every detail was read, else the names of
                              the details that could not be read

    -ExcludeMicrosoft leaves out the tasks in and below the folder \Microsoft\.

    Only cmdlets of the ScheduledTasks module that every Windows 8 and later
    ships with are used; the script runs in Windows PowerShell 5.1.

    The file stays ASCII: Windows PowerShell 5.1 reads a script without byte
    order mark in the ANSI code page.
#>
[CmdletBinding()]
param(
    [switch]$ExcludeMicrosoft
)

$ErrorActionPreference = 'Stop'
# The caller reads UTF-8; the console default would be the OEM code page, and
# an encoding with byte order mark would put one in front of the answer.
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
$Invariant = [System.Globalization.CultureInfo]::InvariantCulture

# Task Scheduler writes "never" as 30 November 1999 (or DateTime.MinValue);
# those are no dates to the caller.
function ConvertTo-TaskTime($Value) {
    if ($null -eq $Value) { return $null }
    $date = [datetime]$Value
    if ($date.Year -lt 2000) { return $null }
    return $date.ToString('o', $Invariant)
}

try {
    $tasks = @(Get-ScheduledTask)
} catch {
    [Console]::Error.WriteLine("Get-ScheduledTask ist fehlgeschlagen: $($_.Exception.Message)")
    exit 1
}

$rows = New-Object System.Collections.Generic.List[object]
foreach ($task in $tasks) {
    $path = [string]$task.TaskPath
    if ($ExcludeMicrosoft -and $path.StartsWith('\Microsoft\', [StringComparison]::OrdinalIgnoreCase)) {
        continue
    }
    # Every detail is read on its own, so that one unreadable field (access
    # denied on system tasks, a task deleted meanwhile) still lists the task.
    $unread = New-Object System.Collections.Generic.List[string]
    $row = [ordered]@{
        TaskName           = [string]$task.TaskName
        TaskPath           = $path
        Xml                = ''
        State              = ''
        NextRunTime        = $null
        LastRunTime        = $null
        LastTaskResult     = $null
        NumberOfMissedRuns = $null
        ReadErrors         = ''
    }
    try {
        # The enumeration's name, not its number, is what the caller compares.
        $row.State = [string]$task.State
    } catch { $unread.Add('State') }
    try {
        $row.Xml = [string](Export-ScheduledTask -InputObject $task)
    } catch { $unread.Add('Xml') }
    try {
        $info = Get-ScheduledTaskInfo -InputObject $task
        $row.NextRunTime = ConvertTo-TaskTime $info.NextRunTime
        $row.LastRunTime = ConvertTo-TaskTime $info.LastRunTime
        $row.LastTaskResult = [int64]$info.LastTaskResult
        $row.NumberOfMissedRuns = [int64]$info.NumberOfMissedRuns
    } catch { $unread.Add('Info') }
    $row.ReadErrors = $unread -join ', '
    $rows.Add([pscustomobject]$row)
}

# -InputObject keeps a list of one a list; the tasks hold no nesting deeper than 2.
$json = ConvertTo-Json -InputObject $rows.ToArray() -Depth 4 -Compress
[Console]::Out.Write($json)
exit 0
